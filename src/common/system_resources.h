// What the system tells of its resources: the memory available for new work,
// and the processor time the calling thread, or another process, has used,
// with deadlines on the calling thread's.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tallyvane {

// The memory available for new work without swapping, in bytes (the
// kernel's MemAvailable estimate); nothing where the system does not say.
std::optional<std::uint64_t> available_memory();

// The processor time the calling thread has used so far: it grows with the
// thread's own work only, not while the thread waits or other work on the
// machine runs.
std::chrono::nanoseconds thread_cpu_time();

// The processor time process `pid` has used so far, all its threads
// together; nothing when there is no such process.
std::optional<std::chrono::nanoseconds> process_cpu_time(pid_t pid);

// A moment on the calling thread's processor-time clock by which a piece of
// work must be done: work that may run long looks at it between its steps
// and gives up once it has passed. The default one never passes.
class CpuDeadline {
 public:
  CpuDeadline() = default;

  // `budget` of processor time from now on.
  static CpuDeadline after(std::chrono::nanoseconds budget);

  bool passed() const;

  // The processor time left, 0 once passed; the largest duration when the
  // deadline never passes.
  std::chrono::nanoseconds left() const;

 private:
  explicit CpuDeadline(std::chrono::nanoseconds at) : at_(at) {}
  std::optional<std::chrono::nanoseconds> at_;
};

}  // namespace tallyvane
