// The development seal provider, loaded with the dynamic loader through the host's binding.

#include <gtest/gtest.h>

#include "common/crypto/certificate.h"
#include "common/crypto/chain.h"
#include "common/crypto/sm2.h"
#include "common/files.h"
#include "devoes/seal_store.h"
#include "oeshost/oes_library.h"
#include "seal/der.h"
#include "seal/ses.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "verify/time_stamp_check.h"

namespace qv::devoes {

namespace der = seal::der;
using seal::DecodeSignature;
using seal::kSm2WithSm3;
using seal::kSm3;
using seal::Signature;
namespace {

// Path of the built provider library, placed in the folder that QV_BIN_DIR names.
const std::string kLibrary = std::string(QV_BIN_DIR) + "/libqv-devoes.so";

// The seal store is created once for the whole suite; each test gets its own OESBase, loaded with
// the library and pointed at that store.
class DevOesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store_ = new testing::TempDir();
    // Creates a store holding one seal named demo with the given display name.
    ASSERT_TRUE(SealStore::Create(store_->path().string(), "demo", "测试印章", 3).has_value());
  }
  static void TearDownTestSuite() { delete store_; }

  void SetUp() override {
    // LoadOES's second argument names the store folder; an empty one leaves the provider with no
    // store, as the failure test shows.
    ASSERT_TRUE(oes_.LoadOES(kLibrary, store_->path().string()).has_value());
  }

  static testing::TempDir* store_;
  oeshost::OESBase oes_;
};
testing::TempDir* DevOesTest::store_ = nullptr;

TEST_F(DevOesTest, EveryFunctionThroughTheTwoCallProtocol) {
  EXPECT_EQ(oes_.GetProviderInfo().value().PuchName, "QV development seal provider");
  EXPECT_EQ(oes_.GetSealList().value(), std::vector<std::string>{"demo"});
  const std::string seal = oes_.GetSeal("demo").value();
  EXPECT_EQ(oes_.GetSeal("demo").value(), seal);  // the same bytes every time
  EXPECT_EQ(seal, common::ReadAll(store_->File("demo/seal.esl")).value());

  const auto info = oes_.GetSealInfo(seal).value();
  EXPECT_EQ(info.PuchSealName, "测试印章");
  // The seal's version and signer name match what the signatures made later carry.
  EXPECT_EQ(info.PuchVersion, "4");
  EXPECT_EQ(info.PuchSignerName, "测试印章");
  EXPECT_EQ(info.PuchSignMethod, kSm2WithSm3);
  EXPECT_EQ(info.PuchCertInfo, common::ReadAll(store_->File("demo/signer-cert.der")).value());
  const auto image = oes_.GetSealImage(seal, 0).value();
  EXPECT_EQ(image.SealImageType, "png");
  EXPECT_EQ(image.PiSealWidth, 40);
  EXPECT_EQ(image.PiSealHeight, 40);

  EXPECT_EQ(oes_.GetSignMethod().value(), "1.2.156.10197.1.501");
  EXPECT_EQ(oes_.GetDigestMethod().value(), "1.2.156.10197.1.401");
  const std::string datetime = oes_.GetSignDateTime().value();
  // 14 digits and a closing Z, the same shape as the "20260101000000Z" literal used below.
  EXPECT_EQ(datetime.size(), 15u);
  EXPECT_EQ(datetime.back(), 'Z');

  // SM3("abc"), the standard's example.
  const std::string digest = oes_.Digest("abc", kSm3).value();
  EXPECT_EQ(digest, crypto::Sm3("abc").value());
  EXPECT_EQ(digest.substr(0, 4), "\x66\xc7\xf0\xf4");

  // Sign takes the seal name, the property path, the method, the time and the digest; decoding the
  // result shows each copied into the signature along with the seal's DER.
  const std::string signature =
      oes_.Sign("demo", "/Doc_0/Signs/Sign_0/Signature.xml", kSm2WithSm3, datetime, digest).value();
  const Signature decoded = DecodeSignature(signature).value();
  EXPECT_EQ(decoded.version, 4);
  EXPECT_EQ(decoded.seal_der, seal);  // byte for byte the seal
  EXPECT_EQ(decoded.data_hash, digest);
  EXPECT_EQ(decoded.property, "/Doc_0/Signs/Sign_0/Signature.xml");
  EXPECT_EQ(decoded.time, datetime);
  // Verify gets the seal, the digest and the signature, with the remaining string arguments empty
  // and 0 as the last one.
  EXPECT_TRUE(oes_.Verify(seal, digest, "", "", "", signature, 0).value());
  EXPECT_EQ(oes_.GetSignImage(signature, 0).value().PuchSealImage, image.PuchSealImage);
}

