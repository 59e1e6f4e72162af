#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "protocol/records.h"

namespace qv::oes {

// What the server asks of a provider, whichever way the provider is reached. Each operation runs
// one command in qv-oes and cleans up its temporary files; failures are logged where they happen.
class SealOperations {
 public:
  virtual ~SealOperations() = default;
  // The raw seal-list result (JSON array or null), handed on undecoded.
  virtual common::Result<std::string> SealList(const std::string& provider) = 0;
  virtual common::Result<std::string> Seal(const std::string& provider,
                                           const std::string& seal_id) = 0;
  virtual common::Result<protocol::OESBaseInfo> BaseInfo(const std::string& provider,
                                                         const std::string& seal_id) = 0;
  // `location` names what is digested, for the log only.
  virtual common::Result<std::string> Digest(std::string_view data, std::string_view location,
                                             const std::string& provider) = 0;
  // The signature value for `parameter` (its provider and seal fields set by the caller).
  virtual common::Result<std::string> Sign(protocol::SignParameter parameter) = 0;
};

}  // namespace qv::oes
