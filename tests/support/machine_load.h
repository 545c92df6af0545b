// How busy the machine is, for benchmarks to print beside their figures:
// other work running at the same time slows what they measure.
#pragma once

#include <string>

namespace tallyvane::testing {

// The load averages over 1, 5 and 15 minutes as /proc/loadavg gives them,
// and the number of processors: "load average 2.10 3.05 4.00 on 8
// processors" ("unknown" in place of the averages where they cannot be
// read).
std::string machine_load();

}  // namespace tallyvane::testing
