/*
 * Runs benchmark work in a forked child and collects its figures in the parent. The child times
 * the work itself and sends the seconds, a line feed and the work's report through a pipe.
 * measure_child reads that, reaps the child with wait4, and takes the CPU time and peak RSS from
 * the child's resource usage, so earlier runs in the parent do not count.
 */
#include "child_measure.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "posix_file.h"

namespace tallyvane::testing {
namespace {

double seconds_of(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

ChildMeasure measure_child(pid_t child, int fd) {
  ChildMeasure measure;
  FILE* in = fdopen(fd, "r");
  // A missing or malformed first line, as when the child died before writing, ends the whole test
  // process.
  if (!in || std::fscanf(in, "%lf", &measure.seconds) != 1 || std::fgetc(in) != '\n') {
    std::cerr << "a measured run failed\n";
    std::exit(2);
  }
  for (int c; (c = std::fgetc(in)) != EOF;) measure.report.push_back(static_cast<char>(c));
  std::fclose(in);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  measure.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
  measure.peak_rss_kib = usage.ru_maxrss;
  return measure;
}

ChildMeasure measure_in_child(const std::function<std::string()>& work) {
  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::cout.flush();
  std::cerr.flush();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(2);
  const pid_t child = fork();
  if (child < 0) std::exit(2);
  if (child == 0) {
    close(pipe_fds[0]);
    const auto start = std::chrono::steady_clock::now();
    const std::string report = work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fflush(stdout);
    const std::string answer = std::to_string(seconds) + "\n" + report;
    // _exit skips exit handlers and the stdio buffers copied from the parent, which is why stdout
    // is flushed just before. std::to_string gives six decimals, e.g. "0.250000\n".
    _exit(write_all(pipe_fds[1], answer) ? 0 : 3);
  }
  // Closing the parent's copy of the write end lets the reader see end of file once the child
  // exits.
  close(pipe_fds[1]);
  return measure_child(child, pipe_fds[0]);
}

}  // namespace tallyvane::testing
