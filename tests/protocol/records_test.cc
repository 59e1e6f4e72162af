#include "protocol/records.h"

#include <gtest/gtest.h>

namespace qv::protocol {
namespace {

TEST(Records, EncodeCompactInKeyOrderWithEveryKey) {
  SignParameter sign;
  sign.provider = "dev";
  sign.result_file = "/tmp/r.sign";
  sign.puch_doc_property = "Doc_0/Signs/Sign_0/Signature.xml <&>";
  EXPECT_EQ(
      Encode(sign),
      R"({"provider":"dev","result_file":"/tmp/r.sign","is_unload_dll":false,"puch_seal_id":"",)"
      R"("puch_doc_property":"Doc_0/Signs/Sign_0/Signature.xml \u003c\u0026\u003e","puch_digest_value":"",)"
      R"("puch_sign_datetime":""})");

  OESBaseInfo info;
  // A lone 0xff byte is not valid UTF-8 and comes out as the three bytes of U+FFFD.
  info.provider.PuchName = "\xff";
  info.seal_width = 40;
  EXPECT_EQ(Encode(info),
            "{\"provider\":{\"PuchName\":\"\xef\xbf\xbd\",\"PuchCompany\":\"\",\"PuchVersion\":"
            "\"\",\"PuchExtend\":\"\"},"
            "\"seal_width\":40,\"seal_height\":0,\"signature_datetime\":\"\",\"signature_method\":"
            "\"\",\"digest_method\":\"\"}");

  // cmd_parameters holds the parameter record already encoded, so it appears as an escaped JSON
  // string inside the command.
  Command command{"digest", Encode(DigestParameter{{"dev", "r", true}, "QUJD", ""})};
  EXPECT_EQ(Encode(command),
            R"({"command":"digest","cmd_parameters":"{\"provider\":\"dev\",\"result_file\":\"r\",)"
            R"(\"is_unload_dll\":true,\"digest_data\":\"QUJD\",\"digest_file\":\"\"}"})");
}

TEST(Records, DecodeIgnoresUnknownKeysAndDefaultsMissingOnes) {
  const auto sign =
      Decode<SignParameter>(R"({"provider":"dev","extra":[1,2],"puch_seal_id":"s"})").value();
  EXPECT_EQ(sign.provider, "dev");
  EXPECT_EQ(sign.puch_seal_id, "s");
  EXPECT_TRUE(sign.result_file.empty());
  EXPECT_FALSE(sign.is_unload_dll);

  const auto info = Decode<OESBaseInfo>(R"({"provider":{"PuchName":"n"},"seal_width":7})").value();
  EXPECT_EQ(info.provider.PuchName, "n");
  EXPECT_EQ(info.seal_width, 7);
}

TEST(Records, DecodeRefusesValuesOfTheWrongType) {
  const struct {
    std::string json, error;
  } kCases[] = {
      {R"({"command":"digest","cmd_parameters":{"provider":"dev"}})",
       "json: cannot unmarshal object into field cmd_parameters of type string"},
      {R"({"command":1})", "json: cannot unmarshal number into field command of type string"},
      {"[]", "json: cannot unmarshal array into a record"},
      {"{", "json: invalid JSON text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    auto decoded = Decode<Command>(c.json);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().text, c.error);
  }
  // A quoted "true" is a string, not a boolean, so it is refused.
  EXPECT_FALSE(Decode<DigestParameter>(R"({"is_unload_dll":"true"})").has_value());
}

TEST(Records, AnEmptySealListIsNull) {
  // An empty list encodes as null rather than [], and null decodes back to an empty list.
  EXPECT_EQ(EncodeSealList({}), "null");
  const std::vector<SealListEntry> seals = {{"s1", "Seal", 40, 30, "data:image/png;base64,AA=="}};
  const std::string json = EncodeSealList(seals);
  EXPECT_EQ(
      json,
      R"([{"id":"s1","name":"Seal","width":40,"height":30,"img":"data:image/png;base64,AA=="}])");
  EXPECT_EQ(DecodeSealList(json).value()[0].img, seals[0].img);
  EXPECT_TRUE(DecodeSealList("null").value().empty());
}

}  // namespace
}  // namespace qv::protocol
