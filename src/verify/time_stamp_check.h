#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "verify/checks.h"
#include "verify/trust.h"

namespace qv::verify {

struct TimeStampVerdict {
  Check check;
  // The moment the authority vouches for, when the whole token held.
  std::optional<time_t> time;
  std::optional<CertificateReport> authority;
  std::vector<std::string> notes;
};

// Checks the time stamp `token` (a TimeStampToken or a TimeStampResp) over `stamped` (the bytes
// of a signature value): its imprint, the authority's signature (SM2 under the default identity,
// then the empty one; RSA or ECDSA with the digest it names), the certificate binding, and the
// authority's chain to the time-stamp anchors at the time it states, with the key usage for time
// stamps. The check is called `name`.
TimeStampVerdict CheckTimeStamp(std::string_view name, std::string_view token,
                                std::string_view stamped, const TrustMaterial& trust, time_t now);

}  // namespace qv::verify
