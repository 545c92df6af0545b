// The threads that run the page's commands. Every posted task starts at
// once: on a thread left idle by an earlier task when one waits, else on a
// new thread. Nothing queues, so a command never waits behind another (a
// sign-in stalled on a slow gateway does not delay a count of PDFs).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "worker_pool.h"

namespace tallyvane {

class TaskThreads {
 public:
  // A thread idle for `idle_limit` ends; the next task starts a new one.
  explicit TaskThreads(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
  // Lets the running tasks end and joins every thread.
  ~TaskThreads();
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;

  // Starts `task` now. A task must not throw.
  void post(std::function<void()> task);

 private:
  void work(std::function<void()> task);

  const std::chrono::milliseconds idle_limit_;
  // Tasks handed to idle threads; never more than there are idle threads,
  // unless a thread could not be started.
  JobQueue queue_;
  std::size_t idle_ = 0;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> ended_;  // threads that returned, to join
};

}  // namespace tallyvane
