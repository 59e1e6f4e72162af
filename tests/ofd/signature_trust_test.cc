// Forged and damaged signatures, each built here: what a careful verifier must say of them.

#include <gtest/gtest.h>

#include <functional>

#include "common/crypto/certificate.h"
#include "common/crypto/chain.h"
#include "common/crypto/digest.h"
#include "common/crypto/sm2.h"
#include "ofd/signature_check.h"
#include "seal/time_stamp.h"
#include "sealed_package.h"
#include "support/package_of.h"
#include "support/pki.h"

namespace qv::ofd {
namespace {

using testing::Entries;
using testing::Holder;
using testing::kFrom;
using testing::kUntil;
using testing::MakeHolder;
using testing::SealedPackagePlan;
using testing::Utc;
using verify::Outcome;
using verify::Status;

// The verification "now" used by checkWith. It lies after the lapsed signer's certificate ended
// (2026-06-01), so that case shows the certificate is judged at signing time, not at checking
// time.
const time_t kNow = Utc(2026, 12, 1);

// A seal authority and its time-stamp authority, the trust anchor of both; and a signer and a
// seal maker it vouches for.
struct World {
  // The fourth field set to true is shared by the root and the laptop maker; a holder issued
  // without it ("Not An Authority") makes a chain through it fail with not-a-ca.
  Holder root = MakeHolder({"Seal Authority Root", kFrom, kUntil, true});
  Holder signer = MakeHolder({"Signer", Utc(2024, 1, 1), Utc(2028, 1, 1)}, &root);
  Holder maker = MakeHolder({"Seal Maker", Utc(2024, 1, 1), Utc(2028, 1, 1)}, &root);
  // The last flag is set only here and on the stray time-stamp authority. Both are issued like the
  // others, but only this one chains to an anchor.
  Holder authority = MakeHolder({"Time-Stamp Authority", kFrom, kUntil, false, -1, true}, &root);
  // One root certificate anchors all three roles, so every holder issued by `root` chains to a
  // trusted anchor in whichever role it is used.
  verify::TrustMaterial trust{.signer_anchors = {root.certificate},
                              .seal_maker_anchors = {root.certificate},
                              .timestamp_anchors = {root.certificate}};

