#include "common/task_pool.h"

#include <utility>

#include "common/thread_guard.h"

namespace qv::common {

TaskPool::TaskPool(std::chrono::milliseconds idle_life) : idle_life_(idle_life) {}

TaskPool::~TaskPool() {
  std::vector<std::thread> finished;
  {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    exited_.wait(lock, [this] { return workers_.empty(); });
    finished = takeFinished();
  }
  for (auto& thread : finished) thread.join();
}

std::vector<std::thread> TaskPool::takeFinished() { return std::exchange(finished_, {}); }

void TaskPool::Post(std::function<void()> task) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    finished = takeFinished();
    queue_.push_back(std::move(task));
    if (queue_.size() <= idle_) {
      wake_.notify_one();
    } else {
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
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void TaskPool::work(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken =
        wake_.wait_for(lock, idle_life_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      RunGuarded("task", task);
      lock.lock();
      continue;
    }
    if (stopping_ || !woken) {
      finished_.push_back(std::move(*self));
      workers_.erase(self);
      exited_.notify_all();
      return;
    }
  }
}

}  // namespace qv::common
