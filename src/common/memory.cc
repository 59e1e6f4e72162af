#include "common/memory.h"

#include <malloc.h>

#include "common/thread_guard.h"

namespace qv::common {

void KeepFreedMemoryForReuse() {
  constexpr int kLarge = 1 << 30;
  mallopt(M_MMAP_THRESHOLD, kLarge);  // large buffers come from the heap, not from fresh mappings
  mallopt(M_TRIM_THRESHOLD, kLarge);  // and the heap is not shrunk after each of them
  mallopt(M_ARENA_MAX, 1);            // one heap, so request threads reuse each other's memory
}

void ReturnFreedMemory() { malloc_trim(0); }

MemoryReturner::~MemoryReturner() {
  std::jthread task;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    changed_.SignalAll();
    task = std::move(task_);
  }
}

void MemoryReturner::WorkStarted() {
  MutexLock lock(mutex_);
  ++under_way_;
}

void MemoryReturner::WorkEnded(bool large) {
  MutexLock lock(mutex_);
  --under_way_;
  if (!large) {
    if (due_ && under_way_ == 0) changed_.SignalAll();
    return;
  }
  due_ = std::chrono::steady_clock::now() + delay_;
  if (!task_.joinable()) {
    task_ = std::jthread(
        [this](std::stop_token stop) { RunGuarded("memory returner", [&] { run(stop); }); });
  }
  changed_.SignalAll();
}

void MemoryReturner::run(std::stop_token stop) {
  MutexLock lock(mutex_);
  while (!stopping_ && !stop.stop_requested()) {
    if (!due_ || under_way_ > 0) {
      changed_.Wait();
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < *due_) {
      changed_.WaitFor(*due_ - now);
      continue;
    }
    due_.reset();
    lock.Unlock();
    give_back_();
    lock.Lock();
  }
}

}  // namespace qv::common
