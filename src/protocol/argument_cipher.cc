/*
 * Encrypts and decrypts with AES in ECB mode and PKCS#7 padding, either a whole buffer at once or
 * as a stream that is enciphered and Base64-encoded piece by piece. The local ecb class runs one
 * block cipher over each block. AesECBEncrypt pads and then enciphers, and AesECBDecrypt deciphers
 * and then strips the pad. EncipheredBase64Writer gathers input into pieces of kPiece bytes and
 * hands each full piece to its sink; Finish pads and sends what is left, so every Add call must
 * come before it.
 */
#include "protocol/argument_cipher.h"

#include "common/base64.h"
#include "common/crypto/aes_block.h"

namespace qv::protocol {

namespace {

using crypto::AesBlockCipher;

// ECB over one block cipher: each block on its own, same key, no initialisation vector.
class ecb {
 public:
  // Holds the cipher by reference, so the cipher must outlive this object.
  ecb(const AesBlockCipher& block, bool encrypt) : b_(block), encrypt_(encrypt) {}

  size_t BlockSize() const { return blockSize; }

  // `destination` may be `source`.
  void CryptBlocks(std::string& destination, std::string_view source) const {
    common::Check(source.size() % blockSize == 0, "input not full blocks");
    common::Check(destination.size() >= source.size(), "output smaller than input");
    auto transformed =
        encrypt_ ? b_.Encrypt(source, destination.data()) : b_.Decrypt(source, destination.data());
    common::Check(transformed.has_value(), transformed ? "" : transformed.error().text);
  }

 private:
  static constexpr size_t blockSize = AesBlockCipher::kBlockSize;
  const AesBlockCipher& b_;
  const bool encrypt_;
};

}  // namespace

std::string PKCS7Padding(std::string_view bytes, size_t block_size) {
  // The padding is always between 1 and block_size bytes. With a block of 16, 20 bytes get 12
  // bytes of value 12, and 32 bytes get a whole extra block of value 16.
  const size_t padding = block_size - bytes.size() % block_size;
  std::string padded;
  padded.reserve(bytes.size() + padding);
  padded.append(bytes);
  padded.append(padding, static_cast<char>(padding));
  return padded;
}

common::Result<std::string> AesECBEncrypt(std::string_view plain, std::string_view key) {
  auto block = AesBlockCipher::New(key);
  if (!block) return std::unexpected(block.error());
  const ecb encrypter(*block, true);
  // Padded and enciphered in one buffer: documents of many megabytes pass through here.
  std::string cipher = PKCS7Padding(plain, encrypter.BlockSize());
  encrypter.CryptBlocks(cipher, cipher);
  return cipher;
}

common::Result<EncipheredBase64Writer> EncipheredBase64Writer::New(std::string_view key,
                                                                   common::PieceSink sink) {
  auto block = AesBlockCipher::New(key);
  if (!block) return std::unexpected(block.error());
  return EncipheredBase64Writer(std::move(*block), std::move(sink));
}

uint64_t EncipheredBase64Writer::EncodedSize(uint64_t plain_size) {
  // Padding always adds up to one block: 20 plain bytes become 32 cipher bytes, which encode to
  // (32 + 2) / 3 * 4 = 44 characters.
  const uint64_t cipher_size =
      (plain_size / AesBlockCipher::kBlockSize + 1) * AesBlockCipher::kBlockSize;
  return (cipher_size + 2) / 3 * 4;
}

common::Status EncipheredBase64Writer::send(std::string_view plain_blocks) {
  std::string cipher(plain_blocks.size(), '\0');
  ecb(block_, true).CryptBlocks(cipher, plain_blocks);
  return sink_(common::Base64Encode(cipher));
}

common::Status EncipheredBase64Writer::Add(std::string_view plain) {
  // Tops up the bytes left over from an earlier call first, so pieces go out in input order. It
  // returns while they still fall short of a whole piece.
  if (!pending_.empty()) {
    const size_t taken = std::min(plain.size(), kPiece - pending_.size());
    pending_.append(plain.substr(0, taken));
    plain.remove_prefix(taken);
    if (pending_.size() < kPiece) return {};
    if (auto sent = send(pending_); !sent) return sent;
    pending_.clear();
  }
  while (plain.size() >= kPiece) {
    if (auto sent = send(plain.substr(0, kPiece)); !sent) return sent;
    plain.remove_prefix(kPiece);
  }
  // Keeps the tail shorter than kPiece for the next Add or for Finish.
  pending_.assign(plain);
  return {};
}

common::Status EncipheredBase64Writer::Finish() {
  // Pads even when nothing is pending, sending one block of pure padding, which matches
  // EncodedSize.
  const std::string last = PKCS7Padding(pending_, AesBlockCipher::kBlockSize);
  pending_.clear();
  return send(last);
}

common::Result<std::string> AesECBDecrypt(std::string_view cipher, std::string_view key) {
  auto block = AesBlockCipher::New(key);
  if (!block) return std::unexpected(block.error());
  const ecb decrypter(*block, false);
  std::string plain(cipher.size(), '\0');
  decrypter.CryptBlocks(plain, cipher);
  common::Check(!plain.empty(), "cipher text is empty");
  // The pad count is the last deciphered byte.
  const size_t count = static_cast<unsigned char>(plain.back());
  common::Check(count <= plain.size(), "padding count " + std::to_string(count) +
                                           " exceeds the plain text of " +
                                           std::to_string(plain.size()) + " bytes");
  plain.resize(plain.size() - count);
  return plain;
}

}  // namespace qv::protocol
