/*
 * Tests writing and reading electronic seals and signatures. A seal info of version 4 or 5 is
 * encoded, then wrapped with a maker certificate, a signature and an optional time stamp. The
 * result is read back both strictly by DecodeSeal and as facts by ReadSealFacts. A to-be-signed
 * part built over that seal is wrapped in a signature and decoded. Further cases cover certificate
 * digest lists, the forms of a time stamp at a signature's end, and a property laid out as no
 * known version.
 */
#include "seal/ses.h"

#include <gtest/gtest.h>

#include "seal/der.h"

namespace qv::seal {
namespace {

// Every field is filled so that a round trip checks them all; each test changes only what it
// needs.
SesSealInfo info(int64_t version) {
  SesSealInfo result;
  result.version = version;
  result.vid = "V";
  result.es_id = "id";
  result.name = "名称";
  result.certs = {"certificate"};
  result.create_date = "20250101000000Z";
  result.valid_start = "20250101000000Z";
  result.valid_end = "20260101000000Z";
  result.picture_type = "png";
  result.picture = "picture";
  return result;
}

// Versions 4 and 5, with and without time stamps, read back as written: strictly and as a verifier
// reads any seal.
TEST(Ses, SealsAndSignaturesOfVersionsFourAndFive) {
  for (const int64_t version : {4, 5}) {
    for (const bool stamped : {false, true}) {
      SCOPED_TRACE(std::to_string(version) + (stamped ? " stamped" : ""));
      const std::optional<std::string> stamp =
          stamped ? std::optional<std::string>("token") : std::nullopt;
      const std::string info_der = EncodeSealInfo(info(version));
      const std::string seal_der = EncodeSeal(info_der, "maker", "signature", stamp);

      auto seal = DecodeSeal(seal_der);
      ASSERT_TRUE(seal.has_value()) << seal.error().text;
      EXPECT_EQ(seal->info.version, version);
      // The decoder keeps the info's encoded bytes exactly as they came, which is what the
      // signature covers.
      EXPECT_EQ(seal->info_der, info_der);
      EXPECT_EQ(seal->time_stamp, stamp);

      auto facts = ReadSealFacts(seal_der);
      ASSERT_TRUE(facts.has_value()) << facts.error().text;
      EXPECT_EQ(facts->header_id, "ES");
      EXPECT_EQ(facts->version, version);
      // A plain certificate list reads as type 1; a digest list reads as type 2.
      EXPECT_EQ(facts->cert_list_type, 1);
      EXPECT_EQ(facts->certs, std::vector<std::string>{"certificate"});
      EXPECT_EQ(facts->valid_end, "20260101000000Z");
      EXPECT_TRUE(facts->property_problem.empty());
      EXPECT_EQ(facts->time_stamp, stamp);
      // For versions 4 and 5 the first signed form is the info bytes themselves; version 1
      // differs, as the last test shows.
      EXPECT_EQ(facts->signed_forms.front(), info_der);

      // The version is passed on so that the to-be-signed part follows that version's layout.
      const std::string tbs = EncodeTbsSign(seal_der, "20250601000000Z", "hash", "/p", version);
      auto signature = DecodeSignature(EncodeSignature(tbs, "cert", "value", stamp));
      ASSERT_TRUE(signature.has_value()) << signature.error().text;
      EXPECT_EQ(signature->version, version);
      // The whole seal comes back byte for byte from inside the signature.
      EXPECT_EQ(signature->seal_der, seal_der);
      EXPECT_EQ(signature->time_stamp, stamp);
    }
  }
}

TEST(Ses, ACertificateDigestListNamesItsAlgorithm) {
  SesSealInfo digests = info(4);
  digests.cert_digests = {{"SM3", "digest one"}, {"SHA-256", "digest two"}};
  auto facts = ReadSealFacts(EncodeSeal(EncodeSealInfo(digests), "maker", "signature"));
  ASSERT_TRUE(facts.has_value()) << facts.error().text;
  EXPECT_EQ(facts->cert_list_type, 2);
  // With a digest list, no certificates are reported, only the digests paired with their
  // algorithms.
  EXPECT_TRUE(facts->certs.empty());
  ASSERT_EQ(facts->cert_digests.size(), 2u);
  EXPECT_EQ(facts->cert_digests[1].algorithm, "SHA-256");
  EXPECT_EQ(facts->cert_digests[1].digest, "digest two");
  EXPECT_TRUE(DecodeSeal(EncodeSeal(EncodeSealInfo(digests), "maker", "signature")).has_value());
}

// The forms of a time stamp that writers put at the end of a signature.
TEST(Ses, TimeStampsInTheFormsWritersUse) {
  const std::string tbs =
      EncodeTbsSign(EncodeSeal(EncodeSealInfo(info(4)), "m", "s"), "20250601000000Z", "hash", "/p");
  // A sequence holding one object identifier serves as the token; whatever the wrapping, the
  // decoder must return exactly these bytes.
  const std::string token = der::Sequence({der::Oid("1.2.840.113549.1.7.2")});
  // Builds a signature whose last element is `ending`; an empty ending leaves the four fields
  // alone.
  auto signatureEnding = [&](std::string_view ending) {
    return der::Sequence(
        {tbs, der::OctetString("cert"), der::Oid(kSm2WithSm3), der::BitString("value"), ending});
  };
  const struct {
    const char* name;
    std::string ending;
    std::optional<std::string> stamp;
  } kCases[] = {
      {"[0] EXPLICIT BIT STRING", der::Element(der::kContext0, der::BitString(token)), token},
      {"[0] EXPLICIT OCTET STRING", der::Element(der::kContext0, der::OctetString(token)), token},
      {"[0] EXPLICIT token", der::Element(der::kContext0, token), token},
      {"[0] IMPLICIT BIT STRING",
       der::Element(der::kContext0Primitive, std::string(1, '\0') + token), token},
      {"none", "", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto signature = DecodeSignature(signatureEnding(c.ending));
    ASSERT_TRUE(signature.has_value()) << signature.error().text;
    EXPECT_EQ(signature->time_stamp, c.stamp);
  }
  // An explicit [0] that holds an integer fits none of the forms, so the whole signature is
  // refused rather than the stamp being dropped.
  EXPECT_FALSE(
      DecodeSignature(signatureEnding(der::Element(der::kContext0, der::Integer(1)))).has_value());
}

// A seal whose property is laid out as no version we know still names itself; what cannot be
// read is said, not guessed.
TEST(Ses, AnUnreadablePropertyIsSaidNotGuessed) {
  // A property of an integer, a name, a sequence and three UTCTime values fits neither version 4
  // nor version 5. The reader must still give the name, and say what it could not read.
  const std::string property = der::Sequence(
      {der::Integer(1), der::Utf8String("旧印章"), der::Sequence({der::Ia5String("1")}),
       der::Element(der::kUtcTime, "191218125346Z"), der::Element(der::kUtcTime, "191218125346Z"),
       der::Element(der::kUtcTime, "291218125346Z")});
  const std::string seal_info = der::Sequence(
      {der::Sequence({der::Ia5String("ES"), der::Integer(1), der::Ia5String("v")}),
       der::Ia5String("id"), property,
       der::Sequence(
           {der::Ia5String("PNG"), der::OctetString("p"), der::Integer(1), der::Integer(1)}),
       der::Sequence(
           {der::Sequence({der::Oid("1.2.3"), der::Boolean(true), der::OctetString("x")})})});
  const std::string signed_part =
      der::Sequence({der::OctetString("maker"), der::Oid(kSm2WithSm3), der::BitString("sig")});
  // The header gives version 1, and the signed part has no time stamp.
  auto facts = ReadSealFacts(der::Sequence({seal_info, signed_part}));
  ASSERT_TRUE(facts.has_value()) << facts.error().text;
  // The version and the name come through even though the property as a whole could not be read.
  EXPECT_EQ(facts->version, 1);
  EXPECT_EQ(facts->name, "旧印章");
  EXPECT_NE(facts->property_problem.find("certificate list"), std::string::npos)
      << facts->property_problem;
  ASSERT_EQ(facts->extensions.size(), 1u);
  EXPECT_TRUE(facts->extensions[0].critical);
  EXPECT_EQ(facts->maker_cert, "maker");
  // Version 1 signs the information, the certificate and the algorithm together.
  EXPECT_NE(facts->signed_forms.front(), seal_info);
}

}  // namespace
}  // namespace qv::seal
