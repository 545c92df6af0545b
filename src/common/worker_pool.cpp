/*
 * WorkerPool threads share one JobQueue: post appends a job under the mutex and wakes one thread,
 * and each thread takes the front job and runs it outside the lock. stop sets the flag, clears the
 * waiting jobs and wakes every thread.
 */
#include "worker_pool.h"

namespace tallyvane {

WorkerPool::WorkerPool(std::size_t threads) {
  // A count of 0 still starts one thread.
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

void JobQueue::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    jobs.clear();
  }
  wake.notify_all();
}

WorkerPool::~WorkerPool() {
  queue_.stop();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_.mutex);
    if (queue_.stopping) return;
    queue_.jobs.push_back(std::move(job));
  }
  queue_.wake.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(queue_.mutex);
      queue_.wake.wait(lock, [this] { return queue_.stopping || !queue_.jobs.empty(); });
      if (queue_.stopping) return;
      job = std::move(queue_.jobs.front());
      queue_.jobs.pop_front();
    }
    job();
  }
}

}  // namespace tallyvane
