#pragma once

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seal/ses.h"
#include "verify/checks.h"
#include "verify/trust.h"

// The checks of a signed value that need nothing of the document around it: the signer and the
// seal maker, their certificates at the moments that matter and their chains, the seal's own
// rules, and the time stamps.
namespace qv::verify {

struct Context {
  const TrustMaterial& trust;
  time_t now = 0;  // for "expired now", which is information only
};

struct ValueVerdict {
  std::vector<Check> checks;
  // The moment the checks took as the signing time: a verified time stamp's, else the one the
  // value claims; nothing when neither can be read.
  std::optional<time_t> signing_time;
  std::string time_source = "claimed";  // or "timestamp"
  std::optional<CertificateReport> signer, seal_maker, timestamp_authority;
  std::vector<std::string> notes;  // what holds only in part, or was not checked
  std::optional<seal::SealFacts> seal;
};

// The signer's certificate at `signing_time` ("signer-certificate-validity") and its chain to
// the signer anchors ("signer-chain"), with `carried` to build the path; fills `verdict.signer`.
void CheckSigner(std::string_view certificate, std::span<const std::string> carried,
                 const Context& context, ValueVerdict& verdict);

// An SES_Signature of version 1, 4 or 5: the signer's signature over TBS_Sign, the seal (its
// header, its version against the signature's, its maker's signature, extensions, validity and
// its list of signers), the algorithms against the keys, the time stamps, the signer's and the
// seal maker's certificates and chains. The signing time is the verified time stamp's, else
// the one TBS_Sign claims.
ValueVerdict CheckSesSignature(const seal::Signature& signature, const Context& context);

}  // namespace qv::verify
