#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "common/mutex.h"

namespace qv::common {

// A queue between tasks. With capacity 0 (a rendezvous) a put waits until a taker has the item;
// with a capacity, up to that many items wait in the channel and a put waits only for room.
// Closing wakes everyone: puts waiting or coming fail, takes fail, items still in the channel are
// dropped. Thread-safe; guarded by `mutex_`. Takers and putters wait on conditions of their own,
// so that a hand-over wakes only the side that can go on.
template <typename T>
class Channel {
 public:
  explicit Channel(size_t capacity = 0) : capacity_(capacity) {}

  // True when a taker got `item` (capacity 0) or it is in the channel; false when the channel was
  // closed first.
  bool Put(T item) {
    MutexLock lock(mutex_);
    if (capacity_ > 0) {
      while (buffered_.size() >= capacity_ && !closed_) room_.Wait();
      if (closed_) return false;
      buffered_.push_back(std::move(item));
      readable_.Signal();
      return true;
    }
    if (closed_) return false;
    Pending pending{std::move(item)};
    putters_.push_back(&pending);
    readable_.Signal();
    while (!pending.taken && !closed_) room_.Wait();
    if (!pending.taken) std::erase(putters_, &pending);
    return pending.taken;
  }

  // The next item; nullopt when the channel is closed.
  std::optional<T> Take() {
    MutexLock lock(mutex_);
    while (emptyLocked() && !closed_) readable_.Wait();
    return takeLocked();
  }

  // As Take, but gives up after `timeout` (nullopt).
  template <typename Duration>
  std::optional<T> TakeFor(Duration timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mutex_);
    while (emptyLocked() && !closed_) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= left.zero()) break;
      readable_.WaitFor(left);
    }
    return takeLocked();
  }

  void Close() {
    MutexLock lock(mutex_);
    closed_ = true;
    buffered_.clear();
    readable_.SignalAll();
    room_.SignalAll();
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

  bool emptyLocked() const QV_REQUIRES(mutex_) { return buffered_.empty() && putters_.empty(); }

  std::optional<T> takeLocked() QV_REQUIRES(mutex_) {
    if (closed_ || emptyLocked()) return std::nullopt;
    if (!buffered_.empty()) {
      T item = std::move(buffered_.front());
      buffered_.pop_front();
      room_.Signal();
      return item;
    }
    Pending* pending = putters_.front();
    putters_.pop_front();
    pending->taken = true;
    T item = std::move(pending->item);
    room_.SignalAll();  // each putter looks at its own item
    return item;
  }

  const size_t capacity_;
  mutable Mutex mutex_;
  CondVar readable_{mutex_};  // takers wait for an item
  CondVar room_{mutex_};      // putters wait for room, or for their item to be taken
  std::deque<T> buffered_ QV_GUARDED_BY(mutex_);
  std::deque<Pending*> putters_ QV_GUARDED_BY(mutex_);  // each lives on its putter's stack
  bool closed_ QV_GUARDED_BY(mutex_) = false;
};

}  // namespace qv::common
