#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "common/mutex.h"
#include "common/thread_annotations.h"

namespace qv::common {

// Keeps freed memory in the process for reuse instead of handing it back to the system after
// each large allocation. Documents pass through the server in buffers of tens of megabytes; on
// machines where page faults are dear (virtual machines pay microseconds for each 4 KiB page),
// faulting a fresh buffer in costs more than the work done on it. The memory stays with the
// process until ReturnFreedMemory hands it back. Call once at start, before other threads exist.
void KeepFreedMemoryForReuse();

// Hands the free memory of the heap back to the system. Takes milliseconds for a large heap,
// during which other allocations wait.
void ReturnFreedMemory();

// Hands the heap's free memory back once large work has paused for `delay` and no work is under
// way: a burst of large requests keeps reusing its memory (faulting it in anew would cost more
// than the work), and a service that has gone quiet does not keep its largest peak for good.
// Thread-safe; the waiting task starts with the first large piece of work and ends with the
// object.
class MemoryReturner {
 public:
  // `give_back` does the handing back (tests watch it).
  explicit MemoryReturner(std::chrono::milliseconds delay,
                          std::function<void()> give_back = ReturnFreedMemory)
      : delay_(delay), give_back_(std::move(give_back)) {}
  ~MemoryReturner();
  MemoryReturner(const MemoryReturner&) = delete;
  MemoryReturner& operator=(const MemoryReturner&) = delete;

  // A piece of work begins; while any is under way the memory stays.
  void WorkStarted();
  // A piece of work has ended. After a large one the memory goes back `delay` from now, unless
  // another large one ends before then or work is under way then.
  void WorkEnded(bool large);

 private:
  void run(std::stop_token stop);

  const std::chrono::milliseconds delay_;
  const std::function<void()> give_back_;
  Mutex mutex_;
  CondVar changed_{mutex_};
  std::optional<std::chrono::steady_clock::time_point> due_ QV_GUARDED_BY(mutex_);
  int under_way_ QV_GUARDED_BY(mutex_) = 0;
  bool stopping_ QV_GUARDED_BY(mutex_) = false;
  std::jthread task_ QV_GUARDED_BY(mutex_);
};

}  // namespace qv::common
