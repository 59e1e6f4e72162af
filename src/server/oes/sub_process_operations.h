#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <set>

#include "common/mutex.h"
#include "server/oes/seal_operations.h"

namespace qv::oes {

// Every command in a fresh `qv-oes -m 0` child of the application directory. A child that runs
// longer than `child_limit` is killed and the operation fails. Thread-safe: the running children
// are guarded by `children_mutex_`.
class SubProcessOperations : public SealOperations {
 public:
  explicit SubProcessOperations(std::chrono::milliseconds child_limit = std::chrono::seconds(300))
      : child_limit_(child_limit) {}

  common::Result<std::string> SealList(const std::string& provider) override;
  common::Result<std::string> Seal(const std::string& provider,
                                   const std::string& seal_id) override;
  common::Result<protocol::OESBaseInfo> BaseInfo(const std::string& provider,
                                                 const std::string& seal_id) override;
  common::Result<std::string> Digest(std::string_view data, std::string_view location,
                                     const std::string& provider) override;
  common::Result<std::string> Sign(protocol::SignParameter parameter) override;

  // Runs `word` with `parameters` (JSON) in a child and answers the result file's content; the
  // result file is removed whatever happens.
  common::Result<std::string> startOESSubProcess(const std::string& word,
                                                 const std::string& parameters,
                                                 const std::string& result_path) const;

  // Kills the children running now, and every child started from now on as it starts: the
  // service is stopping, and their operations fail.
  void StopChildren();

 private:
  template <typename Parameter>
  common::Result<std::string> run(const char* word, Parameter parameter,
                                  const std::string& provider, const char* path_failure);

  const std::chrono::milliseconds child_limit_;
  mutable common::Mutex children_mutex_;
  mutable std::set<pid_t> children_ QV_GUARDED_BY(children_mutex_);
  bool stopping_ QV_GUARDED_BY(children_mutex_) = false;
};

}  // namespace qv::oes
