// Work measured in a child process of its own, for the benchmarks: its wall
// time, the CPU time of all its threads and its peak RSS are its own, not
// those of the runs before it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tallyvane::testing {

struct ChildMeasure {
  double seconds = 0;      // wall time of the work, as the child measured it
  double cpu_seconds = 0;  // user and system, every thread of the child
  long peak_rss_kib = 0;
  std::string report;      // what the work answered
};

// Runs `work` in a forked child and answers its measure. Ends this process
// (status 2) when the child dies before it answers.
ChildMeasure measure_in_child(const std::function<std::string()>& work);

// Waits for `child`, which writes to `fd` its wall time in seconds, a line
// feed and then its report, and answers its measure; for children that run
// another program. Ends this process (status 2) when nothing comes.
ChildMeasure measure_child(pid_t child, int fd);

}  // namespace tallyvane::testing
