// WorkerPool runs posted jobs side by side; OrderedWork: items worked on by
// several threads, each with a context of its own, and taken back in item order.
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tallyvane {
namespace {

// A context that knows the thread it was made on and counts its items.
struct Context {
  std::thread::id made_on = std::this_thread::get_id();
  int items = 0;
};

TEST(WorkerPool, RunsJobsAtTheSameTime) {
  std::promise<void> first_started, second_started;
  auto both = std::async(std::launch::async, [&] {
    first_started.get_future().wait();
    second_started.get_future().wait();
  });
  std::promise<void> release;
  auto released = release.get_future().share();
  WorkerPool pool(2);  // after what its jobs use, so that it joins them first
  pool.post([&] { first_started.set_value(); released.wait(); });
  pool.post([&] { second_started.set_value(); released.wait(); });
  // Were the jobs run one after the other, the second would start only
  // once the first is released.
  EXPECT_EQ(both.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  release.set_value();
}

TEST(OrderedWork, ResultsComeInItemOrderWhateverOrderTheyFinishIn) {
  constexpr std::size_t kItems = 40;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  OrderedWork<std::string> work(
      kItems, 4, [] { return Context(); },
      [&](Context& context, std::size_t item) {
        EXPECT_EQ(context.made_on, std::this_thread::get_id());
        ++context.items;
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        // Early items take longest, so later ones finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(item % 4 == 0 ? 8 : 1));
        return "item " + std::to_string(item);
      });
  for (std::size_t i = 0; i < kItems; ++i) work.release();
  for (std::size_t i = 0; i < kItems; ++i) EXPECT_EQ(work.take(), "item " + std::to_string(i));
  EXPECT_GT(threads.size(), 1u);
  EXPECT_NE(threads.count(std::this_thread::get_id()), 1u);
}

TEST(OrderedWork, StartsNoItemBeforeItIsReleased) {
  constexpr std::size_t kItems = 12;
  constexpr std::size_t kAhead = 3;
  std::atomic<std::size_t> released{0};
  std::atomic<bool> started_early{false};
  OrderedWork<std::size_t> work(
      kItems, 4, [] { return 0; },
      [&](int&, std::size_t item) {
        if (item >= released.load()) started_early = true;
        return item;
      });
  for (std::size_t taken = 0; taken < kItems; ++taken) {
    while (released < std::min(taken + kAhead, kItems)) {
      ++released;
      work.release();
    }
    EXPECT_EQ(work.take(), taken);
  }
  EXPECT_FALSE(started_early);
}

TEST(OrderedWork, AnExceptionComesOutForItsItemAndTheOthersStillCome) {
  OrderedWork<int> work(
      5, 2, [] { return 0; },
      [](int&, std::size_t item) {
        if (item == 2) throw std::runtime_error("item 2 failed");
        return static_cast<int>(item);
      });
  for (int i = 0; i < 5; ++i) work.release();
  EXPECT_EQ(work.take(), 0);
  EXPECT_EQ(work.take(), 1);
  EXPECT_THROW(work.take(), std::runtime_error);
  EXPECT_EQ(work.take(), 3);
  EXPECT_EQ(work.take(), 4);
}

TEST(OrderedWork, StoppingEarlyEndsTheThreadsAndDropsTheirContexts) {
  std::atomic<int> contexts{0};
  struct Counted {
    std::atomic<int>* live;
    explicit Counted(std::atomic<int>* count) : live(count) { ++*live; }
    Counted(const Counted&) = delete;
    ~Counted() { --*live; }
  };
  {
    OrderedWork<int> work(
        1000, 3, [&] { return Counted(&contexts); },
        [](Counted&, std::size_t item) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return static_cast<int>(item);
        });
    for (int i = 0; i < 10; ++i) work.release();
    EXPECT_EQ(work.take(), 0);
  }
  EXPECT_EQ(contexts, 0);
}

}  // namespace
}  // namespace tallyvane
