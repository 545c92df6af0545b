// WorkerPool runs posted jobs side by side; OrderedWork: items worked on by
// several threads, each with a context of its own, and taken back in item order.
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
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

// Announces nothing: for tests of what the threads do.
void announce_nothing(std::size_t) {}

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
      },
      announce_nothing);
  for (std::size_t i = 0; i < kItems; ++i) EXPECT_EQ(work.take(), "item " + std::to_string(i));
  EXPECT_GT(threads.size(), 1u);
  EXPECT_NE(threads.count(std::this_thread::get_id()), 1u);
}

// Items are announced on the caller's thread, each once, in order, and no
// thread starts on an item before its announcement has run to its end.
TEST(OrderedWork, AnnouncesEachItemInOrderBeforeAThreadStartsOnIt) {
  constexpr std::size_t kItems = 60;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::size_t> announcements;
  std::atomic<std::size_t> announced{0};
  std::atomic<bool> started_early{false};
  OrderedWork<std::size_t> work(
      kItems, 4, [] { return 0; },
      [&](int&, std::size_t item) {
        if (item >= announced.load()) started_early = true;
        std::this_thread::sleep_for(std::chrono::microseconds(item % 7 == 0 ? 3000 : 100));
        return item;
      },
      [&](std::size_t item) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        announcements.push_back(item);
        // Slow to announce, so that a thread that did not wait for it
        // would start on the item in the meantime.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        announced = item + 1;
      });
  for (std::size_t taken = 0; taken < kItems; ++taken) EXPECT_EQ(work.take(), taken);
  EXPECT_FALSE(started_early);
  std::vector<std::size_t> in_order(kItems);
  std::iota(in_order.begin(), in_order.end(), 0);
  EXPECT_EQ(announcements, in_order);
}

// Slow items spread through the list, farther apart than the threads are
// many: each waits until all of them run at once, which happens only if the
// free threads go on past the unfinished ones to the next slow item. Taken
// in order, the first result waits for all of that.
TEST(OrderedWork, SlowItemsFarApartRunSideBySide) {
  constexpr std::size_t kThreads = 4;
  constexpr std::size_t kApart = 25;
  constexpr std::size_t kItems = kThreads * kApart;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t slow_running = 0;
  bool all_met = true;
  OrderedWork<std::size_t> work(
      kItems, kThreads, [] { return 0; },
      [&](int&, std::size_t item) {
        if (item % kApart != 0) return item;
        std::unique_lock lock(mutex);
        ++slow_running;
        changed.notify_all();
        // Once one gave up waiting, the others do not wait for it.
        if (!changed.wait_for(lock, std::chrono::seconds(30),
                              [&] { return slow_running == kThreads || !all_met; })) {
          all_met = false;
          changed.notify_all();
        }
        return item;
      },
      announce_nothing);
  for (std::size_t taken = 0; taken < kItems; ++taken) EXPECT_EQ(work.take(), taken);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(all_met) << "the slow items ran one after another";
}

TEST(OrderedWork, AnExceptionComesOutForItsItemAndTheOthersStillCome) {
  OrderedWork<int> work(
      5, 2, [] { return 0; },
      [](int&, std::size_t item) {
        if (item == 2) throw std::runtime_error("item 2 failed");
        return static_cast<int>(item);
      },
      announce_nothing);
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
        },
        announce_nothing);
    EXPECT_EQ(work.take(), 0);
  }
  EXPECT_EQ(contexts, 0);
}

}  // namespace
}  // namespace tallyvane
