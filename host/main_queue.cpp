/*
 * Hands jobs from any thread to the GLib main loop: post queues them under the mutex and adds one
 * idle source, and drain runs the batch.
 */
#include "main_queue.h"

#include <glib.h>

namespace tallyvane {

MainQueue::~MainQueue() {
  std::lock_guard lock(mutex_);
  if (source_ != 0) g_source_remove(source_);
}

void MainQueue::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
  auto& queue = *static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(queue.mutex_);
    jobs.swap(queue.jobs_);
    // Cleared first, so a job that posts adds a fresh source.
    queue.source_ = 0;
  }
  for (auto& job : jobs) job();
  return G_SOURCE_REMOVE;
}

}  // namespace tallyvane
