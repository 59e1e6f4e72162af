#include "server/signing/protected_digests.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <future>
#include <thread>

#include "common/base64.h"
#include "common/thread_guard.h"

namespace qv::signing {

namespace {

// The document number of a name: the decimal text between its first "Doc_" and the first "/"
// after it.
std::optional<int> documentNumberOf(const std::string& name) {
  const size_t doc = name.find("Doc_");
  const size_t slash = name.find('/');
  if (doc == std::string::npos || slash == std::string::npos) return std::nullopt;
  int number = 0;
  const char* begin = name.data() + doc + 4;
  const char* end = name.data() + slash;
  auto [stop, error] = std::from_chars(begin, end, number);
  if (error != std::errc() || stop != end) return -1;  // not a number: no document of ours
  return number;
}

void publish(const ProgressSpan& progress, size_t done, size_t total) {
  const float share =
      static_cast<float>(done) / static_cast<float>(total) * static_cast<float>(progress.span);
  progress.progress = progress.start + static_cast<int>(share);
}

common::Result<ofd::Reference> digestEntry(const std::string& name, oes::SealOperations& operations,
                                           const std::string& provider, package::FileOp& file_op,
                                           bool log_failures) {
  auto content = file_op.ReadOfdFile(name);
  if (!content) {
    if (log_failures)
      spdlog::error("digest fileLoc({}) read file error({})", name, content.error().text);
    return std::unexpected(content.error());
  }
  auto digest = operations.Digest(*content, name, provider);
  if (!digest) {
    if (log_failures) spdlog::error("digest file error({}) fileLoc({})", digest.error().text, name);
    return std::unexpected(digest.error());
  }
  return ofd::Reference{"/" + name, common::Base64Encode(*digest)};
}

}  // namespace

bool IsProtected(const std::string& name, const Protection& protection) {
  if (name.find(protection.base_location) != std::string::npos) return false;
  if (name.find("SignedValue.dat") != std::string::npos) return false;
  if (name.find("Signs") != std::string::npos && name != protection.seal_path) return false;
  if (name.find("Signatures.xml") != std::string::npos) return false;
  const size_t doc = name.find("Doc_");
  const size_t slash = name.find('/');
  if (doc != std::string::npos && slash != std::string::npos && slash > doc) {
    if (documentNumberOf(name) != protection.document_number) return false;
  }
  return true;
}

bool digestProtectedFilesSync(const std::vector<std::string>& candidates,
                              const Protection& protection, ofd::Signature& signature,
                              oes::SealOperations& operations, const std::string& provider,
                              package::FileOp& file_op, ProgressSpan progress) {
  bool digested = false;
  for (size_t k = 0; k < candidates.size(); ++k) {
    const std::string& name = candidates[k];
    if (!IsProtected(name, protection)) continue;
    auto reference = digestEntry(name, operations, provider, file_op, false);
    if (!reference) continue;
    signature.ReferenceList.push_back(std::move(*reference));
    digested = true;
    publish(progress, k + 1, candidates.size());
  }
  return digested;
}

bool digestProtectedFilesAsync(const std::vector<std::string>& candidates,
                               const Protection& protection, ofd::Signature& signature,
                               oes::SealOperations& operations, const std::string& provider,
                               package::FileOp& file_op, ProgressSpan progress, int chunk) {
  std::vector<std::string> names;
  for (const std::string& name : candidates) {
    if (IsProtected(name, protection)) names.push_back(name);
  }
  struct DigestResult {
    std::vector<ofd::Reference> Reference;
    bool Result = false;
  };
  const size_t size = static_cast<size_t>(std::max(chunk, 1));
  // One worker per chunk, each with a one-slot result (its future).
  std::vector<std::future<DigestResult>> results;
  std::vector<std::jthread> workers;
  for (size_t first = 0; first < names.size(); first += size) {
    std::promise<DigestResult> promise;
    results.push_back(promise.get_future());
    const size_t end = std::min(first + size, names.size());
    workers.emplace_back([&, first, end, promise = std::move(promise)]() mutable {
      DigestResult result;
      // A raised failure fails the worker's chunk, as a failed digest does.
      result.Result = common::RunGuarded("digest worker",
                                         [&] {
                                           for (size_t i = first; i < end; ++i) {
                                             auto reference = digestEntry(names[i], operations,
                                                                          provider, file_op, true);
                                             if (!reference) {
                                               result.Result = false;
                                               return;
                                             }
                                             result.Reference.push_back(std::move(*reference));
                                           }
                                           result.Result = true;
                                         }) &&
                      result.Result;
      promise.set_value(std::move(result));
    });
  }
  size_t taken = 0;
  for (auto& future : results) {
    DigestResult result = future.get();
    if (!result.Result) return false;  // the other workers finish on their own
    taken += result.Reference.size();
    for (auto& reference : result.Reference)
      signature.ReferenceList.push_back(std::move(reference));
    publish(progress, taken, candidates.size());
  }
  return !names.empty();
}

}  // namespace qv::signing
