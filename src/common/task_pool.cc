/*
 * Runs posted tasks on worker threads, starting a new thread whenever queued tasks outnumber idle
 * workers. Workers wait on wake_ for at most idle_life, run each task outside the lock through
 * RunGuarded, and on timeout or stop move their own std::thread into finished_ and erase
 * themselves from workers_, since a thread cannot join itself; Post and the destructor join those
 * later.
 */
#include "common/task_pool.h"

#include <utility>

#include "common/thread_guard.h"

namespace qv::common {

TaskPool::TaskPool(std::chrono::milliseconds idle_life) : idle_life_(idle_life) {}

TaskPool::~TaskPool() {
  std::vector<std::thread> finished;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    wake_.SignalAll();
    while (!workers_.empty()) exited_.Wait();
    finished = takeFinished();
  }
  for (auto& thread : finished) thread.join();
}

std::vector<std::thread> TaskPool::takeFinished() { return std::exchange(finished_, {}); }

void TaskPool::Post(std::function<void()> task) {
  std::vector<std::thread> finished;
  {
    MutexLock lock(mutex_);
    finished = takeFinished();
    queue_.push_back(std::move(task));
    // idle_ counts waiting workers: with 2 idle and 3 tasks queued after the push, a signal is not
    // enough and a thread starts.
    if (queue_.size() <= idle_) {
      wake_.Signal();
    } else {
      // std::list iterators stay valid as other workers are added or erased, so the new worker can
      // later erase its own entry.
      auto self = workers_.emplace(workers_.end());
      try {
        *self = std::thread(&TaskPool::work, this, self);  // starts once the lock is released
      } catch (...) {
        workers_.erase(self);
        queue_.pop_back();
        throw;
      }
    }
  }
  for (auto& thread : finished) thread.join();
}

size_t TaskPool::Threads() const {
  MutexLock lock(mutex_);
  return workers_.size();
}

void TaskPool::work(std::list<std::thread>::iterator self) {
  MutexLock lock(mutex_);
  for (;;) {
    ++idle_;
    // Idle until a task comes, the pool stops, or the idle life has passed without a task.
    const auto idle_until = std::chrono::steady_clock::now() + idle_life_;
    bool woken = true;
    while (!stopping_ && queue_.empty()) {
      const auto left = idle_until - std::chrono::steady_clock::now();
      if (left <= left.zero()) {
        woken = false;
        break;
      }
      wake_.WaitFor(left);
    }
    --idle_;
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.Unlock();
      RunGuarded("task", task);
      lock.Lock();
      continue;
    }
    if (stopping_ || !woken) {
      finished_.push_back(std::move(*self));
      workers_.erase(self);
      exited_.SignalAll();
      return;
    }
  }
}

}  // namespace qv::common
