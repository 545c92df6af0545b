// What the system tells of its resources: the processor time the calling
// thread has used.
#pragma once

#include <chrono>

namespace tallyvane {

// The processor time the calling thread has used so far: it grows with the
// thread's own work only, not while the thread waits or other work on the
// machine runs.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace tallyvane
