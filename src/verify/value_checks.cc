/*
 * Checks one SES signature value on its own terms and records each outcome as a named Check in a
 * ValueVerdict, with side notes for what holds only in part. CheckSesSignature drives the run in a
 * fixed order: the signer's signature, the seal's form and its maker's signature, and the
 * algorithms against the keys. Then come the time stamps that settle the signing time and the
 * seal's making time, and only after them the checks that depend on those moments. CheckSigner and
 * the seal maker's block each pair a validity check at a moment with a chain from
 * crypto::VerifyChain, which chainCheck turns into a Check. Notes from chains and stamps go into
 * the verdict's shared list in the order the checks run.
 */
#include "verify/value_checks.h"

#include <algorithm>
#include <cctype>

#include "common/crypto/certificate.h"
#include "common/crypto/chain.h"
#include "common/crypto/digest.h"
#include "common/moments.h"
#include "seal/der.h"
#include "verify/time_stamp_check.h"

namespace qv::verify {

namespace {

// One day in seconds. It is the slack allowed where a date is written by the day rather than to
// the second.
constexpr time_t kDay = 24 * 3600;

std::string timeText(time_t moment) { return common::GeneralizedTimeText(moment); }

// Maps a chain outcome onto a Check. A trusted chain passes, a failed one fails, and an untrusted
// one is indeterminate and flagged untrusted; kUnknown or any other verdict falls to a plain
// indeterminate. The detail is prefixed with `whose`, so the report says whose chain broke.
Check chainCheck(std::string_view name, const crypto::ChainOutcome& outcome,
                 std::string_view whose) {
  const std::string detail = std::string(whose) + ": " + outcome.detail;
  switch (outcome.verdict) {
    case crypto::ChainVerdict::kTrusted:
      return Passed(std::string(name), std::string(whose) + " chains to a configured anchor");
    case crypto::ChainVerdict::kFailed:
      return Failed(std::string(name), outcome.reason, detail);
    case crypto::ChainVerdict::kUntrusted: {
      Check check = Indeterminate(std::string(name), outcome.reason, detail);
      check.untrusted = true;
      return check;
    }
    case crypto::ChainVerdict::kUnknown:
      break;
  }
  return Indeterminate(std::string(name), outcome.reason, detail);
}

// Whether `certificate` was valid at `moment`, which the report calls `moment_name`. A moment up
// to `slack` before the certificate's start is taken as within it, with a note.
Check validityAt(std::string_view name, std::string_view certificate, std::optional<time_t> moment,
                 std::string_view moment_name, std::string_view whose, time_t slack,
                 std::vector<std::string>& notes) {
  auto facts = crypto::ReadCertificate(certificate);
  // An unreadable certificate is reported before the moment is looked at, so it wins over an
  // unknown signing time.
  if (!facts) {
    return Indeterminate(std::string(name), "unreadable-certificate",
                         std::string(whose) + " cannot be read: " + facts.error().text);
  }
  if (!moment) {
    return Indeterminate(std::string(name), "no-signing-time",
                         "the " + std::string(moment_name) + " is unknown");
  }
  // A bound that cannot be parsed is skipped rather than failed, so a certificate with neither
  // bound readable passes.
  const auto not_before = common::ParseAsn1Time(facts->not_before);
  const auto not_after = common::ParseAsn1Time(facts->not_after);
  const std::string at = " at the " + std::string(moment_name) + " (" + timeText(*moment) + ")";
  // Example with a slack of one day: a moment 10 hours before not_before only adds a note and goes
  // on to the expiry test, while 30 hours before fails as not-yet-valid. With a slack of 0, any
  // moment before not_before fails.
  if (not_before && *moment < *not_before) {
    if (*moment + slack < *not_before) {
      return Failed(
          std::string(name), "not-yet-valid",
          std::string(whose) + " was not yet valid" + at + ": valid from " + facts->not_before);
    }
    notes.push_back(std::string(whose) + " became valid " + facts->not_before + ", on the day" +
                    at);
  }
  // There is no slack at the end: a moment even one second past not_after fails.
  if (not_after && *moment > *not_after) {
    return Failed(std::string(name), "expired",
                  std::string(whose) + " had expired" + at + ": valid until " + facts->not_after);
  }
  return Passed(std::string(name), std::string(whose) + " was valid" + at);
}

// The digest method a seal's certificate digest names, of those the seal format allows.
std::optional<std::string> certificateDigestMethod(std::string_view named) {
  // Hyphens, underscores and spaces are dropped and letters lowered before comparing, so
  // "SHA-256", "sha_256" and "SHA256" all give "SHA256".
  std::string name;
  for (char c : named) {
    if (c != '-' && c != '_' && c != ' ')
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (name == "sm3" || name == seal::kSm3) return "SM3";
  if (name == "sha256" || name == "2.16.840.1.101.3.4.2.1") return "SHA256";
  if (name == "sha1" || name == "1.3.14.3.2.26") return "SHA1";
  // A name matched neither by its text nor by its OID yields nothing. authorisation treats that as
  // an unknown digest, not a mismatch.
  return std::nullopt;
}

Check authorisation(const seal::SealFacts& facts, std::string_view signer) {
  const std::string name = "authorisation";
  // A seal whose properties could not be parsed gives no verdict on its signers at all.
  if (!facts.property_problem.empty()) {
    return Indeterminate(name, "seal-unreadable",
                         "the seal's list of signers cannot be read: " + facts.property_problem);
  }
  // A cert_list_type of 1 means the seal carries whole certificates, compared byte for byte with
  // the signer's. Any other value goes to the digest list below.
  if (facts.cert_list_type == 1) {
    if (std::find(facts.certs.begin(), facts.certs.end(), signer) != facts.certs.end())
      return Passed(name, "the signer's certificate is one of the seal's");
    return Failed(name, "signer-not-in-seal",
                  "the signer's certificate is not one of the seal's " +
                      std::to_string(facts.certs.size()) + " certificates");
  }
  // Holds the last unrecognised digest algorithm seen. It matters only when no recognised digest
  // matched.
  std::string unknown;
  for (const auto& entry : facts.cert_digests) {
    const auto method = certificateDigestMethod(entry.algorithm);
    if (!method) {
      unknown = entry.algorithm;
      continue;
    }
    auto digest = crypto::DigestByMethod(*method, signer);
    // A digest that cannot be computed is passed over like a non-matching one, and the first match
    // ends the search.
    if (digest && *digest == entry.digest)
      return Passed(name, "the seal lists the signer's certificate by its " + *method + " digest");
  }
  // The result is indeterminate rather than failed, since the signer may be the one listed under
  // the digest that could not be computed. With an empty digest list the result is a failure
  // naming 0 digests.
  if (!unknown.empty()) {
    return Indeterminate(name, "unknown-digest-algorithm",
                         "the seal lists certificates by a digest not known here: " + unknown);
  }
  return Failed(name, "signer-not-in-seal",
                "the signer's certificate matches none of the seal's " +
                    std::to_string(facts.cert_digests.size()) + " certificate digests");
}

// createDate <= validStart <= signing time <= validEnd. A seal made later on the day its
// validity begins is taken as valid from that day: validity dates are written by the day, often
// at midnight of another time zone, and the making time to the second.
Check sealValidity(const seal::SealFacts& facts, std::optional<time_t> signing_time,
                   std::vector<std::string>& notes) {
  const std::string name = "seal-validity";
  if (!facts.property_problem.empty()) {
    return Indeterminate(name, "seal-unreadable",
                         "the seal's dates cannot be read: " + facts.property_problem);
  }
  // All three dates must parse; a single unreadable date makes the whole check indeterminate.
  const auto made = common::ParseAsn1Time(facts.create_date);
  const auto start = common::ParseAsn1Time(facts.valid_start);
  const auto end = common::ParseAsn1Time(facts.valid_end);
  if (!made || !start || !end) {
    return Indeterminate(name, "seal-unreadable",
                         "the seal's dates " + facts.create_date + ", " + facts.valid_start + ", " +
                             facts.valid_end + " cannot be read");
  }
  // The order is enforced with a day's slack on the making date only. A seal valid from 00:00 and
  // made at 15:00 that day passes with a note, while one made 25 hours after its start fails as
  // out of order.
  if (*start > *end || *made > *start + kDay) {
    return Failed(name, "seal-dates-out-of-order",
                  "the seal was made " + timeText(*made) + " and is valid from " +
                      timeText(*start) + " to " + timeText(*end));
  }
  if (*made > *start) {
    notes.push_back("the seal was made " + timeText(*made) + ", on the day its validity began (" +
                    timeText(*start) + ")");
  }
  // The date order above is checked even without a signing time; only the window test needs one.
  if (!signing_time) {
    return Indeterminate(name, "no-signing-time",
                         "the signing time is unknown: the seal's validity was not checked");
  }
  const std::string window = timeText(*start) + " to " + timeText(*end);
  // Both ends of the window are inclusive: a signing time equal to the start or to the end passes.
  if (*signing_time < *start) {
    return Failed(name, "seal-not-yet-valid",
                  "the seal was used " + timeText(*signing_time) +
                      ", before its validity began: valid " + window);
  }
  if (*signing_time > *end) {
    return Failed(name, "seal-expired",
                  "the seal was used " + timeText(*signing_time) +
                      ", after its validity ended: valid " + window);
  }
  return Passed(name, "used within its validity, " + window);
}

Check makerSignature(const seal::SealFacts& facts) {
  const std::string name = "seal-maker-signature";
  // An unreadable maker certificate ends the check before any verification is tried.
  if (!crypto::ReadCertificate(facts.maker_cert)) {
    return Indeterminate(name, "unreadable-certificate",
                         "the seal maker's certificate cannot be read");
  }
  std::string failure;
  // Each signed form is tried in turn and the first that verifies passes. If none does, the first
  // failure's text is reported.
  for (const auto& form : facts.signed_forms) {
    auto verified = crypto::VerifyWithCertificate(facts.maker_cert, facts.algorithm, form,
                                                  seal::der::Sm2Signature(facts.signature));
    if (verified) return Passed(name);
    if (failure.empty()) failure = verified.error().text;
  }
  return Failed(name, "signature-mismatch",
                "the seal maker's signature does not verify: " + failure);
}

// The seal's header, its version against the signature's, and its extensions.
void checkSealForm(const seal::SealFacts& facts, const seal::Signature& signature,
                   ValueVerdict& verdict) {
  // The header must be exactly "ES". These two checks are always pushed; the extensions check is
  // pushed only when the seal has extensions.
  verdict.checks.push_back(
      facts.header_id == "ES"
          ? Passed("seal-header")
          : Failed("seal-header", "not-an-electronic-seal",
                   "the seal's header says \"" + facts.header_id + "\", not \"ES\""));
  verdict.checks.push_back(
      facts.version == signature.version
          ? Passed("version-match")
          : Failed("version-match", "version-mismatch",
                   "the signature is of version " + std::to_string(signature.version) +
                       " and its seal of version " + std::to_string(facts.version)));
  if (facts.extensions.empty()) return;
  std::string critical;
  // Critical extension ids are joined with ", ", and non-critical ones are ignored, so a seal
  // whose extensions are all non-critical passes.
  for (const auto& extension : facts.extensions) {
    if (extension.critical) critical += (critical.empty() ? "" : ", ") + extension.id;
  }
  verdict.checks.push_back(
      critical.empty()
          ? Passed("seal-extensions")
          : Indeterminate("seal-extensions", "unknown-critical-extension",
                          "the seal has critical extensions not known here: " + critical));
}

// Compares each signature algorithm with the key of the certificate it belongs to. Certificates
// that cannot be read are skipped here because their own checks report them. The seal maker is
// checked only when the seal was read.
Check algorithms(const seal::Signature& signature, const seal::SealFacts* seal_facts) {
  std::vector<std::string> mismatches;
  auto fit = [&mismatches](std::string_view algorithm, std::string_view certificate,
                           std::string_view whose) {
    if (crypto::ReadCertificate(certificate) && !crypto::AlgorithmFitsKey(algorithm, certificate))
      mismatches.push_back("the algorithm " + std::string(algorithm) + " does not fit " +
                           std::string(whose) + " key");
  };
  fit(signature.algorithm, signature.cert, "the signer's");
  if (seal_facts != nullptr) fit(seal_facts->algorithm, seal_facts->maker_cert, "the seal maker's");
  if (mismatches.empty()) return Passed("algorithms");
  std::string detail;
  // Every mismatch is kept and joined with "; ", so one failed check can name both the signer and
  // the seal maker.
  for (const auto& mismatch : mismatches) detail += (detail.empty() ? "" : "; ") + mismatch;
  return Failed("algorithms", "algorithm-mismatch", detail);
}

// The time a value claims: a GeneralizedTime, or the printable text of version 1.
std::optional<time_t> claimedTime(const seal::Signature& signature) {
  // The GeneralizedTime form is tried first. Only if that fails is the text read as a document
  // time, and nothing is returned when neither parses.
  if (auto moment = common::ParseAsn1Time(signature.time)) return moment;
  return common::ParseDocumentTime(signature.time);
}

// Moves a stamp's check and notes into the verdict. Only the first stamp's authority is kept, so
// when both the signature and the seal carry stamps, the report shows the signature's authority.
void addTimeStamp(TimeStampVerdict stamp, ValueVerdict& verdict) {
  verdict.checks.push_back(std::move(stamp.check));
  verdict.notes.insert(verdict.notes.end(), stamp.notes.begin(), stamp.notes.end());
  if (!verdict.timestamp_authority) verdict.timestamp_authority = std::move(stamp.authority);
}

}  // namespace

void CheckSigner(std::string_view certificate, std::span<const std::string> carried,
                 const Context& context, ValueVerdict& verdict) {
  // The report is made against now, for information only; the checks below use the signing time.
  verdict.signer = ReportOf(certificate, context.now);
  if (verdict.signer && verdict.signer->expired_now)
    verdict.notes.push_back("the signer's certificate has expired since: valid until " +
                            verdict.signer->not_after);
  // The slack is 0, so the signer's certificate must cover the signing time exactly.
  verdict.checks.push_back(validityAt("signer-certificate-validity", certificate,
                                      verdict.signing_time, "signing time",
                                      "the signer's certificate", 0, verdict.notes));
  // The configured intermediates come first, then the certificates the caller carried with the
  // value, such as those listed in the seal. A path can then be completed beyond what is
  // configured.
  std::vector<std::string> intermediates = context.trust.intermediates;
  intermediates.insert(intermediates.end(), carried.begin(), carried.end());
  // Without a signing time, the chain is built and revocation is judged at now, and the result is
  // downgraded below.
  const time_t at = verdict.signing_time.value_or(context.now);
  const crypto::ChainOutcome chain =
      crypto::VerifyChain({.leaf = certificate,
                           .anchors = context.trust.signer_anchors,
                           .intermediates = intermediates,
                           .revocation_lists = context.trust.revocation_lists,
                           .at = at,
                           .revoked_before = at,
                           .use = crypto::LeafUse::kSigning});
  Check check = chainCheck(kSignerChain, chain, "the signer's certificate");
  // A chain that holds now says nothing about an unknown signing time, so a pass is turned into
  // indeterminate. A failed or untrusted result stays as it is.
  if (!verdict.signing_time && check.result == Outcome::kPassed) {
    check = Indeterminate(std::string(kSignerChain), "no-signing-time",
                          "the signing time is unknown: the chain holds now only");
  }
  verdict.checks.push_back(std::move(check));
  verdict.notes.insert(verdict.notes.end(), chain.notes.begin(), chain.notes.end());
}

ValueVerdict CheckSesSignature(const seal::Signature& signature, const Context& context) {
  ValueVerdict verdict;
  // The signature over tbs_der is verified only when the signer's certificate can be read.
  if (!crypto::ReadCertificate(signature.cert)) {
    verdict.checks.push_back(Indeterminate("signer-signature", "unreadable-certificate",
                                           "the signer's certificate cannot be read"));
  } else if (auto verified = crypto::VerifyWithCertificate(
                 signature.cert, signature.algorithm, signature.tbs_der,
                 seal::der::Sm2Signature(signature.signature));
             !verified) {
    verdict.checks.push_back(Failed("signer-signature", "signature-mismatch",
                                    "the signed value does not verify: " + verified.error().text));
  } else {
    verdict.checks.push_back(Passed("signer-signature"));
  }

  // A seal that cannot be read still lets the signer's checks run, and each check that needs the
  // seal is reported as indeterminate instead.
  auto sealed = seal::ReadSealFacts(signature.seal_der);
  if (sealed) {
    checkSealForm(*sealed, signature, verdict);
    verdict.checks.push_back(makerSignature(*sealed));
  } else {
    verdict.checks.push_back(Indeterminate("seal-maker-signature", "seal-unreadable",
                                           "the seal is unreadable: " + sealed.error().text));
  }
  verdict.checks.push_back(algorithms(signature, sealed ? &*sealed : nullptr));

  // The claimed time is the starting point. A stamp whose time verifies replaces it and marks the
  // source as timestamp; a stamp that yields no time leaves the claimed time but still adds its
  // check.
  verdict.signing_time = claimedTime(signature);
  // The signature's stamp is checked over signature.signature, and the seal's stamp below over the
  // seal's own signature.
  if (signature.time_stamp) {
    TimeStampVerdict stamp = CheckTimeStamp("time-stamp", *signature.time_stamp,
                                            signature.signature, context.trust, context.now);
    if (stamp.time) {
      verdict.signing_time = stamp.time;
      verdict.time_source = "timestamp";
    }
    addTimeStamp(std::move(stamp), verdict);
  }
  // The moment the seal was made: its own time stamp's, else the date it claims.
  std::optional<time_t> made = sealed ? common::ParseAsn1Time(sealed->create_date) : std::nullopt;
  // Records whether `made` came from a verified stamp; if so, the one-day slack on the maker's
  // certificate validity is removed.
  bool made_is_stamped = false;
  if (sealed && sealed->time_stamp) {
    TimeStampVerdict stamp = CheckTimeStamp("seal-time-stamp", *sealed->time_stamp,
                                            sealed->signature, context.trust, context.now);
    if (stamp.time) {
      made = stamp.time;
      made_is_stamped = true;
    }
    addTimeStamp(std::move(stamp), verdict);
  }

  // Authorisation and seal validity run only here, after the time stamp has settled the signing
  // time.
  if (sealed) {
    verdict.checks.push_back(authorisation(*sealed, signature.cert));
    verdict.checks.push_back(sealValidity(*sealed, verdict.signing_time, verdict.notes));
  } else {
    verdict.checks.push_back(
        Indeterminate("authorisation", "seal-unreadable", "the seal is unreadable"));
    verdict.checks.push_back(
        Indeterminate("seal-validity", "seal-unreadable", "the seal is unreadable"));
  }
  // The seal's certificates are offered as extra intermediates; with no seal, the span is empty.
  CheckSigner(signature.cert,
              sealed ? std::span<const std::string>(sealed->certs) : std::span<const std::string>(),
              context, verdict);
  // Without a seal the maker's checks cannot run, so seal_maker and seal stay empty.
  if (!sealed) return verdict;

  // The seal maker: its certificate when the seal was made, its chain then, and no revocation
  // before the seal was used.
  verdict.seal_maker = ReportOf(sealed->maker_cert, context.now);
  // A seal's making date is often written by the day; a verified time stamp's time is exact.
  verdict.checks.push_back(validityAt("seal-maker-certificate-validity", sealed->maker_cert, made,
                                      "time the seal was made", "the seal maker's certificate",
                                      made_is_stamped ? 0 : kDay, verdict.notes));
  // Without a known making time, the maker's chain is built at now and downgraded below.
  // Revocation is checked up to the signing time, else the making time, so the maker must still
  // have stood when the seal was used.
  const time_t made_at = made.value_or(context.now);
  const crypto::ChainOutcome chain =
      crypto::VerifyChain({.leaf = sealed->maker_cert,
                           .anchors = context.trust.seal_maker_anchors,
                           .intermediates = context.trust.intermediates,
                           .revocation_lists = context.trust.revocation_lists,
                           .at = made_at,
                           .revoked_before = verdict.signing_time.value_or(made_at),
                           .use = crypto::LeafUse::kSigning});
  Check maker_chain = chainCheck(kSealMakerChain, chain, "the seal maker's certificate");
  if (!made && maker_chain.result == Outcome::kPassed) {
    maker_chain = Indeterminate(std::string(kSealMakerChain), "no-signing-time",
                                "the time the seal was made is unknown");
  }
  verdict.checks.push_back(std::move(maker_chain));
  verdict.notes.insert(verdict.notes.end(), chain.notes.begin(), chain.notes.end());
  // The seal is moved into the verdict last, once every check that reads it has run.
  verdict.seal = std::move(*sealed);
  return verdict;
}

}  // namespace qv::verify
