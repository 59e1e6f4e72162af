#pragma once

#include <string>
#include <string_view>

#include "common/crypto/aes_block.h"
#include "common/error.h"
#include "common/pieces.h"

namespace qv::protocol {

// The key the service and its clients use until one is configured: documented, hence public.
inline constexpr char kDefaultArgumentKey[] = "9081726354453627";

// The argument cipher: AES in ECB mode with PKCS#7 padding, keyed by the bytes of the configured
// key text (16, 24 or 32 bytes select AES-128, -192 or -256).

// `bytes` followed by k - (n mod k) bytes of that value: never empty, a whole block when n is a
// multiple of k.
std::string PKCS7Padding(std::string_view bytes, size_t block_size);

// Pads and enciphers `plain`; the result is 1 to 16 bytes longer. Fails only on a key of the
// wrong size.
common::Result<std::string> AesECBEncrypt(std::string_view plain, std::string_view key);

// The Base64 text of AesECBEncrypt's result, made in pieces: plain bytes go in as they come, and
// the text goes out to a sink as soon as whole pieces of it are ready. The whole text equals
// Base64 of AesECBEncrypt(all the plain bytes); at most one piece is held back at a time.
class EncipheredBase64Writer {
 public:
  // Fails only on a key of the wrong size.
  static common::Result<EncipheredBase64Writer> New(std::string_view key, common::PieceSink sink);
  // The length of the text for `plain_size` plain bytes.
  static uint64_t EncodedSize(uint64_t plain_size);

  common::Status Add(std::string_view plain);
  // Pads what is left, and sends the rest of the text.
  common::Status Finish();

 private:
  // Plain bytes are taken in pieces of this size: whole AES blocks, whose cipher text is whole
  // Base64 groups.
  static constexpr size_t kPiece = 48 * 1024;

  EncipheredBase64Writer(crypto::AesBlockCipher block, common::PieceSink sink)
      : block_(std::move(block)), sink_(std::move(sink)) {}
  common::Status send(std::string_view plain_blocks);

  crypto::AesBlockCipher block_;
  common::PieceSink sink_;
  std::string pending_;  // plain bytes short of a piece
};

// Deciphers and unpads `cipher`: the last plain byte n is taken as the padding length and n bytes
// are dropped, nothing else is checked (n = 0 keeps every byte). Fails on a key of the wrong size.
// Raises a Fault when `cipher` is not made of full blocks, is empty, or its count exceeds the
// plain length.
common::Result<std::string> AesECBDecrypt(std::string_view cipher, std::string_view key);

}  // namespace qv::protocol
