/*
 * Tests the trust side of verification: how check results combine into an overall status, and how
 * TrustMaterial loads anchors, intermediates and revocation lists from files and folders. It also
 * tests how the verify section of the configuration becomes paths, and how CheckTimeStamp judges
 * time-stamp tokens. Keys and certificates come from the SM2 test PKI, and each case table is
 * looped under SCOPED_TRACE.
 */
#include "verify/trust.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/crypto/certificate.h"
#include "common/crypto/chain.h"
#include "common/crypto/sm2.h"
#include "seal/der.h"
#include "seal/ses.h"
#include "seal/time_stamp.h"
#include "support/pki.h"
#include "support/temp_dir.h"
#include "verify/checks.h"
#include "verify/time_stamp_check.h"

namespace qv::verify {
namespace {

using testing::Holder;
using testing::kFrom;
using testing::kUntil;
using testing::MakeHolder;
using testing::Utc;

// kNow falls inside every certificate's kFrom to kUntil validity, so the time-stamp cases turn on
// the token's content rather than on expiry.
const time_t kNow = Utc(2026, 12, 1);

TEST(OverallStatus, FollowsTheWorstCheck) {
  // An Indeterminate chain check marked untrusted stands for a chain that reaches no anchor. The
  // table expects it to leave the document intact rather than indeterminate.
  Check untrusted = Indeterminate(std::string(kSignerChain), "no-anchors", "");
  untrusted.untrusted = true;
  const struct {
    const char* name;
    std::vector<Check> checks;
    Status status;
  } kCases[] = {
      {"chains passed",
       {Passed("references"), Passed(std::string(kSignerChain))},
       Status::kTrusted},
      {"a chain reaches no anchor", {Passed("references"), untrusted}, Status::kIntact},
      {"no chain checked at all", {Passed("references")}, Status::kIntact},
      {"something could not be checked",
       {Passed(std::string(kSignerChain)), Indeterminate("seal-extensions", "x", "")},
       Status::kIndeterminate},
      {"a failure outweighs all",
       {untrusted, Indeterminate("time-stamp", "x", ""), Failed("references", "x", "")},
       Status::kInvalid},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The table expects this order: any Failed check gives kInvalid; otherwise any Indeterminate
    // check not marked untrusted gives kIndeterminate. Otherwise a passed signer chain gives
    // kTrusted, and an untrusted or absent one gives kIntact.
    EXPECT_EQ(OverallStatus(c.checks), c.status);
  }
}

// gtest constructs the fixture anew for each test, so each test gets a fresh temporary folder and
// two freshly made self-signed roots.
class TrustFiles : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) {
    // The stream does not create folders, so tests make subfolders such as anchors before writing
    // into them.
    std::ofstream(folder_.File(name), std::ios::binary) << bytes;
  }
  std::string File(const std::string& name) { return folder_.File(name); }

  testing::TempDir folder_;
  Holder root_ = MakeHolder({"Root", kFrom, kUntil, true});
  Holder other_ = MakeHolder({"Other Root", kFrom, kUntil, true});
};

TEST_F(TrustFiles, FoldersAndBundlesInPemOrDer) {
  const std::string root_pem = crypto::CertificatePem(root_.certificate).value();
  const std::string other_pem = crypto::CertificatePem(other_.certificate).value();
  Write("bundle.pem", root_pem + other_pem);
  Write("one.der", root_.certificate);
  std::filesystem::create_directory(File("anchors"));
  Write("anchors/root.pem", root_pem);
  Write("anchors/root-key.pem", root_.key.PrivatePem().value());  // passed over in a folder
  Write("anchors/notes.txt", "not read");
  const std::string list =
      crypto::MakeRevocationList(root_.certificate, root_.key, {}, kFrom, kUntil).value();
  Write("root.crl", list);

  // Each kind takes a list of sources that may mix single files, bundles and folders, in PEM or
  // DER.
  auto material = TrustMaterial::Load({.signer_anchors = {File("bundle.pem")},
                                       .seal_maker_anchors = {File("one.der"), File("anchors")},
                                       .revocation_lists = {File("root.crl")}});
  ASSERT_TRUE(material.has_value()) << material.error().text;
  // A bundle yields its certificates in file order.
  EXPECT_EQ(material->signer_anchors,
            (std::vector<std::string>{root_.certificate, other_.certificate}));
  // The same root in DER and in PEM counts once.
  EXPECT_EQ(material->seal_maker_anchors, std::vector<std::string>{root_.certificate});
  // The list comes back as the DER bytes that were written.
  EXPECT_EQ(material->revocation_lists, std::vector<std::string>{list});
}

