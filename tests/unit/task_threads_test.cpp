// The threads of the page's commands: every task starts at once, however
// many are still running, and no task is lost as idle threads end.
#include "task_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>

namespace tallyvane {
namespace {

using namespace std::chrono_literals;

TEST(TaskThreads, StartsEveryTaskWhileTheOthersStillRun) {
  constexpr int kTasks = 32;
  std::latch all_started(kTasks);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  {
    TaskThreads tasks;
    for (int i = 0; i < kTasks; ++i) {
      tasks.post([&] {
        all_started.count_down();
        released.wait();
        ++finished;
      });
    }
    auto started = std::async(std::launch::async, [&] { all_started.wait(); });
    const bool all = started.wait_for(20s) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(all) << "a task waited for another to end";
  }  // lets every task end
  EXPECT_EQ(finished, kTasks);
}

// Tasks posted while the idle thread waits, while it ends for want of work,
// and after it ended: each one runs.
TEST(TaskThreads, LosesNoTaskWhenIdleThreadsEnd) {
  TaskThreads tasks(1ms);
  for (int i = 0; i < 300; ++i) {
    auto ran = std::make_shared<std::promise<void>>();
    tasks.post([ran] { ran->set_value(); });
    ASSERT_EQ(ran->get_future().wait_for(10s), std::future_status::ready) << "task " << i << " never ran";
    std::this_thread::sleep_for(std::chrono::microseconds(i % 3 * 500));
  }
}

}  // namespace
}  // namespace tallyvane
