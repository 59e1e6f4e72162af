/*
 * Tests the DER reader and writers. The reader must refuse truncated input, indefinite lengths,
 * long-form lengths that fit the short form, lengths past the end, non-minimal integers, and bit
 * strings with unused bits. Integers, an object identifier and a long octet string must read back
 * as written.
 */
#include "seal/der.h"

#include <gtest/gtest.h>

#include "seal/ses.h"

namespace qv::seal {
namespace {

// What strict DER refuses, for each way of reading it.
TEST(Der, ReaderRefusesWhatIsNotStrictDer) {
  // Each case names the read that must refuse it, since some faults belong to the value's type and
  // not to its framing.
  enum Read { kSkip, kInteger, kBitString };
  const struct {
    std::string name, bytes;
    Read read;
  } kCases[] = {
      {"truncated", std::string("\x30\x05\x02\x01", 4), kSkip},
      {"indefinite length", std::string("\x30\x80\x00\x00", 4), kSkip},
      {"long form for a short length", std::string("\x04\x81\x01\x41", 4), kSkip},
      {"length past the end", std::string("\x04\x84\xff\xff\xff\xff", 6), kSkip},
      {"an integer that is not minimal", std::string("\x02\x02\x00\x01", 4), kInteger},
      {"a bit string with unused bits", std::string("\x03\x02\x01\xff", 4), kBitString},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    der::Reader reader(c.bytes);
    switch (c.read) {
      case kSkip:
        EXPECT_FALSE(reader.Skip().has_value());
        break;
      case kInteger:
        EXPECT_FALSE(reader.ReadInteger().has_value());
        break;
      case kBitString:
        EXPECT_FALSE(reader.ReadBitString().has_value());
        break;
    }
  }
}

TEST(Der, RoundTrips) {
  // The values sit where a two's-complement integer needs another byte, such as 127/128 and
  // -128/-129, and 40000000000 needs more than 32 bits.
  for (int64_t value : {0L, 1L, 127L, 128L, 255L, 256L, -1L, -128L, -129L, 40000000000L}) {
    SCOPED_TRACE(value);
    const std::string encoded = der::Integer(value);
    der::Reader reader(encoded);
    EXPECT_EQ(reader.ReadInteger().value(), value);
  }
  const std::string oid_der = der::Oid(kSm2WithSm3);
  der::Reader oid(oid_der);
  EXPECT_EQ(oid.ReadOid().value(), kSm2WithSm3);
  // The exact bytes are pinned as well as the round trip.
  EXPECT_EQ(der::Oid(kSm2WithSm3), std::string("\x06\x08\x2a\x81\x1c\xcf\x55\x01\x83\x75", 10));
  // 300 bytes need a long-form length, since the short form reaches only 127.
  const std::string big(300, 'x');
  const std::string octets_der = der::OctetString(big);
  der::Reader octets(octets_der);
  EXPECT_EQ(octets.Read(der::kOctetString).value(), big);
}

}  // namespace
}  // namespace qv::seal
