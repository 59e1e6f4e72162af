#include "verify/checks.h"

#include <algorithm>

#include "common/crypto/certificate.h"
#include "common/moments.h"

namespace qv::verify {

const char* OutcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::kPassed:
      return "passed";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kIndeterminate:
      break;
  }
  return "indeterminate";
}

Check Passed(std::string name, std::string detail) {
  return {std::move(name), Outcome::kPassed, "", std::move(detail), false};
}

Check Failed(std::string name, std::string reason, std::string detail) {
  return {std::move(name), Outcome::kFailed, std::move(reason), std::move(detail), false};
}

Check Indeterminate(std::string name, std::string reason, std::string detail) {
  return {std::move(name), Outcome::kIndeterminate, std::move(reason), std::move(detail), false};
}

const char* StatusText(Status status) {
  switch (status) {
    case Status::kTrusted:
      return "trusted";
    case Status::kIntact:
      return "intact";
    case Status::kInvalid:
      return "invalid";
    case Status::kIndeterminate:
      break;
  }
  return "indeterminate";
}

Status OverallStatus(const std::vector<Check>& checks) {
  auto any = [&checks](auto matches) { return std::any_of(checks.begin(), checks.end(), matches); };
  if (any([](const Check& check) { return check.result == Outcome::kFailed; }))
    return Status::kInvalid;
  if (any([](const Check& check) {
        return check.result == Outcome::kIndeterminate && !check.untrusted;
      })) {
    return Status::kIndeterminate;
  }
  auto isChain = [](const Check& check) {
    return check.name == kSignerChain || check.name == kSealMakerChain;
  };
  const bool chained =
      any(isChain) && std::all_of(checks.begin(), checks.end(), [&](const Check& c) {
        return !isChain(c) || c.result == Outcome::kPassed;
      });
  return chained ? Status::kTrusted : Status::kIntact;
}

std::optional<CertificateReport> ReportOf(std::string_view certificate_der, time_t now) {
  auto facts = crypto::ReadCertificate(certificate_der);
  if (!facts) return std::nullopt;
  const auto not_after = common::ParseAsn1Time(facts->not_after);
  return CertificateReport{facts->subject,
                           facts->issuer,
                           facts->serial,
                           facts->sm3,
                           facts->not_before,
                           facts->not_after,
                           not_after && *not_after < now};
}

}  // namespace qv::verify
