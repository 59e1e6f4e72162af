#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace qv::common {

// A queue of capacity 0: a put waits until a taker has the item. Closing wakes everyone: puts
// waiting or coming fail, takes fail once no put is waiting. Thread-safe; guarded by `mutex_`.
template <typename T>
class Channel {
 public:
  // True when a taker got `item`; false when the channel was closed first.
  bool Put(T item) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    Pending pending{std::move(item)};
    putters_.push_back(&pending);
    changed_.notify_all();
    changed_.wait(lock, [&] { return pending.taken || closed_; });
    if (!pending.taken) std::erase(putters_, &pending);
    return pending.taken;
  }

  // The next item; nullopt when the channel is closed.
  std::optional<T> Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !putters_.empty() || closed_; });
    return takeLocked();
  }

  // As Take, but gives up after `timeout` (nullopt).
  template <typename Duration>
  std::optional<T> TakeFor(Duration timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return !putters_.empty() || closed_; });
    return takeLocked();
  }

  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  struct Pending {
    T item;
    bool taken = false;
  };

  // REQUIRES: mutex_ held.
  std::optional<T> takeLocked() {
    if (closed_ || putters_.empty()) return std::nullopt;
    Pending* pending = putters_.front();
    putters_.pop_front();
    pending->taken = true;
    T item = std::move(pending->item);
    changed_.notify_all();
    return item;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Pending*> putters_;  // guarded by mutex_; each lives on its putter's stack
  bool closed_ = false;           // guarded by mutex_
};

}  // namespace qv::common
