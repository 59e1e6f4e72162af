/*
 * Tests CheckSignatures and its report on fixture packages from two folders and on packages
 * altered or built in the test. check() checks every signature of document 0 at the fixed moment
 * kNow, optionally with known certificates to use for a value that carries none. The tests cover
 * the result of each part, the overall status and the first check that decides it, the JSON
 * report, bare SM2 values, CMS and SM2 SignedData values built here with OpenSSL and the DER
 * helpers, and damage that must show as a problem on the signature rather than a failed call.
 */
#include "ofd/signature_check.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>

#include "common/crypto/certificate.h"
#include "common/crypto/sm2.h"
#include "seal/der.h"
#include "seal/ses.h"
#include "support/package_of.h"
#include "support/zip_builder.h"

namespace qv::ofd {
namespace {

using Entries = std::map<std::string, std::string>;

// Reads a ZIP archive from QV_FIXTURES_DIR into a map from name to content. If a name repeats, the
// later content wins.
Entries fixture(const std::string& name) {
  Entries entries;
  for (auto& entry : testing::ReadZip(std::string(QV_FIXTURES_DIR) + "/" + name))
    entries[entry.name] = std::move(entry.content);
  return entries;
}

// The moment the report is made: after every fixture's certificate ended.
constexpr time_t kNow = 1796083200;  // 2026-12-01

std::vector<SignatureCheck> check(const Entries& entries,
                                  std::vector<std::string> known_certificates = {}) {
  // Options are given by designated initializers, so any option not named keeps its default.
  return CheckSignatures(testing::PackageOf(entries), 0,
                         {.now = kNow, .known_certificates = known_certificates})
      .value();
}

crypto::CertificateRequest request(std::string name, time_t from, time_t until) {
  // Subject common name as given, organization fixed as "Org", validity in seconds since the
  // epoch.
  crypto::CertificateRequest request;
  request.subject_common_name = std::move(name);
  request.subject_organization = "Org";
  request.not_before = from;
  request.not_after = until;
  return request;
}

// The certificate of the test signer, as signed-ses-v4.ofd carries it.
std::string testSignerCertificate() {
  const Entries entries = fixture("signed-ses-v4.ofd");
  // The certificate is taken from the SES signature value, where the v4 fixture carries it.
  return seal::DecodeSignature(entries.at("Doc_0/Signs/Sign_0/SignedValue.dat")).value().cert;
}

Entries wildFixture(const std::string& name) {
  // Same as fixture, but reads from QV_WILD_FIXTURES_DIR.
  Entries entries;
  for (auto& entry : testing::ReadZip(std::string(QV_WILD_FIXTURES_DIR) + "/" + name))
    entries[entry.name] = std::move(entry.content);
  return entries;
}

// What each fixture's report says: the documents other software signed.
TEST(SignatureCheck, FixturesReportWhatTheirSignaturesHold) {
  struct Expected {
    std::string id;
    bool valid;
    std::vector<std::string> mismatched;
    // Results left empty mean that part could not be judged, as for a bare value with no signer.
    std::optional<bool> data_hash, value, seal_maker;
    bool protects_list;
    bool expired = true;  // the test certificates have ended; reported, not a problem
  };
  const struct {
    const char* file;
    std::vector<Expected> signatures;
  } kCases[] = {
      // Used in 2026 with a seal and a certificate that ended in 2022.
      {"signed-ses-v4.ofd", {{"1", false, {}, true, true, true, false}}},
      {"signed-ses-v4-riding-5p.ofd", {{"s001", true, {}, true, true, true, true}}},
      {"signed-ses-v4-invoice-mixed-sizes.ofd", {{"2", true, {}, true, true, true, true}}},
      {"signed-ses-v4-2seals-5p.ofd",
       {{"s001", false, {"/Doc_0/Signs/Signatures.xml"}, true, true, true, true},
        {"s007", true, {}, true, true, true, false}}},
      // Edited after signing: every digest is off, and the producer signed the digest itself
      // rather than the structure the standard names, so the value does not verify either.
      {"signed-ses-v1-tampered.ofd",
       {{"0",
         false,
         {"/Doc_0/Document.xml", "/Doc_0/Pages/Page_0/Content.xml",
          "/Doc_0/Pages/Page_1/Content.xml", "/Doc_0/PublicRes.xml", "/OFD.xml",
          "/Doc_0/Signs/Sign_0/Seal.esl"},
         false,
         false,
         true,
         false,
         false}}},
      // A bare SM2 value names no signer: its references are checked, its value cannot be.
      {"signed-sign-raw-sm2.ofd",
       {{"s001", false, {}, std::nullopt, std::nullopt, std::nullopt, false}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto checks = check(fixture(c.file));
    ASSERT_EQ(checks.size(), c.signatures.size());
    for (size_t i = 0; i < checks.size(); ++i) {
      const SignatureCheck& got = checks[i];
      const Expected& want = c.signatures[i];
      SCOPED_TRACE(want.id);
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(got.valid, want.valid);
      EXPECT_EQ(got.mismatched, want.mismatched);
      // No fixture lacks an entry its references name.
      EXPECT_TRUE(got.missing.empty());
      EXPECT_EQ(got.data_hash, want.data_hash);
      EXPECT_EQ(got.value, want.value);
      EXPECT_EQ(got.seal_maker, want.seal_maker);
      EXPECT_EQ(got.protects_list, want.protects_list);
      // A signature is valid exactly when it has no problems.
      EXPECT_EQ(got.valid, got.problems.empty()) << ::testing::PrintToString(got.problems);
      // A value without a certificate reports none, so expiry is compared only when one is
      // present.
      if (got.certificate) {
        EXPECT_EQ(got.certificate->expired, want.expired);
      }
    }
  }
}

// Every signed document we hold gets the status its bytes deserve, and none is trusted: no
// anchors are configured. The reason of the first check that decides it is named.
TEST(SignatureCheck, EverySignedFixtureHasTheStatusItsBytesDeserve) {
  using verify::Status;
  struct Expected {
    Status status;
    std::string deciding;  // "check/reason" of the first failed or undetermined check; "" if none
  };
  const struct {
    std::string file;
    bool wild;
    std::vector<Expected> signatures;
  } kCases[] = {
      {"signed-ses-v4.ofd", false, {{Status::kInvalid, "seal-validity/seal-expired"}}},
      {"signed-ses-v4-riding-5p.ofd", false, {{Status::kIntact, ""}}},
      {"signed-ses-v4-invoice-mixed-sizes.ofd", false, {{Status::kIntact, ""}}},
      {"signed-ses-v4-2seals-5p.ofd",
       false,
       {{Status::kInvalid, "references/reference-mismatch"}, {Status::kIntact, ""}}},
      {"signed-ses-v1-tampered.ofd", false, {{Status::kInvalid, "references/reference-mismatch"}}},
      {"signed-sign-raw-sm2.ofd",
       false,
       {{Status::kIndeterminate, "signer-signature/no-certificate"}}},
      {"orphan-page-entry.ofd", true, {{Status::kIntact, ""}}},
      // Both signatures protect pages that were changed afterwards.
      {"signed-2p.ofd",
       true,
       {{Status::kInvalid, "references/reference-mismatch"},
        {Status::kInvalid, "references/reference-mismatch"}}},
      // The seal maker's certificate begins the day after the seal's making date: taken as the
      // same day, with a note.
      {"signed-easyofd.ofd", true, {{Status::kIntact, ""}}},
      // Its signature algorithm is given as the identifier of SM2 SignedData.
      {"signed-image-seal.ofd", true, {{Status::kInvalid, "algorithms/algorithm-mismatch"}}},
      {"signed-office-8p.ofd", true, {{Status::kInvalid, "data-hash/data-hash-mismatch"}}},
      {"template-letter-case.ofd", true, {{Status::kIntact, ""}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto checks = check(c.wild ? wildFixture(c.file) : fixture(c.file));
    ASSERT_EQ(checks.size(), c.signatures.size());
    for (size_t i = 0; i < checks.size(); ++i) {
      const SignatureCheck& got = checks[i];
      EXPECT_EQ(got.status, c.signatures[i].status) << verify::StatusText(got.status);
      std::string deciding;
      for (const auto& item : got.checks) {
        // Checks marked untrusted are passed over, so the deciding check is the first that failed
        // or was undetermined on its own terms.
        if (item.result != verify::Outcome::kPassed && !item.untrusted) {
          deciding = item.name + "/" + item.reason;
          break;
        }
      }
      EXPECT_EQ(deciding, c.signatures[i].deciding);
      EXPECT_NE(got.status, Status::kTrusted);
      // Every case takes its signing time from the claimed time.
      EXPECT_EQ(got.time_source, "claimed");
    }
  }
}

TEST(SignatureCheck, ReportCarriesWhoSignedWhereAndWhen) {
  const auto checks = check(fixture("signed-ses-v4-riding-5p.ofd"));
  ASSERT_EQ(checks.size(), 1u);
  const SignatureCheck& riding = checks[0];
  EXPECT_EQ(riding.location, "Doc_0/Signs/Sign_0/Signature.xml");
  EXPECT_EQ(riding.type, "Seal");
  // Pages are the IDs of the pages the stamps stand on; this seal rides across five pages.
  EXPECT_EQ(riding.pages, (std::vector<std::string>{"1", "21", "43", "63", "83"}));
  EXPECT_EQ(riding.time, "20210519125344Z");
  ASSERT_TRUE(riding.seal.has_value());
  EXPECT_EQ(riding.seal->name, "OFD R&W 测试用印章");
  EXPECT_EQ(riding.signer, "CN=Test Certificate,L=Hangzhou,ST=Zhejiang,O=OFD R&W,C=CN");
  EXPECT_EQ(riding.certificate->not_after, "20220421143908Z");
  EXPECT_EQ(riding.reference_count, 9u);

  const auto json = SignatureReportJson(checks).dump();
  // find returning 0 means the array starts with this text, which pins the order of the first
  // keys. The check below only requires its text to appear somewhere.
  EXPECT_EQ(
      json.find(R"([{"id":"s001","loc":"Doc_0/Signs/Sign_0/Signature.xml","type":"Seal",)"
                R"("pages":["1","21","43","63","83"],"time":"20210519125344Z","seal":{"id":)"),
      0u)
      << json;
  EXPECT_NE(
      json.find(R"("references":{"count":9,"mismatched":[],"missing":[]},"dataHash":true,)"
                R"("value":true,"sealMaker":true,"protectsList":true,"valid":true,"problems":[],)"
                R"("status":"intact","checks":[{"name":"references","result":"passed",)"),
      std::string::npos)
      << json;
}

TEST(SignatureCheck, BareSignatureVerifiesWithAKnownCertificate) {
  const Entries entries = fixture("signed-sign-raw-sm2.ofd");
  // The known certificate supplies the public key for a value that names no signer, and the
  // signer's name comes from it.
  const auto checks = check(entries, {testSignerCertificate()});
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].value, true);
  EXPECT_TRUE(checks[0].valid) << ::testing::PrintToString(checks[0].problems);
  EXPECT_EQ(checks[0].signer, "CN=Test Certificate,L=Hangzhou,ST=Zhejiang,O=OFD R&W,C=CN");

  // Another signer's certificate does not make it verify.
  auto other_key = crypto::Sm2Key::Generate().value();
  // A self-signed certificate for a fresh key, valid for one hour from kNow.
  const std::string other =
      crypto::MakeCertificate(request("Other", kNow, kNow + 3600), other_key, other_key, "")
          .value();
  const auto unknown = check(entries, {other});
  EXPECT_FALSE(unknown[0].valid);
  // With a certificate for another key, the value's result stays unknown rather than false.
  EXPECT_FALSE(unknown[0].value.has_value());
}

// A P-256 key and a self-signed certificate for it, made the plain OpenSSL way.
struct EcSigner {
  // Both handles are owned by the object and freed in the destructor.
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  EcSigner() {
    key = EVP_EC_gen("P-256");
    certificate = X509_new();
    // A serial number is set because a certificate needs one.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 3);
    // From before the fixture's stated signing time (2020-04-22).
    ASN1_TIME_set(X509_getm_notBefore(certificate), 1577836800);  // 2020-01-01
    // The end of validity is one hour after the current clock, not after kNow.
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("EC Signer"), -1, -1, 0);
    // The issuer is the subject, so the certificate is self-signed with its own key.
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
  }
  ~EcSigner() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
  // CMS SignedData over `content` with signed attributes, detached or carrying it.
  std::string Sign(std::string_view content, bool detached) const {
    // The memory BIO reads `content` in place. CMS_BINARY keeps the bytes as they are, without
    // text line-ending conversion.
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    CMS_ContentInfo* cms =
        CMS_sign(certificate, key, nullptr, in, CMS_BINARY | (detached ? CMS_DETACHED : 0));
    std::string der;
    unsigned char* out = nullptr;
    // If signing fails, the result is an empty string; the test asserts the value is non-empty.
    const int length = cms == nullptr ? 0 : i2d_CMS_ContentInfo(cms, &out);
    if (length > 0) der.assign(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    CMS_ContentInfo_free(cms);
    BIO_free(in);
    return der;
  }
};

// The SM2 form of SignedData, built from its parts: detached, signed attributes holding the
// SM3 digest of `content`, the certificate carried.
std::string sm2SignedData(std::string_view content, const crypto::Sm2Key& key,
                          const std::string& certificate) {
  namespace der = seal::der;
  // Concatenates the encodings in the order given and wraps them in a SET tag.
  auto set = [](std::initializer_list<std::string_view> items) {
    std::string joined;
    for (auto item : items) joined += item;
    return der::Element(der::kSet, joined);
  };
  // The digest algorithm identifier, used both in the SignedData's digest algorithms and in the
  // SignerInfo.
  const std::string sm3 = der::Sequence({der::Oid("1.2.156.10197.1.401")});
  // Two signed attributes, each an identifier with a SET of values; the second holds Sm3(content)
  // as an octet string.
  const std::string attributes =
      set({der::Sequence(
               {der::Oid("1.2.840.113549.1.9.3"), set({der::Oid("1.2.156.10197.6.1.4.2.1")})}),
           der::Sequence({der::Oid("1.2.840.113549.1.9.4"),
                          set({der::OctetString(crypto::Sm3(content).value())})})});
  // The signature covers the attributes encoded with their SET tag.
  const std::string signature = key.Sign(attributes).value();
  std::string implicit_attributes = attributes;
  // CMS stores signed attributes as [0] IMPLICIT while the signature covers the SET form, so only
  // the first tag byte changes here and a verifier must restore it.
  implicit_attributes[0] = static_cast<char>(der::kContext0);
  // Fields in SignerInfo order: version, signer identifier, digest algorithm, signed attributes,
  // signature algorithm, signature.
  const std::string signer = der::Sequence(
      {der::Integer(1), der::Sequence({der::Integer(7)}), sm3, implicit_attributes,
       der::Sequence({der::Oid("1.2.156.10197.1.301.1")}), der::OctetString(signature)});
  // SignedData with version, digest algorithms, content info with no content (detached), the
  // certificate under [0], and one SignerInfo.
  const std::string signed_data = der::Sequence(
      {der::Integer(1), set({sm3}), der::Sequence({der::Oid("1.2.156.10197.6.1.4.2.1")}),
       der::Element(der::kContext0, certificate), set({signer})});
  // The outer ContentInfo holds its type identifier and the SignedData under an explicit [0].
  return der::Sequence(
      {der::Oid("1.2.156.10197.6.1.4.2.2"), der::Element(der::kContext0, signed_data)});
}

// SignedValue.dat of the bare fixture is replaced with each value while the description stays the
// same, so only the value's own check decides validity. A value over different bytes is invalid,
// yet the signer is still named from the certificate it carries.
TEST(SignatureCheck, SignedDataOverTheDescription) {
  const Entries original = fixture("signed-sign-raw-sm2.ofd");
  const std::string kValue = "Doc_0/Signs/Sign_0/SignedValue.dat";
  const std::string description = original.at("Doc_0/Signs/Sign_0/Signature.xml");
  const EcSigner ec;
  auto sm2_key = crypto::Sm2Key::Generate().value();
  const std::string sm2_certificate =
      crypto::MakeCertificate(request("Signer", 1577836800, kNow + 3600), sm2_key, sm2_key, "")
          .value();
  const struct {
    const char* name;
    std::string value;
    bool valid;
    std::string signer;
  } kCases[] = {
      {"CMS, detached", ec.Sign(description, true), true, "CN=EC Signer"},
      {"CMS, carrying the description", ec.Sign(description, false), true, "CN=EC Signer"},
      {"CMS over other bytes", ec.Sign(description + " ", true), false, "CN=EC Signer"},
      {"CMS carrying other bytes", ec.Sign("other", false), false, "CN=EC Signer"},
      {"SM2 SignedData", sm2SignedData(description, sm2_key, sm2_certificate), true,
       "CN=Signer,O=Org,C=CN"},
      {"SM2 SignedData over other bytes", sm2SignedData("other", sm2_key, sm2_certificate), false,
       "CN=Signer,O=Org,C=CN"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.value.empty());
    Entries entries = original;
    entries[kValue] = c.value;
    const auto checks = check(entries);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].valid, c.valid) << ::testing::PrintToString(checks[0].problems);
    EXPECT_EQ(checks[0].signer, c.signer);
    // Each carried certificate must be reported as not expired.
    EXPECT_FALSE(checks[0].certificate->expired);
  }
}

// Damage anywhere gives a problem on that signature, never a failed report.
TEST(SignatureCheck, DamagedPartsArePlainProblems) {
  // Each row damages the v4 fixture in one way, and the first problem must begin with the text
  // given.
  const std::string kValue = "Doc_0/Signs/Sign_0/SignedValue.dat";
  const std::string kDescription = "Doc_0/Signs/Sign_0/Signature.xml";
  const struct {
    const char* name;
    std::function<void(Entries&)> damage;
    std::string problem;
  } kCases[] = {
      {"unknown form", [&](Entries& e) { e[kValue] = "hello"; }, "unsupported signature form"},
      {"truncated seal signature", [&](Entries& e) { e[kValue] = e[kValue].substr(0, 200); },
       "unsupported signature form"},
      {"no signed value", [&](Entries& e) { e.erase(kValue); }, "the signed value is missing"},
      {"no description", [&](Entries& e) { e.erase(kDescription); },
       "the signature description is missing"},
      {"description not XML", [&](Entries& e) { e[kDescription] = "<ofd:Signature"; },
       "the signature description is unreadable"},
      {"protected entry gone", [](Entries& e) { e.erase("Doc_0/PublicRes.xml"); },
       "/Doc_0/PublicRes.xml is missing"},
      {"page changed", [](Entries& e) { e["Doc_0/Pages/Page_0/Content.xml"] += " "; },
       "digest of /Doc_0/Pages/Page_0/Content.xml does not match"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Entries entries = fixture("signed-ses-v4.ofd");
    c.damage(entries);
    const auto checks = check(entries);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_FALSE(checks[0].valid);
    ASSERT_FALSE(checks[0].problems.empty());
    // find returning 0 requires the problem to start with the text, so details may follow it.
    EXPECT_EQ(checks[0].problems[0].find(c.problem), 0u)
        << ::testing::PrintToString(checks[0].problems);
  }
  // A document with no signature list has no signatures; one with no such document fails.
  const Entries unsigned_document = fixture("one-page.ofd");
  // The one-page fixture has no signature list, so the result is an empty list rather than an
  // error.
  EXPECT_TRUE(check(unsigned_document).empty());
  // Document index 1 does not exist in this package, so the call itself fails.
  EXPECT_FALSE(CheckSignatures(testing::PackageOf(unsigned_document), 1, {}).has_value());
}

}  // namespace
}  // namespace qv::ofd
