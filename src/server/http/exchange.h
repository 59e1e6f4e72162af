#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/pieces.h"
#include "server/http/envelope.h"
#include "server/http/form.h"
#include "server/http/types.h"

namespace qv::server {
struct Config;
}
namespace qv::oes {
class InvocationTable;
class OesInvoker;
}  // namespace qv::oes
namespace qv::package {
class DocumentAccess;
}
namespace qv::verify {
struct TrustMaterial;
}
namespace qv::audit {
class AuditTrail;
}

namespace qv::http {

class SessionManager;

// What the routes reach beyond their request. Everything here outlives the HTTP server.
struct Services {
  const server::Config& config;
  const oes::InvocationTable& providers;
  SessionManager& sessions;
  const oes::OesInvoker& invoker;
  const package::DocumentAccess& documents;
  const verify::TrustMaterial& trust;  // what the signature report trusts
  audit::AuditTrail& audit;            // the record of every signing
};

// Runs `body`; a failure it raises is stopped there, after the body's own clean-up has run, and
// handed to `on_fault` with its text. The guard of every route.
template <typename Body, typename OnFault>
void Try(Body&& body, OnFault&& on_fault) {
  try {
    body();
  } catch (const std::exception& fault) {
    on_fault(std::string_view(fault.what()));
  } catch (...) {
    on_fault(std::string_view("unknown failure"));
  }
}

// One request as a route sees it after the method check: the request, its envelope, its form and
// the argument steps that every route shares, each logging the route's message on failure.
// Confined to the request's task.
class Exchange {
 public:
  Exchange(const Request& request, const Services& services);

  const Request& request() const { return request_; }
  const Services& services() const { return services_; }
  QVResponse& envelope() { return envelope_; }
  const QVResponse& envelope() const { return envelope_; }
  std::chrono::steady_clock::time_point start() const { return start_; }
  const std::vector<std::pair<std::string, std::string>>& extra_headers() const {
    return extra_headers_;
  }
  void AddHeader(std::string name, std::string value);

  // Parses the request's form; logs "parse request form error(%v)" and answers false on failure.
  bool ParseForm();

  // True when argument `name` is present and not empty; otherwise logs `missing_message`.
  bool Require(std::string_view name, std::string_view missing_message) const;
  bool Has(std::string_view name) const { return form_.Has(name); }

  // Base64 decoding of argument `name`; logs "base64 decode argument 'x' error(%v)" on failure.
  std::optional<std::string> Base64Argument(std::string_view name) const;

  // Deciphers the decoded bytes of argument `name`; logs "aes ecb decrypt argument 'x' error(%v)"
  // on failure. A cipher text of the wrong length raises a Fault.
  std::optional<std::string> DecipherArgument(std::string_view name, std::string_view cipher) const;

  // Both steps for one argument.
  std::optional<std::string> DecodeArgument(std::string_view name) const;

  // Both steps for several arguments: every Base64 decoding in the order given, then every
  // decipherment in that order; the first failure logs its message and ends the steps.
  std::optional<std::vector<std::string>> DecodeArguments(
      std::initializer_list<std::string_view> names) const;

  // Enciphers `plain` with the configured key.
  common::Result<std::string> Encipher(std::string_view plain) const;

  // Sets the envelope to the length of the plain result and the Base64 of its cipher text.
  void SetResult(size_t plain_length, std::string_view cipher);

  // Enciphers `plain` into the envelope; on failure logs `failure_format` ("... error({})") with
  // the error and leaves the envelope as it is.
  bool AnswerEnciphered(std::string_view plain, std::string_view failure_format);
  // The same for a large result given in pieces: it is enciphered and encoded while the answer is
  // sent, so that neither it nor its envelope exists whole. The envelope's length is set now.
  void AnswerEncipheredPieces(common::PieceSource plain);
  const std::optional<common::PieceSource>& streamed_result() const { return streamed_result_; }
  // The configured argument key, for the answer's cipher.
  const std::string& key() const;

  // Tells the client why its request was refused, beside the envelope: the answer carries
  // `reason` enciphered and Base64-encoded, as arguments travel, in the header X-QV-Reason.
  void TellReason(std::string reason) { reason_ = std::move(reason); }
  // Logs `format` ("... error({})") with `reason` at error level and tells the client `reason`.
  void Refuse(std::string_view format, std::string reason);
  const std::string& reason() const { return reason_; }

  // Keeps `object` until the answer has been sent: letting it go takes a while (a replaced
  // package's blocks are freed when the last hold on it ends) and need not delay the answer.
  void ReleaseAfterAnswer(std::shared_ptr<const void> object) {
    if (object) released_after_answer_.push_back(std::move(object));
  }

 private:
  const Request& request_;
  const Services& services_;
  const std::chrono::steady_clock::time_point start_;
  QVResponse envelope_;
  std::optional<common::PieceSource> streamed_result_;
  Form form_;
  std::vector<std::pair<std::string, std::string>> extra_headers_;
  std::string reason_;
  std::vector<std::shared_ptr<const void>> released_after_answer_;
};

// The header that carries the reason of a refusal.
inline constexpr char kReasonHeader[] = "X-QV-Reason";

// Logs `format` (an fmt format with one "{}") at error level with `value`.
void LogError(std::string_view format, std::string_view value);

}  // namespace qv::http
