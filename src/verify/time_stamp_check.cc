#include "verify/time_stamp_check.h"

#include "common/crypto/certificate.h"
#include "common/crypto/chain.h"
#include "common/crypto/digest.h"
#include "common/crypto/sm2.h"
#include "common/moments.h"
#include "seal/signed_data.h"
#include "seal/time_stamp.h"

namespace qv::verify {

namespace {

// Content types a token's TSTInfo is found under: its own, and the plain data of PKCS#7 and of
// the SM2 message syntax that some authorities write.
bool isTstInfoType(std::string_view type) {
  return type == seal::kTstInfoOid || type == "1.2.840.113549.1.7.1" ||
         type == "1.2.156.10197.6.1.4.2.1";
}

// The authority's certificate: the one the signer identifier names, among those the token
// carries, then among the configured ones.
std::optional<std::string> authorityCertificate(const seal::SignedData& signed_data,
                                                const TrustMaterial& trust) {
  auto names = [&signed_data](const std::string& certificate) {
    if (signed_data.signer_identifier.starts_with('\x80')) {
      auto facts = crypto::ReadCertificate(certificate);
      return facts && !facts->subject_key_id.empty() &&
             signed_data.signer_identifier.ends_with(facts->subject_key_id);
    }
    auto issuer_serial = seal::IssuerAndSerialOf(certificate);
    return issuer_serial && *issuer_serial == signed_data.signer_identifier;
  };
  for (const auto* pool :
       {&signed_data.certificates, &trust.timestamp_anchors, &trust.intermediates}) {
    for (const auto& certificate : *pool) {
      if (names(certificate)) return certificate;
    }
  }
  return std::nullopt;
}

// Whether the token's certificate binding names `certificate`; the first ESSCertID is the
// signer's.
Check checkBinding(std::string_view name, const seal::TimeStampToken& token,
                   const std::string& certificate) {
  if (token.signing_certificates.empty()) {
    return Indeterminate(std::string(name), "time-stamp-binding-missing",
                         "the time stamp does not name its authority's certificate "
                         "(no signingCertificate attribute)");
  }
  const seal::EssCertificateId& id = token.signing_certificates.front();
  auto digest = crypto::DigestByMethod(id.hash_algorithm, certificate);
  if (!digest) {
    return Indeterminate(
        std::string(name), "unknown-digest-algorithm",
        "the time stamp binds its certificate with an unknown digest " + id.hash_algorithm);
  }
  auto issuer_serial = seal::IssuerAndSerialOf(certificate);
  const bool serial_matches = !id.serial || (issuer_serial && issuer_serial->ends_with(*id.serial));
  if (*digest != id.hash || !serial_matches) {
    return Failed(std::string(name), "time-stamp-binding",
                  "the time stamp's certificate binding names another certificate");
  }
  return Passed(std::string(name));
}

}  // namespace

TimeStampVerdict CheckTimeStamp(std::string_view name, std::string_view token_der,
                                std::string_view stamped, const TrustMaterial& trust, time_t now) {
  TimeStampVerdict verdict;
  const std::string check_name(name);
  auto token = seal::ReadTimeStampToken(token_der);
  if (!token) {
    verdict.check = Indeterminate(check_name, "time-stamp-unreadable",
                                  "the time stamp cannot be read: " + token.error().text);
    return verdict;
  }
  const seal::SignedData& signed_data = token->signed_data;
  if (!isTstInfoType(signed_data.content_type)) {
    verdict.check = Indeterminate(
        check_name, "time-stamp-unreadable",
        "the time stamp holds content of type " + signed_data.content_type + ", not a TSTInfo");
    return verdict;
  }
  auto imprint = crypto::DigestByMethod(token->imprint_algorithm, stamped);
  if (!imprint) {
    verdict.check = Indeterminate(
        check_name, "unknown-digest-algorithm",
        "the time stamp's imprint is made with an unknown digest " + token->imprint_algorithm);
    return verdict;
  }
  if (*imprint != token->imprint) {
    verdict.check = Failed(check_name, "time-stamp-imprint",
                           "the time stamp is over other bytes than the signature value");
    return verdict;
  }
  auto certificate = authorityCertificate(signed_data, trust);
  if (!certificate) {
    verdict.check = Indeterminate(check_name, "time-stamp-authority-unknown",
                                  "the time stamp's authority certificate is neither in the "
                                  "token nor configured");
    return verdict;
  }
  verdict.authority = ReportOf(*certificate, now);
  std::string signed_bytes = token->tst_info;
  if (signed_data.signed_attributes) {
    auto digest = crypto::DigestByMethod(signed_data.digest_algorithm, token->tst_info);
    if (!digest || !signed_data.message_digest || *digest != *signed_data.message_digest) {
      verdict.check = Failed(check_name, "time-stamp-digest",
                             "the time stamp's signed digest does not match its TSTInfo");
      return verdict;
    }
    signed_bytes = *signed_data.signed_attributes;
  }
  // SM2 authorities sign under the default identity; some under the empty one.
  if (auto verified =
          crypto::VerifyWithCertificate(*certificate, signed_data.digest_algorithm, signed_bytes,
                                        signed_data.signature, {crypto::kSm2DefaultId, ""});
      !verified) {
    verdict.check =
        Failed(check_name, "time-stamp-signature",
               "the time-stamp authority's signature does not verify: " + verified.error().text);
    return verdict;
  }
  verdict.check = checkBinding(name, *token, *certificate);
  if (verdict.check.result != Outcome::kPassed) return verdict;
  const auto gen_time = common::ParseAsn1Time(token->gen_time);
  if (!gen_time) {
    verdict.check = Indeterminate(check_name, "time-stamp-unreadable",
                                  "the time stamp's time " + token->gen_time + " cannot be read");
    return verdict;
  }
  std::vector<std::string> intermediates = trust.intermediates;
  intermediates.insert(intermediates.end(), signed_data.certificates.begin(),
                       signed_data.certificates.end());
  const crypto::ChainOutcome chain =
      crypto::VerifyChain({.leaf = *certificate,
                           .anchors = trust.timestamp_anchors,
                           .intermediates = intermediates,
                           .revocation_lists = trust.revocation_lists,
                           .at = *gen_time,
                           .revoked_before = *gen_time,
                           .use = crypto::LeafUse::kTimeStamping});
  verdict.notes = chain.notes;
  switch (chain.verdict) {
    case crypto::ChainVerdict::kTrusted:
      verdict.check = Passed(check_name, "time stamped " + common::GeneralizedTimeText(*gen_time));
      verdict.time = gen_time;
      break;
    case crypto::ChainVerdict::kFailed:
      verdict.check = Failed(check_name, "time-stamp-" + chain.reason,
                             "the time-stamp authority's chain: " + chain.detail);
      break;
    case crypto::ChainVerdict::kUntrusted:
      verdict.check =
          Indeterminate(check_name, "time-stamp-untrusted",
                        "the time-stamp authority is not trusted here: " + chain.detail);
      // With no time-stamp anchors at all nothing is trusted, and the signature is at best
      // intact; an authority outside anchors that are configured leaves it undetermined.
      verdict.check.untrusted = trust.timestamp_anchors.empty();
      break;
    case crypto::ChainVerdict::kUnknown:
      verdict.check = Indeterminate(check_name, "time-stamp-" + chain.reason,
                                    "the time-stamp authority's chain: " + chain.detail);
      break;
  }
  return verdict;
}

}  // namespace qv::verify
