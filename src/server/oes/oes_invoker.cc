/*
 * Sends each seal operation for a provider to either the daemon-backed or the child-process
 * implementation, whichever the invocation table records for that provider. A provider the table
 * does not know is logged and returned as the error.
 */
#include "server/oes/oes_invoker.h"

#include <spdlog/spdlog.h>

namespace qv::oes {

common::Result<SealOperations*> OesInvoker::For(const std::string& provider) const {
  auto method = table_.GetOESInvokeMethod(provider);
  if (!method) {
    spdlog::error("get oes invoke method error({})", method.error().text);
    return std::unexpected(method.error());
  }
  // Any method other than by-message gets the sub-process operations.
  return *method == OESInvokeMethod::OESInvokeByMessage ? &by_message_ : &by_sub_process_;
}

common::Result<std::string> OesInvoker::GetSealListData(const std::string& provider) const {
  auto operations = For(provider);
  if (!operations) return std::unexpected(operations.error());
  return (*operations)->SealList(provider);
}

}  // namespace qv::oes
