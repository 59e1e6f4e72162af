/*
 * Picks the package entries a new signature must protect and digests each one through the seal
 * provider, turning it into a reference of "/" plus the entry name and the Base64 digest.
 * DocumentFolderNumber and IsProtected decide which names qualify. digestEntry does the read and
 * the digest for one name. The sync and async variants append the references to the signature and
 * move the shared progress counter forward. The sync variant skips entries the provider cannot
 * digest. The async variant fails on any error.
 */
#include "server/signing/protected_digests.h"

#include <spdlog/spdlog.h>

#include <future>
#include <thread>

#include "common/base64.h"
#include "common/decimal.h"
#include "common/thread_guard.h"

namespace qv::signing {

namespace {

// Scales `done` of `total` into `span` and adds `start`. For example, start 40, span 20, done 3 of
// 12 gives 40 + 5 = 45. Every caller passes a non-zero total.
void publish(const ProgressSpan& progress, size_t done, size_t total) {
  const float share =
      static_cast<float>(done) / static_cast<float>(total) * static_cast<float>(progress.span);
  progress.progress = progress.start + static_cast<int>(share);
}

// Why one entry has no reference: it does not read, or the provider could not digest it.
struct EntryFailure {
  // True when the read failed, false when the provider's digest failed. The sync variant treats
  // the two cases differently.
  bool unreadable;
  common::Error error;
};

// Digest failures are logged only when `log_failures` is set. Read failures are always logged.
std::expected<ofd::Reference, EntryFailure> digestEntry(const std::string& name,
                                                        oes::SealOperations& operations,
                                                        const std::string& provider,
                                                        package::FileOp& file_op,
                                                        bool log_failures) {
  auto content = file_op.ReadShared(name);
  if (!content) {
    spdlog::error("digest fileLoc({}) read file error({})", name, content.error().text);
    return std::unexpected(EntryFailure{true, content.error()});
  }
  auto digest = operations.Digest(**content, name, provider);
  if (!digest) {
    if (log_failures) spdlog::error("digest file error({}) fileLoc({})", digest.error().text, name);
    return std::unexpected(EntryFailure{false, digest.error()});
  }
  return ofd::Reference{"/" + name, common::Base64Encode(*digest)};
}

}  // namespace

std::optional<common::Result<int>> DocumentFolderNumber(std::string_view name) {
  // Uses the first "Doc_" and the first "/" in the name. For example, "Doc_0/Document.xml" gives
  // doc 0 and slash 5, so "0" is parsed. "Res/Doc_1.png" has its slash at 3, before "Doc_" at 4,
  // so it gives nothing.
  const size_t doc = name.find("Doc_");
  const size_t slash = name.find('/');
  if (doc == std::string_view::npos || slash == std::string_view::npos || slash < doc) {
    return std::nullopt;
  }
  return common::ParseDecimal(name.substr(doc + 4, slash - doc - 4));
}

bool IsProtected(const std::string& name, const Protection& protection) {
  // The rules are checked in order, and the first match excludes the name. The new signature's own
  // description and signed value are never protected. The new seal is the only entry under "Signs"
  // that can be.
  if (name.find(protection.base_location) != std::string::npos) return false;
  if (name.find("SignedValue.dat") != std::string::npos) return false;
  if (name.find("Signs") != std::string::npos && name != protection.seal_path) return false;
  if (name.find("Signatures.xml") != std::string::npos) return false;
  // Entries of another document, or of a folder "Doc_" with no number, are not this one's.
  if (auto number = DocumentFolderNumber(name)) {
    // `*number` is true only when the folder number parsed. `**number` is that number.
    return *number && **number == protection.document_number;
  }
  return true;
}

common::Result<size_t> digestProtectedFilesSync(const std::vector<std::string>& candidates,
                                                const Protection& protection,
                                                ofd::Signature& signature,
                                                oes::SealOperations& operations,
                                                const std::string& provider,
                                                package::FileOp& file_op, ProgressSpan progress) {
  size_t digested = 0;
  // Progress is counted over all candidates, skipped ones included, so the last protected
  // candidate publishes start + span only when it is also the last candidate.
  for (size_t k = 0; k < candidates.size(); ++k) {
    const std::string& name = candidates[k];
    if (!IsProtected(name, protection)) continue;
    auto reference = digestEntry(name, operations, provider, file_op, false);
    if (!reference && reference.error().unreadable) {
      return std::unexpected(reference.error().error);
    }
    // An entry the provider cannot digest is dropped without a log line, because digestEntry was
    // called with log_failures false.
    if (!reference) continue;
    signature.ReferenceList.push_back(std::move(*reference));
    ++digested;
    publish(progress, k + 1, candidates.size());
  }
  return digested;
}

common::Result<size_t> digestProtectedFilesAsync(
    const std::vector<std::string>& candidates, const Protection& protection,
    ofd::Signature& signature, oes::SealOperations& operations, const std::string& provider,
    package::FileOp& file_op, ProgressSpan progress, int chunk) {
  std::vector<std::string> names;
  for (const std::string& name : candidates) {
    if (IsProtected(name, protection)) names.push_back(name);
  }
  struct DigestResult {
    std::vector<ofd::Reference> references;
    std::optional<common::Error> failure;
  };
  // A chunk of 0 or less becomes 1. For example, 10 names in chunks of 4 give workers over [0,4),
  // [4,8) and [8,10).
  const size_t size = static_cast<size_t>(std::max(chunk, 1));
  // Set by the first worker that fails; the others stop after the entry they are on.
  std::atomic<bool> failed = false;
  // One worker per chunk, each with a one-slot result (its future).
  std::vector<std::future<DigestResult>> results;
  std::vector<std::jthread> workers;
  for (size_t first = 0; first < names.size(); first += size) {
    std::promise<DigestResult> promise;
    results.push_back(promise.get_future());
    const size_t end = std::min(first + size, names.size());
    // `first`, `end` and the promise are captured by value. Everything else, including `failed`
    // and `names`, is captured by reference, which holds because the futures are all waited on
    // below.
    workers.emplace_back([&, first, end, promise = std::move(promise)]() mutable {
      DigestResult result;
      // A raised failure fails the worker's chunk, as a failed digest does.
      const bool ran = common::RunGuarded("digest worker", [&] {
        // A worker stops before its next entry once any worker has raised `failed`. Its partial
        // references are then discarded by the collecting loop.
        for (size_t i = first; i < end && !failed; ++i) {
          auto reference = digestEntry(names[i], operations, provider, file_op, true);
          if (!reference) {
            result.failure = reference.error().error;
            failed = true;
            return;
          }
          result.references.push_back(std::move(*reference));
        }
      });
      if (!ran) {
        result.failure = common::Error{"a digest worker failed"};
        failed = true;
      }
      promise.set_value(std::move(result));
    });
  }
  // Every result is taken: the workers use this frame's names, and the step ends after them.
  std::optional<common::Error> failure;
  size_t taken = 0;
  // Futures are read in chunk order, so the references keep the order of `names`. Once a failure
  // is seen, later results are still waited for but no longer appended.
  for (auto& future : results) {
    DigestResult result = future.get();
    if (result.failure && !failure) failure = std::move(result.failure);
    if (failure) continue;
    taken += result.references.size();
    for (auto& reference : result.references)
      signature.ReferenceList.push_back(std::move(reference));
    // Progress is published after each chunk, over the count of all candidates.
    publish(progress, taken, candidates.size());
  }
  if (failure) return std::unexpected(*failure);
  return taken;
}

}  // namespace qv::signing
