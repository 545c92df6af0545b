// Jobs handed from any thread to the GTK main loop, run there in the order
// they were posted.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace tallyvane {

class MainQueue {
 public:
  MainQueue() = default;
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> job);

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  unsigned source_ = 0;  // the pending idle source, 0 when none
};

}  // namespace tallyvane
