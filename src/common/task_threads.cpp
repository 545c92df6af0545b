/*
 * Runs each posted task at once: post() queues it only while fewer jobs wait than threads sit idle
 * in work(), else it starts a thread. A thread whose wait times out or sees stopping records its
 * id in ended_ and returns; the next post() joins it outside the lock.
 */
#include "task_threads.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include <spdlog/spdlog.h>

namespace tallyvane {

TaskThreads::TaskThreads(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {}

TaskThreads::~TaskThreads() {
  queue_.stop();
  for (auto& thread : threads_) thread.join();
}

void TaskThreads::post(std::function<void()> task) {
  std::list<std::thread> ended;
  {
    std::lock_guard lock(queue_.mutex);
    if (queue_.stopping) return;
    for (auto it = threads_.begin(); it != threads_.end();) {
      const auto next = std::next(it);
      if (std::find(ended_.begin(), ended_.end(), it->get_id()) != ended_.end()) {
        ended.splice(ended.end(), threads_, it);
      }
      it = next;
    }
    ended_.clear();
    // With idle_ 2 and one job queued, this task is queued too; with idle_ 1 and one queued, a new
    // thread starts.
    if (queue_.jobs.size() < idle_) {
      queue_.jobs.push_back(std::move(task));
      queue_.wake.notify_one();
    } else {
      try {
        // The lambda copies task, so if the thread cannot start, task is still whole for the catch
        // to queue.
        threads_.emplace_back([this, task]() mutable { work(std::move(task)); });
      } catch (const std::system_error& error) {
        // The system refuses another thread: the next thread to come free
        // runs the task.
        spdlog::error("无法启动新线程: {}", error.what());
        queue_.jobs.push_back(std::move(task));
        queue_.wake.notify_one();
      }
    }
  }
  for (auto& thread : ended) thread.join();
}

void TaskThreads::work(std::function<void()> task) {
  for (;;) {
    task();
    std::unique_lock lock(queue_.mutex);
    ++idle_;
    const bool handed = queue_.wake.wait_for(lock, idle_limit_,
                                             [this] { return queue_.stopping || !queue_.jobs.empty(); });
    --idle_;
    if (!handed || queue_.stopping) {
      ended_.push_back(std::this_thread::get_id());
      return;
    }
    task = std::move(queue_.jobs.front());
    queue_.jobs.pop_front();
  }
}

}  // namespace tallyvane
