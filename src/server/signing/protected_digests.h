#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "ofd/ofd_records.h"
#include "server/oes/seal_operations.h"
#include "server/package/file_op.h"

namespace qv::signing {

// What decides the protected entries of a new signature.
struct Protection {
  std::string base_location;  // the new entry's BaseLoc, e.g. Sign_0/Signature.xml
  std::string seal_path;      // Doc_N/Signs/Sign_M/Seal.esl
  int document_number = 0;
};

// Whether `name` is protected: not the new signature's own files, no signature part of any
// signature but the new seal, no signature list, nothing of another document. A name whose first
// "/" comes before its first "Doc_" (such as Res/Doc_1.png) lies outside any document folder and is
// protected.
bool IsProtected(const std::string& name, const Protection& protection);

// The progress a digest step publishes: `start` plus its share of `span`.
struct ProgressSpan {
  std::atomic<int>& progress;
  int start;
  int span;
};

// Digests the protected candidates one after another and appends their references, in candidate
// order; an entry that cannot be read or digested is left out. True when any was digested.
bool digestProtectedFilesSync(const std::vector<std::string>& candidates,
                              const Protection& protection, ofd::Signature& signature,
                              oes::SealOperations& operations, const std::string& provider,
                              package::FileOp& file_op, ProgressSpan progress);

// The same by parallel workers of `chunk` names each; one failure fails the whole step. True when
// every protected candidate was digested, and there was one.
bool digestProtectedFilesAsync(const std::vector<std::string>& candidates,
                               const Protection& protection, ofd::Signature& signature,
                               oes::SealOperations& operations, const std::string& provider,
                               package::FileOp& file_op, ProgressSpan progress, int chunk);

}  // namespace qv::signing
