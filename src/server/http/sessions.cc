/*
 * Keeps per-client sessions in memory: FindCookie pulls the session id from Cookie headers,
 * Session holds one client's document handle and latest sign task under its own mutex, and
 * SessionManager maps ids to sessions with their last access time. Start and Read renew a live
 * entry or create one. An entry idle past kIdleLifetime counts as gone on lookup and is removed by
 * the hourly sweep thread. Values leaving the map are destroyed only after the lock is let go.
 */
#include "server/http/sessions.h"

#include <spdlog/spdlog.h>

#include "common/random_id.h"
#include "common/text.h"
#include "common/thread_guard.h"
#include "server/http/form.h"
#include "server/package/file_op.h"
#include "server/signing/sign_task.h"

namespace qv::http {

// Header lines are read in order and split on ';', and the first matching part wins. Example:
// "a=1; qv_session_id=\"ab\"" splits into "a=1" and "qv_session_id=\"ab\"", and the second yields
// ab.
std::string FindCookie(const std::vector<std::string>& cookie_headers, std::string_view name) {
  for (std::string_view line : cookie_headers) {
    while (!line.empty()) {
      const size_t semicolon = line.find(';');
      std::string_view part = common::TrimSpace(line.substr(0, semicolon));
      line = semicolon == std::string_view::npos ? std::string_view() : line.substr(semicolon + 1);
      const size_t equals = part.find('=');
      // A part without '=' is skipped; the name must match exactly, so "qv_session_id =x" does not
      // match.
      if (equals == std::string_view::npos || part.substr(0, equals) != name) continue;
      std::string_view value = part.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return {};
}

std::shared_ptr<package::FileOp> Session::FileOp() const {
  common::MutexLock lock(mutex_);
  return file_op_;
}

void Session::SetFileOp(std::shared_ptr<package::FileOp> file_op) {
  common::MutexLock lock(mutex_);
  file_op_ = std::move(file_op);
}

std::shared_ptr<signing::SignTask> Session::SignTask() const {
  common::MutexLock lock(mutex_);
  return sign_task_;
}

void Session::SetSignTask(std::shared_ptr<signing::SignTask> task) {
  std::shared_ptr<signing::SignTask> former;  // dropped outside the lock: it waits for its run
  common::MutexLock lock(mutex_);
  // The lock is declared after `former`, so the lock is let go first and the old task is destroyed
  // unlocked.
  former = std::exchange(sign_task_, std::move(task));
}

SessionManager::SessionManager(Clock clock) : clock_(std::move(clock)) {}

void SessionManager::StartSweep() {
  sweeper_ = std::jthread([this](std::stop_token stop) {
    // Wakes early only when the manager is destroyed (a stop request).
    const std::stop_callback wake(stop, [this] {
      common::MutexLock lock(mutex_);
      sweep_wakeup_.SignalAll();
    });
    common::MutexLock lock(mutex_);
    // The inner loop rechecks the time after each wake, so a spurious wakeup does not shorten the
    // interval. The lock is let go around Sweep because Sweep takes mutex_ itself.
    while (!stop.stop_requested()) {
      const auto due = std::chrono::steady_clock::now() + kSweepInterval;
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < due) {
        sweep_wakeup_.WaitFor(due - std::chrono::steady_clock::now());
      }
      if (stop.stop_requested()) break;
      lock.Unlock();
      common::RunGuarded("session sweep", [this] { Sweep(); });  // the next sweep tries again
      lock.Lock();
    }
  });
}

void SessionManager::Stop() {
  // After the join the thread is no longer joinable, so the destructor's second Stop skips the
  // join.
  sweeper_.request_stop();
  if (sweeper_.joinable()) sweeper_.join();
  std::unordered_map<std::string, Entry> dropped;  // dropped outside the lock: they wait for runs
  common::MutexLock lock(mutex_);
  dropped.swap(sessions_);
}

std::shared_ptr<Session> SessionManager::liveOrNull(const std::string& id,
                                                    std::shared_ptr<Session>& expired) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return nullptr;
  const auto now = clock_();
  // Example: with a last access at t and a lifetime of 604800 s, a lookup at t+604800 s is still
  // live and renews the entry; one at t+604801 s removes it.
  if (now - found->second.last_access > kIdleLifetime) {
    // Expired but not swept yet: it is gone all the same.
    expired = std::move(found->second.session);
    sessions_.erase(found);
    return nullptr;
  }
  found->second.last_access = now;
  return found->second.session;
}

common::Result<SessionManager::Started> SessionManager::Start(
    const std::vector<std::string>& cookie_headers) {
  const std::string cookie = FindCookie(cookie_headers, kSessionCookie);
  if (!cookie.empty()) {
    auto id = QueryUnescape(cookie);
    if (!id) return std::unexpected(id.error());
    std::shared_ptr<Session> expired;  // dropped after the lock
    common::MutexLock lock(mutex_);
    // An unknown or expired cookie id falls through to a fresh random id, unlike Read.
    if (auto live = liveOrNull(*id, expired)) return Started{std::move(live), ""};
  }
  auto id = common::RandomHexId();
  if (!id) return std::unexpected(id.error());
  auto session = std::make_shared<Session>(*id);
  {
    common::MutexLock lock(mutex_);
    sessions_[*id] = Entry{session, clock_()};
  }
  return Started{std::move(session),
                 std::string(kSessionCookie) + "=" + *id + "; Path=/; HttpOnly"};
}

std::shared_ptr<Session> SessionManager::Read(const std::string& id) {
  std::shared_ptr<Session> expired;  // dropped after the lock
  common::MutexLock lock(mutex_);
  if (auto live = liveOrNull(id, expired)) return live;
  // Unlike Start, the caller's id becomes the key, and no cookie is produced.
  auto session = std::make_shared<Session>(id);
  sessions_[id] = Entry{session, clock_()};
  return session;
}

void SessionManager::Sweep() {
  std::vector<std::shared_ptr<Session>> removed;  // their values are dropped outside the lock
  common::MutexLock lock(mutex_);
  const auto now = clock_();
  std::erase_if(sessions_, [&](const auto& item) {
    if (now - item.second.last_access <= kIdleLifetime) return false;
    removed.push_back(item.second.session);
    return true;
  });
}

size_t SessionManager::Count() const {
  common::MutexLock lock(mutex_);
  return sessions_.size();
}

}  // namespace qv::http
