#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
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

// The number of the document folder that `name` lies in: the text between its first "Doc_" and
// its first "/", when that "/" comes after the "Doc_". Nothing when the name has no such part; an
// error when the text is no decimal integer.
std::optional<common::Result<int>> DocumentFolderNumber(std::string_view name);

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
// order; an entry that the provider cannot digest is left out. Answers how many references were
// added; fails when an entry does not read (a signature must not leave an entry of the package
// unprotected without saying so).
common::Result<size_t> digestProtectedFilesSync(const std::vector<std::string>& candidates,
                                                const Protection& protection,
                                                ofd::Signature& signature,
                                                oes::SealOperations& operations,
                                                const std::string& provider,
                                                package::FileOp& file_op, ProgressSpan progress);

// The same by parallel workers of `chunk` names each; one failure fails the whole step, and the
// other workers stop after the entry they are on. Every worker has ended when this returns.
common::Result<size_t> digestProtectedFilesAsync(
    const std::vector<std::string>& candidates, const Protection& protection,
    ofd::Signature& signature, oes::SealOperations& operations, const std::string& provider,
    package::FileOp& file_op, ProgressSpan progress, int chunk);

}  // namespace qv::signing
