/*
 * Reads MemAvailable from /proc/meminfo and processor time from POSIX CPU clocks. CpuDeadline
 * keeps an absolute point on the creating thread's clock, so passed() and left() compare against
 * the calling thread's clock and mean something only on the thread that made the deadline.
 */
#include "system_resources.h"

#include <time.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace tallyvane {

std::optional<std::uint64_t> available_memory() {
  std::ifstream in("/proc/meminfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name, unit;
    std::uint64_t kib = 0;
    // "MemAvailable: 8000 kB" gives 8000 * 1024 = 8192000 bytes; a missing file, or a file without
    // such a line in kB, gives nothing.
    if (fields >> name >> kib >> unit && name == "MemAvailable:" && unit == "kB") return kib * 1024;
  }
  return std::nullopt;
}

namespace {

std::chrono::nanoseconds duration_of(const timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace

std::chrono::nanoseconds thread_cpu_time() {
  // now starts at zero, so a failing clock_gettime reads as zero time used rather than garbage.
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return duration_of(now);
}

std::optional<std::chrono::nanoseconds> process_cpu_time(pid_t pid) {
  clockid_t clock{};
  timespec used{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) {
    return std::nullopt;
  }
  return duration_of(used);
}

CpuDeadline CpuDeadline::after(std::chrono::nanoseconds budget) {
  return CpuDeadline(thread_cpu_time() + budget);
}

bool CpuDeadline::passed() const { return at_ && thread_cpu_time() >= *at_; }

std::chrono::nanoseconds CpuDeadline::left() const {
  if (!at_) return std::chrono::nanoseconds::max();
  return std::max(*at_ - thread_cpu_time(), std::chrono::nanoseconds::zero());
}

}  // namespace tallyvane
