#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "common/error.h"
#include "server/config.h"
#include "server/oes/oes_invoker.h"
#include "server/package/file_op.h"

namespace qv::signing {

// What a signing asks for, as the seal endpoint received it.
struct SignRequest {
  std::string docIndex, pageId, sealId, sealX, sealY;
  bool cross_page = false;
  std::string provider;
};

// One signing run: adds one electronic signature to one document of the open package, in the
// background, publishing its progress (0 .. 100; -1 on failure; -2 when the signed value failed).
// `Progress` and `IsRunning` are atomics read by request tasks; the run owns everything else. The
// destructor waits for the run.
class SignTask {
 public:
  SignTask(const server::Config& config, const oes::OesInvoker& invoker) : config_(config), invoker_(invoker) {}
  SignTask(const SignTask&) = delete;
  SignTask& operator=(const SignTask&) = delete;

  // Marks the task running, starts the run and answers its id.
  common::Result<std::string> Sign(SignRequest request, std::shared_ptr<package::FileOp> file_op);
  // The progress as decimal text; fails with "unknown task id" for another id.
  common::Result<std::string> ReadSignProgress(const std::string& id) const;

  bool IsRunning() const { return is_running_.load(); }
  int Progress() const { return progress_.load(); }
  const std::string& Id() const { return id_; }

 private:
  void run(SignRequest request, std::shared_ptr<package::FileOp> file_op);
  int steps(const SignRequest& request, package::FileOp& file_op, std::vector<package::FileOp::EntryState>& touched);

  const server::Config& config_;
  const oes::OesInvoker& invoker_;
  std::string id_;  // set by Sign before the run starts
  std::atomic<int> progress_ = 0;
  std::atomic<bool> is_running_ = false;
  std::jthread runner_;
};

}  // namespace qv::signing
