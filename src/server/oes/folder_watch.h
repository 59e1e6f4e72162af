#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/mutex.h"
#include "common/thread_annotations.h"
#include "common/unique_fd.h"

namespace qv::oes {

// Tells waiters when a file in one folder has been written and closed, or moved into it: one
// inotify watch for the life of the object, read by a task of its own. (Adding a watch makes the
// kernel walk the folder's cached entries, which costs more than a short wait; it is paid once.)
// Waiters compare an event count, so a notice that comes between their look at the folder and
// their wait is not lost. Thread-safe.
class FolderWatch {
 public:
  FolderWatch() = default;
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches `folder` from now on; a second call does nothing. Fails (and waits then only time
  // out) where the kernel gives no watch.
  common::Status Start(const std::string& folder);

  // The events seen so far: take it before looking at the folder, then wait for a later one.
  uint64_t Events() const;
  // Waits until the event count passes `seen`, or `timeout` passes.
  void WaitAfter(uint64_t seen, std::chrono::milliseconds timeout) const;
  // Wakes every waiter as an event would.
  void WakeAll();

 private:
  void read(std::stop_token stop);

  mutable common::Mutex mutex_;
  mutable common::CondVar changed_{mutex_};
  uint64_t events_ QV_GUARDED_BY(mutex_) = 0;
  bool started_ QV_GUARDED_BY(mutex_) = false;
  common::UniqueFd inotify_;
  common::UniqueFd wake_;  // an eventfd that ends the reader
  std::jthread reader_;
};

}  // namespace qv::oes
