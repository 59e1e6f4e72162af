/*
 * Tests VerifyChain and the revocation-list reader against certificates made on the spot with the
 * SM2 test PKI. A shared root, issuing authority and signer are built once, and each test adds the
 * extra holders its cases need. Cases are tables looped under SCOPED_TRACE and checked by verdict
 * and reason string, with every chain judged at kUsed.
 */
#include "common/crypto/chain.h"

#include <gtest/gtest.h>

#include "common/crypto/certificate.h"
#include "support/pki.h"

namespace qv::crypto {
namespace {

using testing::CertificateWanted;
using testing::Holder;
using testing::kFrom;
using testing::kUntil;
using testing::MakeHolder;
using testing::Utc;

// kUsed lies inside the signer's 2024 to 2028 validity, after Old ends in 2024, before Future
// starts in 2026, and between the revocation dates 2025-01-01 and 2025-12-01 used below.
const time_t kUsed = Utc(2025, 6, 1);

// Root is a self-signed CA, authority is a CA issued by root, and leaf is an end entity issued by
// authority. The members left out take the CertificateWanted defaults, so the leaf is no CA and
// has no time-stamping use.
struct Pki {
  Holder root = MakeHolder({"Root", kFrom, kUntil, true});
  Holder authority = MakeHolder({"Issuing Authority", kFrom, kUntil, true}, &root);
  Holder leaf = MakeHolder({"Signer", Utc(2024, 1, 1), Utc(2028, 1, 1)}, &authority);
};

const Pki& pki() {
  // The static is built on first call and kept for the whole test program, so these three keys are
  // generated once and shared by every test.
  static const Pki kPki;
  return kPki;
}

// Every way a chain comes out; the SM2 links verify under the default identity throughout.
TEST(VerifyChain, JudgesPathsValidityAndUse) {
  const Pki& p = pki();
  const Holder not_a_ca = MakeHolder({"Not A CA", kFrom, kUntil, false}, &p.root);
  const Holder under_not_a_ca = MakeHolder({"Under Not A CA", kFrom, kUntil}, &not_a_ca);
  // A path length of 0 lets no CA follow short_path, so sub, itself a CA, makes the chain to
  // under_sub one step too long.
  const Holder short_path = MakeHolder({"Short Path", kFrom, kUntil, true, 0}, &p.root);
  const Holder sub = MakeHolder({"Sub", kFrom, kUntil, true}, &short_path);
  const Holder under_sub = MakeHolder({"Under Sub", kFrom, kUntil}, &sub);
  const Holder old = MakeHolder({"Old", Utc(2020, 1, 1), Utc(2024, 1, 1)}, &p.authority);
  const Holder future = MakeHolder({"Future", Utc(2026, 1, 1), Utc(2030, 1, 1)}, &p.authority);
  const Holder certifier_only = MakeHolder(
      {"Certifier Only", kFrom, kUntil, false, -1, false, "critical,keyCertSign"}, &p.authority);
  const Holder stamper = MakeHolder({"Stamper", kFrom, kUntil, false, -1, true}, &p.authority);
  const Holder stranger = MakeHolder({"Stranger", kFrom, kUntil, true});
  // This certificate has the real authority's subject but is self-signed with another key, so only
  // a key match, not a name match, tells the two apart.
  const Holder forged = MakeHolder({"Issuing Authority", kFrom, kUntil, true});  // same name
  const Holder forged_leaf = MakeHolder({"Signer", kFrom, kUntil}, &forged);

  // One case trusts the authority itself as the only anchor with no intermediates, and it passes,
  // so an anchor need not be a self-signed root.
  const std::vector<std::string> anchors = {p.root.certificate};
  const std::vector<std::string> intermediates = {p.authority.certificate};
  const std::vector<std::string> none;
  const struct {
    const char* name;
    std::string leaf;
    std::vector<std::string> anchors, intermediates;
    LeafUse use;
    ChainVerdict verdict;
    std::string reason;
  } kCases[] = {
      {"anchored through an intermediate", p.leaf.certificate, anchors, intermediates,
       LeafUse::kSigning, ChainVerdict::kTrusted, ""},
      {"an intermediate trusted alone", p.leaf.certificate, intermediates, none, LeafUse::kSigning,
       ChainVerdict::kTrusted, ""},
      {"no anchors", p.leaf.certificate, none, intermediates, LeafUse::kSigning,
       ChainVerdict::kUntrusted, "no-anchors"},
      {"a link missing", p.leaf.certificate, anchors, none, LeafUse::kSigning,
       ChainVerdict::kUntrusted, "untrusted"},
      {"another root",
       p.leaf.certificate,
       {stranger.certificate},
       intermediates,
       LeafUse::kSigning,
       ChainVerdict::kUntrusted,
       "untrusted"},
      {"self-signed", stranger.certificate, anchors, none, LeafUse::kSigning,
       ChainVerdict::kUntrusted, "untrusted"},
      {"through a certificate that is no CA",
       under_not_a_ca.certificate,
       anchors,
       {not_a_ca.certificate},
       LeafUse::kSigning,
       ChainVerdict::kUntrusted,
       "not-a-ca"},
      {"past a path length",
       under_sub.certificate,
       anchors,
       {short_path.certificate, sub.certificate},
       LeafUse::kSigning,
       ChainVerdict::kUntrusted,
       "path-length"},
      {"an issuer of the same name and another key",
       forged_leaf.certificate,
       anchors,
       {forged.certificate},
       LeafUse::kSigning,
       ChainVerdict::kUntrusted,
       "untrusted"},
      {"expired when used", old.certificate, anchors, intermediates, LeafUse::kSigning,
       ChainVerdict::kFailed, "expired"},
      {"not yet valid when used", future.certificate, anchors, intermediates, LeafUse::kSigning,
       ChainVerdict::kFailed, "not-yet-valid"},
      {"a key that may not sign", certifier_only.certificate, anchors, intermediates,
       LeafUse::kSigning, ChainVerdict::kFailed, "key-usage"},
      {"a signer that may not time-stamp", p.leaf.certificate, anchors, intermediates,
       LeafUse::kTimeStamping, ChainVerdict::kFailed, "key-usage"},
      {"a time-stamp authority", stamper.certificate, anchors, intermediates,
       LeafUse::kTimeStamping, ChainVerdict::kTrusted, ""},
      {"not a certificate", "junk", anchors, intermediates, LeafUse::kSigning,
       ChainVerdict::kUnknown, "unreadable-certificate"},
  };
  // The table expects path problems to give kUntrusted: no anchor, a missing link, a foreign root,
  // a non-CA issuer, or too long a path. An anchored chain that is expired, not yet valid or has
  // the wrong key usage gives kFailed. Unreadable input gives kUnknown.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // revoked_before equals at, so a revocation dated after the moment of use does not count, as
    // the next test shows.
    const ChainOutcome outcome = VerifyChain({.leaf = c.leaf,
                                              .anchors = c.anchors,
                                              .intermediates = c.intermediates,
                                              .revocation_lists = {},
                                              .at = kUsed,
                                              .revoked_before = kUsed,
                                              .use = c.use});
    EXPECT_EQ(outcome.verdict, c.verdict) << outcome.detail;
    EXPECT_EQ(outcome.reason, c.reason) << outcome.detail;
  }
}

// A certificate revoked before it was used fails; revoked after, it held then and the report
// says when it was revoked. A list that its issuer did not sign is not believed.
TEST(VerifyChain, RevocationCountsUntilTheMomentOfUse) {
  const Pki& p = pki();
  // The certificate's serial is hexadecimal text, so base 16 turns it into the number a revocation
  // entry needs.
  const long serial = std::stol(ReadCertificate(p.leaf.certificate)->serial, nullptr, 16);
  // Each list names the authority as issuer but is signed with the given holder's key, so only
  // lists signed with authority's own key verify.
  auto list = [&](const Holder& issuer, time_t revoked) {
    return MakeRevocationList(p.authority.certificate, issuer.key, {{serial, revoked}},
                              Utc(2026, 1, 1), Utc(2027, 1, 1))
        .value();
  };
  const Holder impostor = MakeHolder({"Impostor", kFrom, kUntil, true});
  const std::vector<std::string> anchors = {p.root.certificate};
  const std::vector<std::string> intermediates = {p.authority.certificate};
  const struct {
    const char* name;
    std::vector<std::string> lists;
    ChainVerdict verdict;
    std::string note;  // a text the notes must hold
  } kCases[] = {
      {"no lists", {}, ChainVerdict::kTrusted, "no revocation lists are configured"},
      {"revoked before", {list(p.authority, Utc(2025, 1, 1))}, ChainVerdict::kFailed, ""},
      {"revoked after",
       {list(p.authority, Utc(2025, 12, 1))},
       ChainVerdict::kTrusted,
       "was revoked on 20251201000000Z, after the moment it was used"},
      {"a list the issuer did not sign",
       {list(impostor, Utc(2025, 1, 1))},
       ChainVerdict::kTrusted,
       "does not verify with the issuer's key"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ChainOutcome outcome = VerifyChain({.leaf = p.leaf.certificate,
                                              .anchors = anchors,
                                              .intermediates = intermediates,
                                              .revocation_lists = c.lists,
                                              .at = kUsed,
                                              .revoked_before = kUsed,
                                              .use = LeafUse::kSigning});
    EXPECT_EQ(outcome.verdict, c.verdict) << outcome.detail;
    std::string notes;
    for (const auto& note : outcome.notes) notes += note + "\n";
    // An empty note is found at position 0, so the revoked-before case does not check its notes;
    // the reason and detail below carry that case.
    EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
    if (c.verdict == ChainVerdict::kFailed) {
      EXPECT_EQ(outcome.reason, "revoked");
      // The detail gives the revocation moment in GeneralizedTime form: 2025-01-01 appears as
      // 20250101000000Z.
      EXPECT_NE(outcome.detail.find("revoked on 20250101000000Z"), std::string::npos);
    }
  }
}

TEST(RevocationLists, ReadFromPemAndDer) {
  const Pki& p = pki();
  const std::string der =
      MakeRevocationList(p.authority.certificate, p.authority.key, {}, kFrom, kUntil).value();
  // A DER list comes back as one list with the same bytes. PEM armour around text that is not
  // base64, and plain junk, both give no value.
  EXPECT_EQ(RevocationListsFrom(der).value(), std::vector<std::string>{der});
  EXPECT_FALSE(RevocationListsFrom("-----BEGIN X509 CRL-----\nnot base64\n").has_value());
  EXPECT_FALSE(RevocationListsFrom("junk").has_value());
}

}  // namespace
}  // namespace qv::crypto
