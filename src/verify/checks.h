#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a signature report says: each check with its result and reason, and one overall status.
namespace qv::verify {

enum class Outcome { kPassed, kFailed, kIndeterminate };
const char* OutcomeText(Outcome outcome);  // "passed", "failed", "indeterminate"

struct Check {
  std::string name;  // "references", "signer-chain", ...
  Outcome result = Outcome::kIndeterminate;
  std::string reason;  // a short code; empty when passed
  std::string detail;  // what a reader is told
  // Indeterminate only because a chain reaches no trust anchor: the signature may be intact
  // without being trusted.
  bool untrusted = false;
};

Check Passed(std::string name, std::string detail = {});
Check Failed(std::string name, std::string reason, std::string detail);
Check Indeterminate(std::string name, std::string reason, std::string detail);

enum class Status {
  kTrusted,        // every check passed, among them the chains to configured anchors
  kIntact,         // the bytes and signatures hold; no chain reaches an anchor
  kInvalid,        // a check failed
  kIndeterminate,  // something needed could not be checked
};
const char* StatusText(Status status);  // "trusted", "intact", "invalid", "indeterminate"

// Invalid when a check failed; indeterminate when one could not be made (other than a chain
// that reaches no anchor); trusted when the chains were checked and passed; else intact.
Status OverallStatus(const std::vector<Check>& checks);

// The chain checks, which alone can make a signature trusted.
inline constexpr std::string_view kSignerChain = "signer-chain";
inline constexpr std::string_view kSealMakerChain = "seal-maker-chain";

// What the report says of a certificate.
struct CertificateReport {
  std::string subject, issuer, serial, sm3;
  std::string not_before, not_after;  // YYYYMMDDhhmmssZ
  bool expired_now = false;
};
// Nothing when the certificate cannot be read.
std::optional<CertificateReport> ReportOf(std::string_view certificate_der, time_t now);

}  // namespace qv::verify
