#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "common/mutex.h"

namespace qv::common {

// A queue of capacity 0: a put waits until a taker has the item. Closing wakes everyone: puts
// waiting or coming fail, takes fail once no put is waiting. Thread-safe; guarded by `mutex_`.
template <typename T>
class Channel {
 public:
  // True when a taker got `item`; false when the channel was closed first.
  bool Put(T item) {
    MutexLock lock(mutex_);
    if (closed_) return false;
    Pending pending{std::move(item)};
    putters_.push_back(&pending);
    changed_.SignalAll();
    while (!pending.taken && !closed_) changed_.Wait();
    if (!pending.taken) std::erase(putters_, &pending);
    return pending.taken;
  }

  // The next item; nullopt when the channel is closed.
  std::optional<T> Take() {
    MutexLock lock(mutex_);
    while (putters_.empty() && !closed_) changed_.Wait();
    return takeLocked();
  }

  // As Take, but gives up after `timeout` (nullopt).
  template <typename Duration>
  std::optional<T> TakeFor(Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mutex_);
    while (putters_.empty() && !closed_) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) break;
      changed_.WaitFor(left);
    }
    return takeLocked();
  }

  void Close() {
    MutexLock lock(mutex_);
    closed_ = true;
    changed_.SignalAll();
  }

  bool Closed() const {
    MutexLock lock(mutex_);
    return closed_;
  }

 private:
  struct Pending {
    T item;
    bool taken = false;
  };

  std::optional<T> takeLocked() QV_REQUIRES(mutex_) {
    if (closed_ || putters_.empty()) return std::nullopt;
    Pending* pending = putters_.front();
    putters_.pop_front();
    pending->taken = true;
    T item = std::move(pending->item);
    changed_.SignalAll();
    return item;
  }

  mutable Mutex mutex_;
  CondVar changed_{mutex_};
  std::deque<Pending*> putters_ QV_GUARDED_BY(mutex_);  // each lives on its putter's stack
  bool closed_ QV_GUARDED_BY(mutex_) = false;
};

}  // namespace qv::common
