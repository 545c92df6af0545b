// Threads that work beside the caller: a fixed pool that runs posted jobs,
// and OrderedWork, which spreads the items of a list over threads of its own
// and hands their results back one by one in the list's order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tallyvane {

// The jobs that a group of threads waits for, and the word to stop.
struct JobQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stopping = false;

  // Drops the jobs not started and wakes every thread to stop.
  void stop();
};

// A fixed set of threads running posted jobs in order of posting. The
// destructor lets the running jobs end, drops the waiting ones and joins.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);

 private:
  void work();

  JobQueue queue_;
  std::vector<std::thread> threads_;
};

// Items 0 to count - 1 of a list, each turned into a T by `work` on one of
// `threads` threads, and taken back by the caller one by one in the list's
// order with take(). No thread starts on an item before `announce(item)` has
// run for it on the caller's thread, inside take(): the items are announced
// in order as the threads come to need them, keeping one per thread
// announced ahead of what they have started, so that no thread waits while
// an item is left, however long an earlier item takes. The results that
// come out ahead of an earlier one wait here until it is taken: at most one
// per item, which the caller holds at its end all the same. Each thread
// first makes a context of its own with `make_context()` (on that thread)
// and hands it to `work` for every item it does; the context is dropped
// when the thread stops. An exception from `work` (or from `make_context`,
// for every item of that thread) comes out of take() for its item, one from
// `announce` out of the take() that announced. Destroying an OrderedWork
// before every item was taken stops the threads after their current item.
template <class T>
class OrderedWork {
 public:
  using Announce = std::function<void(std::size_t item)>;

  template <class MakeContext, class Work>
  OrderedWork(std::size_t count, std::size_t threads, MakeContext make_context, Work work,
              Announce announce)
      : count_(count),
        threads_(std::max<std::size_t>(threads, 1)),
        announce_(std::move(announce)),
        pool_(threads_) {
    for (std::size_t i = 0; i < threads_; ++i) {
      pool_.post([this, make_context, work] {
        try {
          auto context = make_context();
          while (const std::optional<std::size_t> item = claim()) {
            Slot slot;
            try {
              slot.result.emplace(work(context, *item));
            } catch (...) {
              slot.error = std::current_exception();
            }
            finish(*item, std::move(slot));
          }
        } catch (...) {
          const std::exception_ptr error = std::current_exception();
          while (const std::optional<std::size_t> item = claim()) finish(*item, Slot{false, {}, error});
        }
      });
    }
  }

  ~OrderedWork() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
  }

  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // The result of the next item in order, once it is done, announcing on
  // the way every item that the threads come to need. At most `count` times.
  T take() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return announcing_due() || next_done(); });
      if (!announcing_due()) break;
      const std::size_t item = announced_;
      lock.unlock();
      announce_(item);
      lock.lock();
      waiting_.emplace_back();
      ++announced_;
      changed_.notify_all();
    }
    Slot ready = std::move(waiting_.front());
    waiting_.pop_front();
    ++taken_;
    lock.unlock();
    if (ready.error) std::rethrow_exception(ready.error);
    return std::move(*ready.result);
  }

 private:
  struct Slot {
    bool done = false;
    std::optional<T> result;
    std::exception_ptr error;
  };

  // An item is left, and fewer than one per thread wait to be started.
  bool announcing_due() const { return announced_ < count_ && announced_ - claimed_ < threads_; }

  bool next_done() const { return !waiting_.empty() && waiting_.front().done; }

  // The next announced item for a thread; nothing when every item was
  // claimed or the work stops.
  std::optional<std::size_t> claim() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || claimed_ == count_ || claimed_ < announced_; });
    if (stopping_ || claimed_ == count_) return std::nullopt;
    const std::size_t item = claimed_++;
    lock.unlock();
    changed_.notify_all();  // the caller may announce the next
    return item;
  }

  void finish(std::size_t item, Slot slot) {
    slot.done = true;
    {
      std::lock_guard lock(mutex_);
      waiting_[item - taken_] = std::move(slot);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::size_t count_;
  const std::size_t threads_;
  const Announce announce_;
  std::size_t announced_ = 0;  // items announced, so free for the threads
  std::size_t claimed_ = 0;    // items a thread has started on
  std::size_t taken_ = 0;      // items the caller has taken
  // The announced items not yet taken, from item taken_ on.
  std::deque<Slot> waiting_;
  bool stopping_ = false;
  // Declared last so that it is destroyed first: its threads are joined
  // while everything they use still exists.
  WorkerPool pool_;
};

}  // namespace tallyvane