TEST_F(TrustFiles, ASourceThatHoldsNothingOfItsKindStopsTheLoad) {
  // A private key named directly is an error, although inside a folder it is passed over. Each
  // error text names the path or says what the source lacked.
  Write("key.pem", root_.key.PrivatePem().value());
  Write("junk.der", "junk");
  std::filesystem::create_directory(File("empty"));
  const struct {
    const char* name;
    TrustSources sources;
    std::string says;
  } kCases[] = {
      {"a key named as an anchor", {.signer_anchors = {File("key.pem")}}, "key.pem"},
      {"junk", {.timestamp_anchors = {File("junk.der")}}, "junk.der is not a certificate file"},
      {"an empty folder", {.intermediates = {File("empty")}}, "holds no certificate"},
      {"a missing file", {.seal_maker_anchors = {File("missing.pem")}}, "missing.pem"},
      {"a certificate as a list",
       {.revocation_lists = {File("junk.der")}},
       "not a revocation list file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto material = TrustMaterial::Load(c.sources);
    ASSERT_FALSE(material.has_value());
    EXPECT_NE(material.error().text.find(c.says), std::string::npos) << material.error().text;
  }
}

TEST(DecodeTrustSources, APathOrAListOfPathsBesideTheConfiguration) {
  // A field may be one string or an array of strings. Relative paths are joined to the folder
  // passed as the second argument, absolute ones are kept, and the crls key fills
  // revocation_lists.
  auto root = toml::parse(R"(
[verify]
signer_anchors = "anchors/root.pem"
seal_maker_anchors = ["/etc/qv/makers", "makers.pem"]
crls = []
)");
  ASSERT_TRUE(root) << root.error().description();
  TrustSources sources;
  ASSERT_TRUE(DecodeTrustSources(root.table(), "/srv/qv", sources).has_value());
  EXPECT_EQ(sources.signer_anchors, std::vector<std::string>{"/srv/qv/anchors/root.pem"});
  EXPECT_EQ(sources.seal_maker_anchors,
            (std::vector<std::string>{"/etc/qv/makers", "/srv/qv/makers.pem"}));
  EXPECT_TRUE(sources.revocation_lists.empty());

  auto wrong = toml::parse("[verify]\nintermediates = 3\n");
  // A value of the wrong type fails, and the error names the key with its table, as in
  // verify.intermediates.
  auto decoded = DecodeTrustSources(wrong.table(), "/srv/qv", sources);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_NE(decoded.error().text.find("verify.intermediates"), std::string::npos)
      << decoded.error().text;
}

// A time stamp over a signature value, in the forms authorities write it.
TEST(CheckTimeStamp, ChecksImprintSignatureBindingAndAuthority) {
  const Holder root = MakeHolder({"Root", kFrom, kUntil, true});
  const Holder authority = MakeHolder({"TSA", kFrom, kUntil, false, -1, true}, &root);
  const Holder no_usage = MakeHolder({"Not A TSA", kFrom, kUntil}, &root);
  const Holder stranger = MakeHolder({"Stranger TSA", kFrom, kUntil, false, -1, true});
  const std::string value = "the signature value";
  const std::string imprint = crypto::Sm3(value).value();
  // Unless a case sets its own imprint, each token gets the SM3 imprint of value. Each also gets
  // the SM3 algorithm and generation time 2025-06-01, so passing verdicts report Utc(2025, 6, 1).
  auto token = [&](const Holder& by, seal::TimeStampOrder order) {
    if (order.imprint.empty()) order.imprint = imprint;
    order.imprint_algorithm = seal::kSm3;
    order.gen_time = "20250601000000Z";
    return seal::MakeTimeStampToken(order, by.certificate, by.key).value();
  };
  // The authority's certificate has the time-stamping use and chains to root, so this token passes
  // when root is anchored.
  const std::string good = token(authority, {});
  // Another key signs under the authority's name: its certificate carried, its key not.
  const Holder impostor{crypto::Sm2Key::Generate().value(), authority.certificate};
  // A TimeStampResp: status granted, then the token.
  const std::string response =
      seal::der::Sequence({seal::der::Sequence({seal::der::Integer(0)}), std::string_view(good)});
  // This has the same outer shape as response, with status 2 instead of 0, and the table expects
  // the token inside it to stay unread.
  const std::string rejection =
      seal::der::Sequence({seal::der::Sequence({seal::der::Integer(2)}), std::string_view(good)});
  std::string damaged = good;
  // Flipping the low bit of the middle byte breaks the token in a way that depends on its layout,
  // so that case only requires a result other than passed.
  damaged[damaged.size() / 2] ^= 0x01;

  // Only anchored has time-stamp anchors. The cases refer to these two objects by reference.
  const TrustMaterial anchored{.timestamp_anchors = {root.certificate}};
  const TrustMaterial unanchored;
  const struct {
    const char* name;
    std::string token;
    const TrustMaterial& trust;
    Outcome result;
    std::string reason;
    bool untrusted = false;
  } kCases[] = {
      {"a token under the SM2 identifier", good, anchored, Outcome::kPassed, ""},
      {"a token under the PKCS#7 identifier", token(authority, {.sm2_identifier = false}), anchored,
       Outcome::kPassed, ""},
      {"a whole response", response, anchored, Outcome::kPassed, ""},
      {"a binding of the first version (SHA-1)",
       token(authority, {.binding = seal::TimeStampOrder::Binding::kV1}), anchored,
       Outcome::kPassed, ""},
      {"no binding", token(authority, {.binding = seal::TimeStampOrder::Binding::kNone}), anchored,
       Outcome::kIndeterminate, "time-stamp-binding-missing"},
      {"over other bytes", token(authority, {.imprint = crypto::Sm3("other").value()}), anchored,
       Outcome::kFailed, "time-stamp-imprint"},
      {"signed by another key", token(impostor, {}), anchored, Outcome::kFailed,
       "time-stamp-signature"},
      {"an authority not anchored", token(stranger, {}), anchored, Outcome::kIndeterminate,
       "time-stamp-untrusted"},
      {"no anchors at all", good, unanchored, Outcome::kIndeterminate, "time-stamp-untrusted",
       true},
      {"an authority that may not time-stamp", token(no_usage, {}), anchored, Outcome::kFailed,
       "time-stamp-key-usage"},
      {"a response that grants nothing", rejection, anchored, Outcome::kIndeterminate,
       "time-stamp-unreadable"},
      {"damaged bytes", damaged, anchored, Outcome::kIndeterminate, ""},
      {"not a token", "junk", anchored, Outcome::kIndeterminate, "time-stamp-unreadable"},
  };
  // The table expects the untrusted flag only when no anchors are configured. An authority outside
  // the configured anchors gets the same reason with the flag clear.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TimeStampVerdict verdict = CheckTimeStamp("time-stamp", c.token, value, c.trust, kNow);
    if (std::string(c.name) == "damaged bytes") {
      EXPECT_NE(verdict.check.result, Outcome::kPassed);  // whatever the flipped bit broke
      continue;
    }
    EXPECT_EQ(verdict.check.result, c.result) << verdict.check.detail;
    EXPECT_EQ(verdict.check.reason, c.reason) << verdict.check.detail;
    EXPECT_EQ(verdict.check.untrusted, c.untrusted);
    // A time is reported exactly when the check passed.
    EXPECT_EQ(verdict.time.has_value(), c.result == Outcome::kPassed);
    if (verdict.time) {
      EXPECT_EQ(*verdict.time, Utc(2025, 6, 1));
    }
  }
}

}  // namespace
}  // namespace qv::verify
