#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/error.h"
#include "common/mutex.h"
#include "server/config.h"
#include "server/oes/oes_invoker.h"
#include "server/package/file_op.h"
#include "server/signing/signing_record.h"

namespace qv::audit {
class AuditTrail;
}

namespace qv::signing {

// What a signing asks for, as the seal endpoint received it (plain texts, checked by the run).
struct SignRequest {
  std::string document_index;
  std::string page_id;
  std::string seal_id;
  std::string seal_x, seal_y;  // millimetres, whole numbers
  bool cross_page = false;
  std::string provider;
  Requester requester;  // for the record of the signing
};

// How a run ends; a client sees it as the progress ProgressOf gives.
enum class SigningOutcome { kDone, kFailed, kSignedValueFailed };

// 100, -1 and -2, the progress values of the outcomes.
int ProgressOf(SigningOutcome outcome);

// A run's progress and, once it has failed, why: the text its failure's log line carries.
struct SignStatus {
  int progress = 0;
  std::string reason;
};

// One signing run: adds one electronic signature to one document of the open package, in the
// background, publishing its progress (0 .. 100, or the outcome's negative value). The id is fixed
// at construction, the progress and running flag are atomics and the reason is guarded by
// `reason_mutex_`, so request tasks may read them while the run goes on; the run owns everything
// else. The destructor waits for the run.
class SignTask {
 public:
  // A task with a fresh random id, running from now on (a second signing in the session is
  // refused until it ends), whose run Start begins. Its record goes to `trail` before the progress
  // shows its end; a signing whose record cannot be kept fails and is undone. Fails when the
  // random source does.
  static common::Result<std::shared_ptr<SignTask>> New(const server::Config& config,
                                                       const oes::OesInvoker& invoker,
                                                       audit::AuditTrail& trail);
  SignTask(const SignTask&) = delete;
  SignTask& operator=(const SignTask&) = delete;

  // Starts the run on a task of its own. REQUIRES: called once.
  void Start(SignRequest request, std::shared_ptr<package::FileOp> file_op);
  // The progress as decimal text; fails with "unknown task id" for another id.
  common::Result<std::string> ReadSignProgress(const std::string& id) const;
  // The progress and the reason of a failure (empty while the run goes on and after a success);
  // fails with "unknown task id" for another id. A negative progress is never seen without its
  // reason.
  common::Result<SignStatus> ReadSignStatus(const std::string& id) const;

  bool IsRunning() const { return is_running_.load(); }
  int Progress() const { return progress_.load(); }
  const std::string& Id() const { return id_; }

 private:
  SignTask(const server::Config& config, const oes::OesInvoker& invoker, audit::AuditTrail& trail,
           std::string id)
      : config_(config), invoker_(invoker), trail_(trail), id_(std::move(id)) {}
  void run(SignRequest request, std::shared_ptr<package::FileOp> file_op);

  const server::Config& config_;
  const oes::OesInvoker& invoker_;
  audit::AuditTrail& trail_;
  const std::string id_;
  std::atomic<int> progress_ = 0;
  std::atomic<bool> is_running_ = true;
  mutable common::Mutex reason_mutex_;
  std::string reason_ QV_GUARDED_BY(reason_mutex_);
  std::jthread runner_;
};

}  // namespace qv::signing
