/*
 * Joins the three load averages read from /proc/loadavg with the processor count; a failed read of
 * any of the three fields yields "unknown".
 */
#include "machine_load.h"

#include <fstream>
#include <thread>

namespace tallyvane::testing {

std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  std::string averages = in >> one >> five >> fifteen ? one + " " + five + " " + fifteen : "unknown";
  return "load average " + averages + " on " + std::to_string(std::thread::hardware_concurrency()) +
         " processors";
}

}  // namespace tallyvane::testing
