#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/error.h"
#include "ofd/document_model.h"
#include "ofd/ofd_records.h"
#include "server/config.h"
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

// The three parts of building a signature, in the order a signing runs them. Each logs its
// failure where it happens and fails with the reason a client is told.

// The provider's identity and methods and the signing time, from the provider's base information
// for the seal, which is answered (its seal size places the stamps).
common::Result<protocol::OESBaseInfo> DescribeSigner(ofd::Signature& signature,
                                                     const SignatureInputs& inputs,
                                                     oes::SealOperations& operations);

// The references of every protected entry, digested by the provider (one after another, or by
// parallel workers as the configuration says). Advances `progress` by up to 20. Fails when no
// entry was digested.
common::Status DigestProtectedEntries(ofd::Signature& signature, const SignatureInputs& inputs,
                                      oes::SealOperations& operations, package::FileOp& file_op,
                                      const server::Config& config, std::atomic<int>& progress);

// The stamp annotations: one at the requested place of the listed page whose ID the request
// names, or a slice of the seal on every listed page, in the document's page order, each at the
// right edge of its own page and centred on its own height; and the seal's location.
common::Status PlaceStamps(ofd::Signature& signature, const SignatureInputs& inputs,
                           const protocol::OESBaseInfo& info, const ofd::DocumentModel& document);

}  // namespace qv::signing
