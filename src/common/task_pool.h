#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace qv::common {

// Runs each posted task on a thread of its own at once: an idle thread when there is one, a new
// thread otherwise, so a task that blocks for minutes never delays another. Threads idle for
// longer than `idle_life` end. Thread-safe; everything is guarded by `mutex_`.
class TaskPool {
 public:
  explicit TaskPool(std::chrono::milliseconds idle_life = std::chrono::seconds(30));
  // Waits for the running tasks to end, then joins every thread.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Fails (std::system_error) only when no thread can be started.
  void Post(std::function<void()> task);

  size_t Threads() const;

 private:
  void work(std::list<std::thread>::iterator self);
  std::vector<std::thread> takeFinished() QV_REQUIRES(mutex_);

  const std::chrono::milliseconds idle_life_;
  mutable Mutex mutex_;
  CondVar wake_{mutex_};
  CondVar exited_{mutex_};
  std::deque<std::function<void()>> queue_ QV_GUARDED_BY(mutex_);
  std::list<std::thread> workers_ QV_GUARDED_BY(mutex_);
  std::vector<std::thread> finished_ QV_GUARDED_BY(mutex_);  // ended, not joined yet
  size_t idle_ QV_GUARDED_BY(mutex_) = 0;
  bool stopping_ QV_GUARDED_BY(mutex_) = false;
};

}  // namespace qv::common