TEST_F(DevOesTest, FailuresHaveTheirOwnTexts) {
  EXPECT_EQ(oes_.GetSeal("nope").error().text, "no seal \"nope\" in the seal store");
  // rfind(..., 0) == 0 tests only the prefix; the rest of the text is the DER decoder's reason.
  EXPECT_EQ(oes_.GetSealInfo("not a seal").error().text.rfind("not a seal: der: ", 0), 0u);
  const std::string seal = oes_.GetSeal("demo").value();
  const std::string digest = oes_.Digest("abc", kSm3).value();
  const std::string signature =
      oes_.Sign("demo", "p", kSm2WithSm3, "20260101000000Z", digest).value();
  EXPECT_EQ(oes_.Verify(seal, "other digest", "", "", "", signature, 0).error().text,
            "dataHash does not match the digest");
  std::string tampered = signature;
  tampered[tampered.size() - 5] ^= 1;  // inside the SM2 signature
  // Only the failure is checked; the text for a bad signature value is not pinned.
  EXPECT_FALSE(oes_.Verify(seal, digest, "", "", "", tampered, 0).has_value());
  EXPECT_EQ(oes_.Verify("other seal", digest, "", "", "", signature, 0).error().text,
            "the seal differs from the seal inside the signature");

  // A provider loaded with an empty path has no store to list from.
  oeshost::OESBase without_store;
  ASSERT_TRUE(without_store.LoadOES(kLibrary, "").has_value());
  EXPECT_EQ(without_store.GetSealList().error().text,
            "no seal store: OES_SetPath has not named the store's folder");
  // An existing but empty folder is a store without seals, which is an error rather than an empty
  // list.
  testing::TempDir empty;
  oeshost::OESBase empty_store;
  ASSERT_TRUE(empty_store.LoadOES(kLibrary, empty.path().string()).has_value());
  EXPECT_EQ(empty_store.GetSealList().error().text,
            "the seal store " + empty.path().string() + " holds no seal");
}

// Signatures made by other producers verify too: SM3 of the stored Signature.xml is the digest.
TEST_F(DevOesTest, VerifiesSealsFromOtherProducers) {
  testing::TempDir dir;
  const struct {
    std::string fixture;
    std::string error;  // empty: verifies
  } kCases[] = {
      {"signed-ses-v4.ofd", ""},
      {"signed-ses-v4-riding-5p.ofd", ""},
      {"signed-ses-v4-2seals-5p.ofd", ""},
      {"signed-ses-v4-invoice-mixed-sizes.ofd", ""},
      {"signed-ses-v1-tampered.ofd", "dataHash does not match the digest"},
  };
  // Each fixture is an OFD zip in which every entry ending in /SignedValue.dat is a signature, and
  // Signature.xml in the same folder is what was digested.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    std::map<std::string, std::string> entries;
    for (auto& entry : testing::ReadZip(testing::CopyFixture(c.fixture, dir.path()))) {
      entries[entry.name] = std::move(entry.content);
    }
    int signatures = 0;
    for (const auto& [name, content] : entries) {
      if (!name.ends_with("/SignedValue.dat")) continue;
      // The trailing slash is kept so that folder + "Signature.xml" names the sibling entry.
      const std::string folder =
          name.substr(0, name.size() - std::string("SignedValue.dat").size());
      const std::string digest = crypto::Sm3(entries.at(folder + "Signature.xml")).value();
      const auto decoded = DecodeSignature(content);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
      // A separate Seal.esl is used when the folder has one; otherwise the seal embedded in the
      // signature is passed in, so the seal comparison cannot fail.
      const std::string seal = entries.contains(folder + "Seal.esl")
                                   ? entries.at(folder + "Seal.esl")
                                   : decoded->seal_der;
      auto verified = oes_.Verify(seal, digest, "", "", "", content, 0);
      if (c.error.empty()) {
        EXPECT_TRUE(verified.has_value()) << name << ": " << verified.error().text;
      } else {
        ASSERT_FALSE(verified.has_value()) << name;
        EXPECT_EQ(verified.error().text, c.error);
      }
      ++signatures;
    }
    // Fails a fixture that holds no signatures, which would otherwise pass vacuously.
    EXPECT_GT(signatures, 0);
  }
}

