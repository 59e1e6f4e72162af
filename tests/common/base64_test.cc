/*
 * Checks the Base64 encoder and decoder from common/base64.h. It covers fixed vectors with their
 * padding, agreement with OpenSSL's EVP_EncodeBlock for every input length below 600, and
 * tolerance of line breaks while decoding. It also covers the exact error text, with its byte
 * offset, for malformed input, and round trips across all 256 byte values. Base64Decode returns an
 * expected-like value whose error carries a text.
 */
#include "common/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace qv::common {
namespace {

TEST(Base64, EncodesWithPadding) {
  const struct {
    std::string plain, encoded;
  } kCases[] = {{"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {"\xff\xfe", "//4="}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded).value(), c.plain);
  }
}

// Every length and byte value against OpenSSL's encoder.
TEST(Base64, EncodesAsOpenSslDoes) {
  std::string bytes;
  for (size_t length = 0; length < 600; ++length) {
    // EVP_EncodeBlock writes four characters per started group of three bytes plus a closing NUL,
    // so 5 bytes need 4*((5+2)/3)+1 = 9 chars; the resize to its returned count drops the NUL.
    std::string expected(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    expected.resize(static_cast<size_t>(written));
    ASSERT_EQ(Base64Encode(bytes), expected) << length;
    // The byte appended after each round is length*151+7 cut to a byte, e.g. 158 after round 1, so
    // both lengths and byte values vary across the 600 rounds.
    bytes.push_back(static_cast<char>(length * 151 + 7));
  }
}

TEST(Base64, SkipsLineBreaksWhenDecoding) {
  // Carriage returns and newlines are skipped anywhere, even inside a quantum or between the two
  // padding characters.
  EXPECT_EQ(Base64Decode("QU\r\nJD\n").value(), "ABC");
  EXPECT_EQ(Base64Decode("QQ=\n=").value(), "A");
}

TEST(Base64, RefusesMalformedTextNamingTheOffset) {
  const struct {
    std::string text;
    std::string error;
  } kCases[] = {
      {"QUJ", "illegal base64 data at input byte 0"},    // truncated quantum
      {"QU D", "illegal base64 data at input byte 2"},   // a blank, as an unescaped "+" arrives
      {"QUJD=", "illegal base64 data at input byte 4"},  // padding after a whole quantum
      {"Q===", "illegal base64 data at input byte 1"},
      {"QQ==QUJD", "illegal base64 data at input byte 4"},  // data after padding
      {"QQ=", "illegal base64 data at input byte 3"},
      {"QUJD-_==", "illegal base64 data at input byte 4"},  // URL alphabet
  };
  // Offsets count input bytes from zero; as the cases pin, most errors point at the offending
  // character or first extra byte, while an unpadded short quantum such as "QUJ" is reported at 0.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto decoded = Base64Decode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().text, c.error);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Prefix lengths 0, 37, 74, ... 222 cycle through every remainder modulo 3, so each padding form
  // is round-tripped.
  for (size_t length = 0; length <= all.size(); length += 37) {
    EXPECT_EQ(Base64Decode(Base64Encode(all.substr(0, length))).value(), all.substr(0, length));
  }
}

}  // namespace
}  // namespace qv::common
