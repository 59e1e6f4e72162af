#pragma once

#include "server/oes/daemon_client.h"
#include "server/oes/provider_registry.h"
#include "server/oes/seal_operations.h"

namespace qv::oes {

// Every command through the qv-oes daemon: the command goes into a parameter file whose path is
// sent as a message, and the daemon's result file is awaited. The unload flag of each command is
// the provider's configured one.
class MessageOperations : public SealOperations {
 public:
  MessageOperations(const InvocationTable& table, DaemonClient& daemon)
      : table_(table), daemon_(daemon) {}

  common::Result<std::string> SealList(const std::string& provider) override;
  common::Result<std::string> Seal(const std::string& provider,
                                   const std::string& seal_id) override;
  common::Result<protocol::OESBaseInfo> BaseInfo(const std::string& provider,
                                                 const std::string& seal_id) override;
  common::Result<std::string> Digest(std::string_view data, std::string_view location,
                                     const std::string& provider) override;
  common::Result<std::string> Sign(protocol::SignParameter parameter) override;

 private:
  struct Texts;
  template <typename Parameter>
  common::Result<std::string> run(const char* word, Parameter parameter, const Texts& texts);

  const InvocationTable& table_;
  DaemonClient& daemon_;
};

}  // namespace qv::oes