// Stores under one development root: the root is made once and reused, it issues every
// certificate, and a store with an authority time-stamps each signature value it makes.
TEST(DevOesStores, ShareARootAndTimeStampTheirSignatures) {
  testing::TempDir folder;
  const std::string root = folder.File("root");
  // Both stores name the same root folder: the first call creates the root, the second finds it
  // and reuses it.
  ASSERT_TRUE(SealStore::Create(folder.File("a"), "a", "Seal A", 3, root).has_value());
  const std::string root_certificate = common::ReadAll(root + "/root-cert.der").value();
  ASSERT_TRUE(SealStore::Create(folder.File("b"), "b", "Seal B", 3, root).has_value());
  EXPECT_EQ(common::ReadAll(root + "/root-cert.der").value(), root_certificate);  // reused
  ASSERT_TRUE(SealStore::CreateTimeStampAuthority(folder.File("a"), 3, root).has_value());
  const std::string authority = common::ReadAll(folder.File("a/tsa/tsa-cert.der")).value();
  // A second creation of the authority keeps the certificate made by the first.
  ASSERT_TRUE(SealStore::CreateTimeStampAuthority(folder.File("a"), 3, root).has_value());
  EXPECT_EQ(common::ReadAll(folder.File("a/tsa/tsa-cert.der")).value(), authority);  // kept

  const std::vector<std::string> anchors = {root_certificate};
  for (const char* certificate :
       {"a/a/signer-cert.der", "a/a/maker-cert.der", "b/b/signer-cert.der", "b/b/maker-cert.der"}) {
    SCOPED_TRACE(certificate);
    const std::string der = common::ReadAll(folder.File(certificate)).value();
    // Every signer and maker certificate of both stores is issued by the development root and
    // chains to it, as the only anchor, at the current time.
    EXPECT_EQ(crypto::ReadCertificate(der)->issuer, "CN=QV Development Root,O=QV Development,C=CN");
    const auto chain = crypto::VerifyChain(
        {.leaf = der, .anchors = anchors, .at = std::time(nullptr), .revoked_before = 0});
    EXPECT_EQ(chain.verdict, crypto::ChainVerdict::kTrusted) << chain.detail;
  }

  for (const char* store : {"a", "b"}) {
    SCOPED_TRACE(store);
    oeshost::OESBase oes;
    ASSERT_TRUE(oes.LoadOES(kLibrary, folder.File(store)).has_value());
    const std::string digest = oes.Digest("abc", kSm3).value();
    const Signature signature =
        DecodeSignature(oes.Sign(store, "/p", kSm2WithSm3, "20261201000000Z", digest).value())
            .value();
    // Only store a has a time-stamp authority, so only its signatures carry a time stamp.
    EXPECT_EQ(signature.time_stamp.has_value(), std::string(store) == "a");
    if (!signature.time_stamp) continue;
    const verify::TrustMaterial trust{.timestamp_anchors = anchors};
    // The stamp is checked against the signature value it covers, with the development root as its
    // only anchor.
    const auto stamp = verify::CheckTimeStamp("time-stamp", *signature.time_stamp,
                                              signature.signature, trust, std::time(nullptr));
    EXPECT_EQ(stamp.check.result, verify::Outcome::kPassed) << stamp.check.detail;
    EXPECT_TRUE(stamp.time.has_value());
  }
}

}  // namespace
}  // namespace qv::devoes
