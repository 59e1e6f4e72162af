/*
 * Draws 16 bytes from the cryptographic random source and hex-encodes them; NewUuidHex first
 * forces the high nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10.
 */
#include "common/random_id.h"

#include "common/crypto/random.h"
#include "common/text.h"

namespace qv::common {

Result<std::string> RandomHexId() {
  auto bytes = crypto::RandomBytes(16);
  if (!bytes) return std::unexpected(bytes.error());
  return HexEncode(*bytes);
}

Result<std::string> NewUuidHex() {
  auto bytes = crypto::RandomBytes(16);
  if (!bytes) return std::unexpected(bytes.error());
  (*bytes)[6] = static_cast<char>((static_cast<unsigned char>((*bytes)[6]) & 0x0f) | 0x40);
  (*bytes)[8] = static_cast<char>((static_cast<unsigned char>((*bytes)[8]) & 0x3f) | 0x80);
  return HexEncode(*bytes);
}

}  // namespace qv::common
