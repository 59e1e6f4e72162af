/*
 * Turns inotify notices for one folder into a counter that tasks can wait on. Start opens an
 * inotify descriptor and an eventfd, adds the watch and starts the reader. The reader polls both
 * descriptors and raises the count through WakeAll for each batch of notices. Waiters take Events,
 * look at the folder, then pass that count to WaitAfter.
 */
#include "server/oes/folder_watch.h"

#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>

#include <cerrno>

#include "common/thread_guard.h"

namespace qv::oes {

FolderWatch::~FolderWatch() {
  // Without a reader there is nothing to wake or join.
  if (!reader_.joinable()) return;
  reader_.request_stop();
  const uint64_t one = 1;
  (void)::write(wake_.Get(), &one, sizeof one);
  reader_.join();
}

common::Status FolderWatch::Start(const std::string& folder) {
  common::MutexLock lock(mutex_);
  if (started_) return {};
  // This is set before the checks below, so a start that fails is not tried again: later calls
  // return success, and waits only time out.
  started_ = true;
  common::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  common::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!inotify.Valid() || !wake.Valid())
    return common::Fail("inotify: " + common::ErrnoText(errno));
  if (::inotify_add_watch(inotify.Get(), folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
    return common::Fail("inotify watch " + folder + ": " + common::ErrnoText(errno));
  inotify_ = std::move(inotify);
  wake_ = std::move(wake);
  reader_ = std::jthread(
      [this](std::stop_token stop) { common::RunGuarded("folder watch", [&] { read(stop); }); });
  return {};
}

uint64_t FolderWatch::Events() const {
  common::MutexLock lock(mutex_);
  return events_;
}

void FolderWatch::WaitAfter(uint64_t seen, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  common::MutexLock lock(mutex_);
  // This is a loop because the wait can end before any event. For example, with seen 4 it returns
  // once a batch makes the count 5, or at the deadline.
  while (events_ == seen) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    changed_.WaitFor(deadline - now);
  }
}

void FolderWatch::WakeAll() {
  common::MutexLock lock(mutex_);
  ++events_;
  changed_.SignalAll();
}

// Drains the watch's notices as they come and counts them; a watch that the kernel ends (the
// folder was removed) leaves the waiters to their own pace.
void FolderWatch::read(std::stop_token stop) {
  alignas(inotify_event) char buffer[16 * 1024];
  pollfd watched[2] = {{inotify_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
  while (!stop.stop_requested()) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      spdlog::warn("folder watch poll error({})", common::ErrnoText(errno));
      return;
    }
    // The destructor's write to the eventfd ends the reader.
    if (watched[1].revents != 0) return;
    const ssize_t length = ::read(inotify_.Get(), buffer, sizeof buffer);
    if (length <= 0) continue;
    bool ended = false;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      ended = ended || (event->mask & IN_IGNORED) != 0;
      // Each record is the fixed header followed by a name of len bytes.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    // There is one wake per batch, whatever files changed, so each waiter checks its own path
    // again.
    WakeAll();
    if (ended) {
      spdlog::warn("the command folder's watch ended: result waits fall back on polling");
      return;
    }
  }
}

}  // namespace qv::oes
