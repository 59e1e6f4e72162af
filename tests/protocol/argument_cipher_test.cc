/*
 * Tests the AES-ECB helpers with PKCS#7 padding and the writer that streams enciphered text out as
 * Base64. Padding always adds between 1 and 16 bytes, and encryption round-trips over 16-, 24- and
 * 32-byte keys. Unpadding trusts the last byte as the count. A wrong key size comes back as an
 * error value, while an impossible cipher text throws common::Fault. The writer must give exactly
 * what enciphering and encoding the whole input at once gives.
 */
#include "protocol/argument_cipher.h"

#include <gtest/gtest.h>

#include "common/base64.h"

namespace qv::protocol {
namespace {

constexpr std::string_view kKey = "9081726354453627";

// Enciphers `plain` without padding, so a test can choose the last plain byte.
std::string encipherRaw(std::string_view plain) {
  // Encryption pads, so a 16-byte plain text gets a second block of padding. Since ECB enciphers
  // each block alone, the first 16 bytes are the encipherment of `plain` by itself. This holds
  // only when plain.size() is a multiple of 16, as in every call here.
  std::string cipher = AesECBEncrypt(plain, kKey).value();
  return cipher.substr(0, plain.size());  // ECB: the blocks of `plain` come first, unchanged
}

TEST(Pkcs7Padding, IsNeverEmpty) {
  const struct {
    size_t length, padded;
  } kCases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    const std::string padded = PKCS7Padding(std::string(c.length, 'a'), 16);
    ASSERT_EQ(padded.size(), c.padded);
    // Every pad byte holds the number of bytes added, for example 16 - 1 = 15 for a length of 1.
    EXPECT_EQ(padded.back(), static_cast<char>(c.padded - c.length));
  }
}

TEST(AesEcb, RoundTripsWithEveryKeySize) {
  for (const std::string key :
       {"0123456789abcdef", "0123456789abcdef01234567", "0123456789abcdef0123456789abcdef"}) {
    SCOPED_TRACE(key.size());
    for (size_t length : {0, 1, 16, 33}) {
      const std::string plain(length, 'x');
      const std::string cipher = AesECBEncrypt(plain, key).value();
      // Length 0 gives one block of padding alone; 33 gives (2 + 1) * 16 = 48.
      EXPECT_EQ(cipher.size(), (length / 16 + 1) * 16);
      EXPECT_EQ(AesECBDecrypt(cipher, key).value(), plain);
    }
  }
}

TEST(AesEcb, KnownAnswer) {
  // FIPS-197 appendix C.1 (AES-128), the first block of a two-block cipher text.
  const std::string key("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f", 16);
  const std::string plain("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  const std::string expected("\x69\xc4\xe0\xd8\x6a\x7b\x04\x30\xd8\xcd\xb7\x80\x70\xb4\xc5\x5a",
                             16);
  EXPECT_EQ(AesECBEncrypt(plain, key).value().substr(0, 16), expected);
}

TEST(AesEcb, UnpaddingTakesTheLastByteAsTheCount) {
  // A last plain byte of 0 keeps every byte; 3 drops three whatever they are.
  EXPECT_EQ(AesECBDecrypt(encipherRaw(std::string("0123456789abcde\0", 16)), kKey).value(),
            std::string("0123456789abcde\0", 16));
  // The last byte, 3, alone decides the cut, so the two 7s before it go as well and 13 bytes
  // remain.
  EXPECT_EQ(AesECBDecrypt(encipherRaw("0123456789abc\x07\x07\x03"), kKey).value(), "0123456789abc");
}

TEST(AesEcb, RefusesKeysOfTheWrongSize) {
  // Lengths 0, 15 and 17 fall on both sides of the 16-byte minimum. Encryption only has to fail,
  // while decryption must also give the size in its message.
  for (const std::string key : {"", "012345678901234", "01234567890123456"}) {
    SCOPED_TRACE(key.size());
    auto encrypted = AesECBEncrypt("x", key);
    auto decrypted = AesECBDecrypt(std::string(16, 'x'), key);
    ASSERT_FALSE(encrypted.has_value());
    ASSERT_FALSE(decrypted.has_value());
    EXPECT_EQ(decrypted.error().text, "invalid AES key size " + std::to_string(key.size()));
  }
}

TEST(AesEcb, RaisesOnImpossibleCipherTexts) {
  const struct {
    std::string name, cipher, fault;
  } kCases[] = {
      {"fifteen bytes", std::string(15, 'x'), "input not full blocks"},
      {"empty", "", "cipher text is empty"},
      {"count past the length", encipherRaw(std::string(15, 'a') + "\x20"),
       "padding count 32 exceeds the plain text of 16 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // These faults are thrown, unlike the key-size errors, which come back as an error value.
    try {
      AesECBDecrypt(c.cipher, kKey);
      ADD_FAILURE() << "no fault raised";
    } catch (const common::Fault& fault) {
      EXPECT_EQ(std::string(fault.what()), c.fault);
    }
  }
}

// Made in pieces, the text is Base64 of the whole cipher text, whatever the sizes of the pieces
// that come in: around the block, the Base64 group and the writer's own piece size.
TEST(EncipheredBase64Writer, GivesWhatTheWholeWouldGive) {
  std::string plain(200 * 1024, '\0');
  // The byte pattern varies across the input, so a block written twice or out of order would
  // change the text.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7 + i / 251);
  // 48 KiB = 49152 is a multiple of both 16 and 3, so the writer's pieces end on block and
  // Base64-group boundaries. The sizes straddle that boundary and the 16-byte block.
  for (size_t size :
       {0u, 1u, 15u, 16u, 17u, 48u * 1024 - 1, 48u * 1024, 48u * 1024 + 1, 200u * 1024}) {
    for (size_t step : {1000u, 4096u, 48u * 1024, 100u * 1024}) {
      SCOPED_TRACE(std::to_string(size) + " bytes in pieces of " + std::to_string(step));
      const std::string_view whole(plain.data(), size);
      std::string text;
      size_t pieces = 0;
      auto writer =
          EncipheredBase64Writer::New(kKey, [&](std::string_view piece) -> common::Status {
            text.append(piece);
            ++pieces;
            return {};
          }).value();
      for (size_t at = 0; at < size; at += step)
        ASSERT_TRUE(writer.Add(whole.substr(at, step)).has_value());
      ASSERT_TRUE(writer.Finish().has_value());
      EXPECT_EQ(text, common::Base64Encode(AesECBEncrypt(whole, kKey).value()));
      // The length is known from the plain size alone: 17 bytes give 32 cipher bytes, which give
      // 44 Base64 characters.
      EXPECT_EQ(text.size(), EncipheredBase64Writer::EncodedSize(size));
      // The sink is called once per full 48 KiB of plain text, plus once at Finish. For 200 KiB
      // that is 4 + 1 = 5 calls, and exactly 48 KiB gives 2, the second carrying the padding
      // block.
      EXPECT_EQ(pieces, size / (48 * 1024) + 1);
    }
  }
  // A key of the wrong size fails at New, before any piece reaches the sink.
  EXPECT_FALSE(EncipheredBase64Writer::New("short", [](std::string_view) -> common::Status {
                 return {};
               }).has_value());
}

}  // namespace
}  // namespace qv::protocol
