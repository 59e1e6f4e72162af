#pragma once

#include <atomic>
#include <string>

#include "common/error.h"
#include "server/config.h"
#include "server/ofd/ofd_records.h"
#include "server/oes/provider_registry.h"
#include "server/oes/seal_operations.h"
#include "server/package/file_op.h"

namespace qv::signing {

// What one signature is built from (see SignTask).
struct SignatureInputs {
  std::string base_location;
  std::string page_id;
  std::string seal_x, seal_y;
  bool cross_page = false;
  int sign_number = 0;
  int document_number = 0;
  std::string seal_id;
  std::string seal_path;
  std::string provider;
  oes::OESInvokeMethod method = oes::OESInvokeMethod::OESInvokeByMessage;
};

// Fills `signature`: the provider's identity and methods, the references of every protected entry
// (digested by the provider) and the stamp annotations, on one page or a slice on every page.
// Advances `progress` by up to 20 while digesting. Logs each failure where it happens.
common::Status buildSignature(ofd::Signature& signature, const SignatureInputs& inputs,
                              oes::SealOperations& operations, package::FileOp& file_op,
                              const server::Config& config, std::atomic<int>& progress);

}  // namespace qv::signing
