#pragma once

#include <chrono>

#include "server/oes/seal_operations.h"

namespace qv::oes {

// Every command in a fresh `qv-oes -m 0` child of the application directory. A child that runs
// longer than `child_limit` is killed and the operation fails.
class SubProcessOperations : public SealOperations {
 public:
  explicit SubProcessOperations(std::chrono::milliseconds child_limit = std::chrono::seconds(300))
      : child_limit_(child_limit) {}

  common::Result<std::string> SealList(const std::string& provider) override;
  common::Result<std::string> Seal(const std::string& provider, const std::string& seal_id) override;
  common::Result<protocol::OESBaseInfo> BaseInfo(const std::string& provider, const std::string& seal_id) override;
  common::Result<std::string> Digest(std::string_view data, std::string_view location,
                                     const std::string& provider) override;
  common::Result<std::string> Sign(protocol::SignParameter parameter) override;

  // Runs `word` with `parameters` (JSON) in a child and answers the result file's content; the
  // result file is removed whatever happens.
  common::Result<std::string> startOESSubProcess(const std::string& word, const std::string& parameters,
                                                 const std::string& result_path) const;

 private:
  template <typename Parameter>
  common::Result<std::string> run(const char* word, Parameter parameter, const std::string& provider,
                                  const char* path_failure);

  const std::chrono::milliseconds child_limit_;
};

}  // namespace qv::oes