  // A time stamp by `by` at `moment` over the value given, or over `other` bytes.
  std::function<std::string(std::string_view)> StampAt(const std::string& moment,
                                                       const Holder* by = nullptr,
                                                       std::string other = "") const {
    // A null `by` means the world's own time-stamp authority.
    const Holder& stamper = by ? *by : authority;
    // The returned function keeps a reference to the holder, so that holder must outlive it. The
    // world's authority and the test's local holders do.
    return [&stamper, moment, other](std::string_view value) {
      // When `other` is non-empty, the imprint is the SM3 of `other` instead of the stamped value.
      // The token is then well signed but over the wrong bytes, which is how the
      // time-stamp-imprint cases are made.
      return seal::MakeTimeStampToken(
                 {.imprint_algorithm = seal::kSm3,
                  .imprint = crypto::Sm3(other.empty() ? value : other).value(),
                  .gen_time = moment},
                 stamper.certificate, stamper.key)
          .value();
    };
  }
};

// A function-local static, built once on first use and shared by every test, so the holders' keys
// and certificates are made only once.
const World& world() {
  static const World kWorld;
  return kWorld;
}

// The baseline plan sets only the signer and the seal maker; every other plan field keeps its
// default.
SealedPackagePlan baseline() { return {.signer = &world().signer, .maker = &world().maker}; }

std::vector<SignatureCheck> checkWith(const Entries& entries, const verify::TrustMaterial& trust) {
  return CheckSignatures(testing::PackageOf(entries), 0, {.now = kNow, .trust = &trust}).value();
}

// Returns nullptr when the report has no check of that name; callers that assert on a check test
// for this first.
const verify::Check* find(const SignatureCheck& report, std::string_view name) {
  for (const auto& item : report.checks) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

// Builds the failure message: the status, then one indented line for each check that did not pass,
// with its result, reason and detail.
std::string describe(const SignatureCheck& report) {
  std::string text = verify::StatusText(report.status);
  for (const auto& item : report.checks) {
    if (item.result != Outcome::kPassed)
      text += "\n  " + item.name + " " + verify::OutcomeText(item.result) + " " + item.reason +
              ": " + item.detail;
  }
  return text;
}

TEST(SignatureTrust, ForgedAndDamagedSignatures) {
  // Each case builds a fresh package from the baseline plan, optionally reshapes the plan before
  // signing or edits the signed entries, then verifies with that case's trust material. The
  // report's status is always checked; when `check` is non-empty, the named check must also be
  // present with the expected result and reason.
  const World& w = world();
  // A seal anyone can make on a laptop, under a name that looks real.
  const Holder laptop_maker = MakeHolder({"国家税务总局", kFrom, kUntil, true});
  const Holder laptop_signer = MakeHolder({"国家税务总局", kFrom, kUntil}, &laptop_maker);
  const Holder stranger = MakeHolder({"Another Signer", Utc(2024, 1, 1), Utc(2028, 1, 1)}, &w.root);
  const Holder expired_signer =
      MakeHolder({"Expired Signer", Utc(2020, 1, 1), Utc(2025, 1, 1)}, &w.root);
  const Holder lapsed_signer =
      MakeHolder({"Lapsed Signer", Utc(2024, 1, 1), Utc(2026, 6, 1)}, &w.root);
  const Holder not_a_ca = MakeHolder({"Not An Authority", kFrom, kUntil}, &w.root);
  const Holder under_not_a_ca =
      MakeHolder({"Signer Under Not An Authority", Utc(2024, 1, 1), Utc(2028, 1, 1)}, &not_a_ca);
  const Holder stray_authority =
      MakeHolder({"Stray Time-Stamp Authority", kFrom, kUntil, false, -1, true});
  // Returns a copy of the world's trust plus a revocation list signed by the root that names the
  // signer's serial as revoked at `when`. The list's window, 2026-01-01 to 2027-01-01, contains
  // kNow.
  auto revoked = [&](time_t when) {
    // The certificate serial is read as hexadecimal; std::stol throws if the text does not fit in
    // a long.
    const long serial =
        std::stol(crypto::ReadCertificate(w.signer.certificate)->serial, nullptr, 16);
    verify::TrustMaterial trust = w.trust;
    trust.revocation_lists = {crypto::MakeRevocationList(w.root.certificate, w.root.key,
                                                         {{serial, when}}, Utc(2026, 1, 1),
                                                         Utc(2027, 1, 1))
                                  .value()};
    return trust;
  };
  // The intermediate is supplied so the signer's chain can be built up to the root. The chain
  // check then reaches the authority test on not_a_ca instead of failing to find an issuer.
  verify::TrustMaterial with_intermediate = w.trust;
  with_intermediate.intermediates = {not_a_ca.certificate};

  // `result` defaults to kFailed, so a case naming a check need only spell out the result when it
  // differs.
  const struct {
    const char* name;
    std::function<void(SealedPackagePlan&)> shape;
    std::function<void(Entries&)> after;  // done to the package after it was signed
    verify::TrustMaterial trust;
    Status status;
    std::string check;  // the check that decides, with the result below; "" for none
    Outcome result = Outcome::kFailed;
    std::string reason;
  } kCases[] = {
      {"made and used as it should be", nullptr, nullptr, w.trust, Status::kTrusted, ""},
      {"the same without anchors",
       nullptr,
       nullptr,
       {},
       Status::kIntact,
       "signer-chain",
       Outcome::kIndeterminate,
       "no-anchors"},
      {"a self-made seal with a real-looking name",
       [&](SealedPackagePlan& s) {
         // Both holders chain only to the self-made laptop_maker, which is not an anchor. The
         // signature still verifies, so the status is intact rather than trusted.
         s.signer = &laptop_signer;
         s.maker = &laptop_maker;
       },
       nullptr, w.trust, Status::kIntact, "signer-chain", Outcome::kIndeterminate, "untrusted"},
      {"a signer not in the seal's list",
       [&](SealedPackagePlan& s) {
         s.signer = &stranger;
         // The seal lists only the world's signer, so `stranger`, though issued by the trusted
         // root, is not authorised by this seal.
         s.listed_certificates = {w.signer.certificate};
       },
       nullptr, w.trust, Status::kInvalid, "authorisation", Outcome::kFailed, "signer-not-in-seal"},
      {"used before the seal's validity",
       [](SealedPackagePlan& s) {
         // `created` moves together with `valid_from`; otherwise the creation date would fall
         // before validity and seal-dates-out-of-order could decide instead of seal-not-yet-valid.
         s.valid_from = "20250701000000Z";
         s.created = "20250701000000Z";
       },
       nullptr, w.trust, Status::kInvalid, "seal-validity", Outcome::kFailed, "seal-not-yet-valid"},
      {"used after the seal's validity",
       [](SealedPackagePlan& s) { s.valid_until = "20250501000000Z"; }, nullptr, w.trust,
       Status::kInvalid, "seal-validity", Outcome::kFailed, "seal-expired"},
      {"a seal made after its validity began",
       [](SealedPackagePlan& s) { s.created = "20250301000000Z"; }, nullptr, w.trust,
       Status::kInvalid, "seal-validity", Outcome::kFailed, "seal-dates-out-of-order"},
      {"a signer's certificate expired when it signed",
       [&](SealedPackagePlan& s) { s.signer = &expired_signer; }, nullptr, w.trust,
       Status::kInvalid, "signer-certificate-validity", Outcome::kFailed, "expired"},
      {"a signer's certificate expired only since",
       [&](SealedPackagePlan& s) { s.signer = &lapsed_signer; }, nullptr, w.trust, Status::kTrusted,
       ""},
      {"revoked before the signing time", nullptr, nullptr, revoked(Utc(2025, 3, 1)),
       Status::kInvalid, "signer-chain", Outcome::kFailed, "revoked"},
      {"revoked after the signing time", nullptr, nullptr, revoked(Utc(2025, 9, 1)),
       Status::kTrusted, ""},
      {"a chain through a certificate that is no authority",
       [&](SealedPackagePlan& s) { s.signer = &under_not_a_ca; }, nullptr, with_intermediate,
       Status::kIntact, "signer-chain", Outcome::kIndeterminate, "not-a-ca"},
      {"a time stamp over other bytes",
       [&](SealedPackagePlan& s) { s.time_stamp = w.StampAt("20250601000000Z", nullptr, "x"); },
       nullptr, w.trust, Status::kInvalid, "time-stamp", Outcome::kFailed, "time-stamp-imprint"},
      {"a time stamp by an authority not trusted here",
       [&](SealedPackagePlan& s) { s.time_stamp = w.StampAt("20250601000000Z", &stray_authority); },
       nullptr, w.trust, Status::kIndeterminate, "time-stamp", Outcome::kIndeterminate,
       "time-stamp-untrusted"},
      {"a time stamp that puts the signing inside the seal's validity",
       [&](SealedPackagePlan& s) {
         // The time stamp's time, not the claimed one, is taken as the signing time, which brings
         // the signing back inside the seal's validity.
         s.signed_at = "20270101000000Z";  // claimed: after the seal ended
         s.time_stamp = w.StampAt("20250601000000Z");
       },
       nullptr, w.trust, Status::kTrusted, ""},
      {"a claimed time outside the seal's validity, without a time stamp",
       [](SealedPackagePlan& s) { s.signed_at = "20270101000000Z"; }, nullptr, w.trust,
       Status::kInvalid, "seal-validity", Outcome::kFailed, "seal-expired"},
      {"a page replaced after signing", nullptr,
       [](Entries& e) {
         // Copies page 2's content with one extra space into a new Page_3 file and repoints
         // Document.xml there. Seven is the length of "Page_2/". Document.xml is covered, so the
         // references check fails.
         e["Doc_0/Pages/Page_3/Content.xml"] = e["Doc_0/Pages/Page_2/Content.xml"] + " ";
         auto& document = e["Doc_0/Document.xml"];
         document.replace(document.find("Page_2/"), 7, "Page_3/");
       },
       w.trust, Status::kInvalid, "references", Outcome::kFailed, "reference-mismatch"},
      {"a page replaced, where the signature did not cover the page list",
       [](SealedPackagePlan& s) { s.uncovered = {"Doc_0/Document.xml"}; },
       [](Entries& e) {
         // The same swap, but Document.xml was left out of the signature. No covered reference
         // changes, so the status stays trusted; the next test shows the change listed in
         // changed_after.
         e["Doc_0/Pages/Page_3/Content.xml"] = e["Doc_0/Pages/Page_2/Content.xml"] + " ";
         auto& document = e["Doc_0/Document.xml"];
         document.replace(document.find("Page_2/"), 7, "Page_3/");
       },
       w.trust, Status::kTrusted, ""},
      {"propertyInfo naming another signature",
       [](SealedPackagePlan& s) { s.property = "/Doc_0/Signs/Sign_1/Signature.xml"; }, nullptr,
       w.trust, Status::kInvalid, "property-info", Outcome::kFailed, "property-mismatch"},
      {"propertyInfo as a relative location",
       [](SealedPackagePlan& s) { s.property = "Doc_0/Signs/Sign_0/Signature.xml"; }, nullptr,
       w.trust, Status::kTrusted, ""},
      {"a stamp on a page the document does not list",
       [](SealedPackagePlan& s) { s.stamp_page = "7"; }, nullptr, w.trust, Status::kInvalid,
       "page-references", Outcome::kFailed, "page-not-listed"},
      {"a stated time a week from the signed one",
       [](SealedPackagePlan& s) { s.stated_time = "2025-06-08 00:00:00"; }, nullptr, w.trust,
       Status::kInvalid, "time-agreement", Outcome::kFailed, "time-disagreement"},
      {"a stated time in local time without a zone",
       [](SealedPackagePlan& s) { s.stated_time = "2025-06-01 08:00:00"; }, nullptr, w.trust,
       Status::kTrusted, ""},
      {"a signature of version 4 with a seal of version 5",
       [](SealedPackagePlan& s) { s.seal_version = 5; }, nullptr, w.trust, Status::kInvalid,
       "version-match", Outcome::kFailed, "version-mismatch"},
      {"a seal file that is not the seal signed", nullptr,
       [](Entries& e) { e["Doc_0/Signs/Sign_0/Seal.esl"] += "x"; }, w.trust, Status::kInvalid,
       "seal-match", Outcome::kFailed, "seal-mismatch"},
      {"a seal with a critical extension not known here",
       [](SealedPackagePlan& s) { s.critical_seal_extension = "1.2.3.4.5"; }, nullptr, w.trust,
       Status::kIndeterminate, "seal-extensions", Outcome::kIndeterminate,
       "unknown-critical-extension"},
      {"SES version 5 without a seal time stamp",
       [](SealedPackagePlan& s) {
         // Both versions are set, since a seal of version 5 under a signature of version 4 fails
         // version-match.
         s.seal_version = 5;
         s.signature_version = 5;
       },
       nullptr, w.trust, Status::kTrusted, ""},
      {"SES version 5 with a seal time stamp",
       [&](SealedPackagePlan& s) {
         s.seal_version = 5;
         s.signature_version = 5;
         // The seal's own stamp, 2025-01-01, comes before the signature's stamp, 2025-06-01.
         s.seal_time_stamp = w.StampAt("20250101000000Z");
         s.time_stamp = w.StampAt("20250601000000Z");
       },
       nullptr, w.trust, Status::kTrusted, ""},
      {"SES version 5 with a seal time stamp over other bytes",
       [&](SealedPackagePlan& s) {
         s.seal_version = 5;
         s.signature_version = 5;
         // The seal time stamp is over "x" rather than the seal, so seal-time-stamp fails with the
         // same reason as a bad signature stamp.
         s.seal_time_stamp = w.StampAt("20250101000000Z", nullptr, "x");
       },
       nullptr, w.trust, Status::kInvalid, "seal-time-stamp", Outcome::kFailed,
       "time-stamp-imprint"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SealedPackagePlan plan = baseline();
    if (c.shape) c.shape(plan);
    Entries entries = testing::SealedPackage(plan);
    if (c.after) c.after(entries);
    const auto reports = checkWith(entries, c.trust);
    // Each package holds one signature, so exactly one report is expected.
    ASSERT_EQ(reports.size(), 1u);
    const SignatureCheck& report = reports[0];
    EXPECT_EQ(report.status, c.status) << describe(report);
    if (!c.check.empty()) {
      const verify::Check* decided = find(report, c.check);
      ASSERT_NE(decided, nullptr) << describe(report);
      EXPECT_EQ(decided->result, c.result) << describe(report);
      EXPECT_EQ(decided->reason, c.reason) << describe(report);
    }
  }
}

// What the report says besides the status: where the signing time came from, the certificates,
// what the signature does not cover.
TEST(SignatureTrust, ReportsTimeCertificatesAndWhatIsNotCovered) {
  const World& w = world();
  SealedPackagePlan plan = baseline();
  // The claimed time lies after the seal's validity; trust then depends on the stamp supplying the
  // signing time, which time_source must report as "timestamp".
  plan.signed_at = "20270101000000Z";
  plan.time_stamp = w.StampAt("20250601000000Z");
  plan.uncovered = {"Doc_0/Document.xml"};
  Entries entries = testing::SealedPackage(plan);
  // The added page file is referenced by nothing the signature covers, yet it is reported in
  // changed_after next to the uncovered Document.xml.
  entries["Doc_0/Pages/Page_3/Content.xml"] = "<ofd:Page/>";
  const SignatureCheck report = checkWith(entries, w.trust).at(0);
  EXPECT_EQ(report.status, Status::kTrusted) << describe(report);
  EXPECT_EQ(report.time_source, "timestamp");
  EXPECT_EQ(report.signing_time, "20250601000000Z");
  EXPECT_EQ(report.changed_after,
            (std::vector<std::string>{"Doc_0/Document.xml", "Doc_0/Pages/Page_3/Content.xml"}));
  ASSERT_TRUE(report.signer_certificate && report.seal_maker_certificate &&
              report.timestamp_certificate);
  EXPECT_EQ(report.signer_certificate->subject, "CN=Signer,O=QV Tests,C=CN");
  EXPECT_EQ(report.signer_certificate->issuer, "CN=Seal Authority Root,O=QV Tests,C=CN");
  // SM3 gives 32 bytes, so a hex digest is 64 characters.
  EXPECT_EQ(report.signer_certificate->sm3.size(), 64u);
  EXPECT_EQ(report.seal_maker_certificate->subject, "CN=Seal Maker,O=QV Tests,C=CN");
  EXPECT_EQ(report.timestamp_certificate->subject, "CN=Time-Stamp Authority,O=QV Tests,C=CN");

  // The JSON is checked by fragments rather than as a whole, so field order is pinned only inside
  // each fragment. For example, the signer's subject must come first in its object.
  const auto json = SignatureReportJson({report}).dump();
  for (const char* key :
       {R"("status":"trusted")", R"("time_source":"timestamp")",
        R"("signing_time":"20250601000000Z")",
        R"("changed_after":["Doc_0/Document.xml","Doc_0/Pages/Page_3/Content.xml"])",
        R"("certificates":{"signer":{"subject":"CN=Signer,O=QV Tests,C=CN",)",
        R"({"name":"time-stamp","result":"passed","reason":"",)"}) {
    EXPECT_NE(json.find(key), std::string::npos) << key << "\n" << json;
  }
}

// A seal that lists its signers by certificate digest: each algorithm the format names, by name
// or by identifier.
TEST(SignatureTrust, CertificateDigestListsOfEachAlgorithm) {
  const World& w = world();
  // Each entry names the algorithm as the seal writes it, by name or by identifier, and the method
  // used to compute the listed digest. MD5 alone is expected to leave the status indeterminate.
  const struct {
    std::string algorithm;
    std::string method;  // how the digest is made
    Status status;
  } kCases[] = {
      {"SM3", "SM3", Status::kTrusted},
      {"1.2.156.10197.1.401", "SM3", Status::kTrusted},
      {"SHA-256", "SHA256", Status::kTrusted},
      {"sha256", "SHA256", Status::kTrusted},
      {"2.16.840.1.101.3.4.2.1", "SHA256", Status::kTrusted},
      {"SHA-1", "SHA1", Status::kTrusted},
      {"1.3.14.3.2.26", "SHA1", Status::kTrusted},
      {"MD5", "MD5", Status::kIndeterminate},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.algorithm);
    SealedPackagePlan plan = baseline();
    // The listed digest is always of the signer's own certificate, so only the algorithm's name or
    // identifier decides each case.
    plan.listed_digests = {
        {c.algorithm, crypto::DigestByMethod(c.method, w.signer.certificate).value()}};
    const SignatureCheck report = checkWith(testing::SealedPackage(plan), w.trust).at(0);
    EXPECT_EQ(report.status, c.status) << describe(report);
  }
  // The digest of another certificate does not authorise the signer.
  SealedPackagePlan plan = baseline();
  // A correct SM3 digest of the seal maker's certificate does not match the signer's, so
  // authorisation fails.
  plan.listed_digests = {{"SM3", crypto::Sm3(w.maker.certificate).value()}};
  const SignatureCheck report = checkWith(testing::SealedPackage(plan), w.trust).at(0);
  EXPECT_EQ(report.status, Status::kInvalid);
  EXPECT_EQ(find(report, "authorisation")->reason, "signer-not-in-seal");
}

}  // namespace
}  // namespace qv::ofd
