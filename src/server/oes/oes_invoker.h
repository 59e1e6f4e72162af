#pragma once

#include <string>

#include "common/error.h"
#include "server/oes/provider_registry.h"
#include "server/oes/seal_operations.h"

namespace qv::oes {

// Picks the operations of a provider by its invocation method, so that callers never branch on it.
class OesInvoker {
 public:
  OesInvoker(const InvocationTable& table, SealOperations& by_message,
             SealOperations& by_sub_process)
      : table_(table), by_message_(by_message), by_sub_process_(by_sub_process) {}

  // Logs "get oes invoke method error(%v)" for a provider that is not configured.
  common::Result<SealOperations*> For(const std::string& provider) const;
  // The raw seal list of `provider`, as /sealList answers it.
  common::Result<std::string> GetSealListData(const std::string& provider) const;
  const InvocationTable& Table() const { return table_; }

 private:
  const InvocationTable& table_;
  SealOperations& by_message_;
  SealOperations& by_sub_process_;
};

}  // namespace qv::oes
