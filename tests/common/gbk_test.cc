/*
 * Checks the conversion pair in common/gbk.h: ASCII passes unchanged, the two characters in kUtf8
 * become the four bytes of kGbk and back, and empty input gives empty output. The encoder fails on
 * input it cannot map, while the decoder substitutes a replacement sequence for bytes that are not
 * GBK.
 */
#include "common/gbk.h"

#include <gtest/gtest.h>

namespace qv::common {
namespace {

constexpr char kUtf8[] = "\xe7\xad\xbe\xe7\xab\xa0";  // 签章
constexpr char kGbk[] = "\xc7\xa9\xd5\xc2";

TEST(Gbk, ConvertsBothWays) {
  EXPECT_EQ(ConvertUtf8ToGBK("Doc_0/Document.xml").value(), "Doc_0/Document.xml");
  EXPECT_EQ(ConvertUtf8ToGBK(kUtf8).value(), kGbk);  // two bytes per character
  EXPECT_EQ(ConvertGBKToUtf8(kGbk).value(), kUtf8);
  EXPECT_EQ(ConvertUtf8ToGBK("").value(), "");
}

TEST(Gbk, EncoderRefusesWhatGbkCannotHold) {
  // A four-byte UTF-8 sequence, bytes that are not UTF-8, and a truncated sequence after "a" all
  // fail with one fixed text and no partial result.
  for (const std::string text : {"\xf0\x9f\x98\x80", "\xff\xfe", "a\xe7\xad"}) {
    auto encoded = ConvertUtf8ToGBK(text);
    ASSERT_FALSE(encoded.has_value());
    EXPECT_EQ(encoded.error().text, "encoding: rune not supported by encoding.");
  }
}

TEST(Gbk, DecoderReplacesBytesThatAreNotGbk) {
  EXPECT_EQ(ConvertGBKToUtf8("a\xff"
                             "b")
                .value(),
            "a\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace qv::common
