#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/mutex.h"

namespace qv::package {
class FileOp;
}
namespace qv::signing {
class SignTask;
}

namespace qv::http {

inline constexpr char kSessionCookie[] = "qv_session_id";

// The server-side state of one client. Shared by the requests of the session (and later by its
// signing run), so its values are guarded by `mutex_`.
class Session {
 public:
  explicit Session(std::string id) : id_(std::move(id)) {}
  const std::string& Id() const { return id_; }

  // "ofd_file_op": the document opened last in this session; null before the first open.
  std::shared_ptr<package::FileOp> FileOp() const;
  // Replaces the handle; the former one is dropped without being closed.
  void SetFileOp(std::shared_ptr<package::FileOp> file_op);

  // "sign_task": the latest signing of this session; null before the first.
  std::shared_ptr<signing::SignTask> SignTask() const;
  void SetSignTask(std::shared_ptr<signing::SignTask> task);

  // Held by a signing request from its "is a task running" check until its task has started, so
  // two requests of one session never both start one.
  common::Mutex& SigningMutex() { return signing_mutex_; }

 private:
  const std::string id_;
  mutable common::Mutex mutex_;
  std::shared_ptr<package::FileOp> file_op_ QV_GUARDED_BY(mutex_);
  std::shared_ptr<signing::SignTask> sign_task_ QV_GUARDED_BY(mutex_);
  common::Mutex signing_mutex_;  // guards no member: it orders the signing requests
};

// Sessions in memory, keyed by 32-hex ids from the cryptographic random source. A session lives
// while it is used at least once in its idle lifetime; the sweep, every hour on its own task,
// removes the others and drops their values. Thread-safe: every member is guarded by `mutex_`.
class SessionManager {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kIdleLifetime{604800};
  static constexpr std::chrono::seconds kSweepInterval{3600};

  struct Started {
    std::shared_ptr<Session> session;
    std::string set_cookie;  // the Set-Cookie value for a new session; empty otherwise
  };

  // The clock is replaceable for tests of the idle lifetime.
  explicit SessionManager(Clock clock = std::chrono::steady_clock::now);
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // Stops the sweep and drops every session, waiting for their signing runs to end. Nothing may
  // use the manager afterwards. The destructor does the same.
  void Stop();
  ~SessionManager() { Stop(); }

  // Starts the hourly sweep on a task of its own.
  void StartSweep();

  // The session named by the qv_session_id cookie among `cookie_headers` when it is live (its
  // last access renewed); otherwise a new session with a fresh id and the cookie that names it.
  // Fails when the cookie value cannot be unescaped or the random source fails.
  common::Result<Started> Start(const std::vector<std::string>& cookie_headers);

  // The session of `id`, renewed; an id that names no live session gets a new, empty session
  // stored under that id.
  std::shared_ptr<Session> Read(const std::string& id);

  // Removes every session idle for longer than the idle lifetime.
  void Sweep();
  size_t Count() const;

 private:
  struct Entry {
    std::shared_ptr<Session> session;
    std::chrono::steady_clock::time_point last_access;
  };
  // The live session of `id`, renewed; null when there is none. An expired one is taken out of the
  // map into `expired`, for the caller to drop once the lock is let go: its signing run may be
  // waited for.
  std::shared_ptr<Session> liveOrNull(const std::string& id, std::shared_ptr<Session>& expired)
      QV_REQUIRES(mutex_);

  const Clock clock_;
  mutable common::Mutex mutex_;
  std::unordered_map<std::string, Entry> sessions_ QV_GUARDED_BY(mutex_);
  common::CondVar sweep_wakeup_{mutex_};
  std::jthread sweeper_;  // last: stopped and joined before the members it uses go
};

// The value of cookie `name` in the Cookie header lines, the first one found; quotes around a
// value are removed. Empty when absent.
std::string FindCookie(const std::vector<std::string>& cookie_headers, std::string_view name);

}  // namespace qv::http
