/*
 * Runs the raw AES block function through OpenSSL's ECB ciphers with padding turned off. The key
 * length chooses AES-128, 192 or 256. Each call builds its own context, works through the input in
 * slices, and requires every slice to come out at full length.
 */
#include "common/crypto/aes_block.h"

#include <openssl/evp.h>

#include <string>

#include "common/crypto/openssl_error.h"
#include "common/crypto/openssl_ptr.h"

namespace qv::crypto {

namespace {

const EVP_CIPHER* ecbCipherFor(size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_ecb();
    case 24:
      return EVP_aes_192_ecb();
    case 32:
      return EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

}  // namespace

common::Result<AesBlockCipher> AesBlockCipher::New(std::string_view key) {
  // The key size is checked once here, so transform's lookup never returns null for a cipher that
  // was made.
  if (ecbCipherFor(key.size()) == nullptr) {
    return common::Fail("invalid AES key size " + std::to_string(key.size()));
  }
  return AesBlockCipher(std::string(key));
}

common::Status AesBlockCipher::Encrypt(std::string_view in, char* out) const {
  return transform(in, out, true);
}

common::Status AesBlockCipher::Decrypt(std::string_view in, char* out) const {
  return transform(in, out, false);
}

common::Status AesBlockCipher::transform(std::string_view in, char* out, bool encrypt) const {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return std::unexpected(OpenSslError("aes context"));
  const auto* key = reinterpret_cast<const unsigned char*>(key_.data());
  if (EVP_CipherInit_ex(context.get(), ecbCipherFor(key_.size()), nullptr, key, nullptr,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return std::unexpected(OpenSslError("aes init"));
  }
  auto* target = reinterpret_cast<unsigned char*>(out);
  const auto* source = reinterpret_cast<const unsigned char*>(in.data());
  // EVP lengths are int: go through large inputs in slices.
  constexpr size_t kSlice = size_t{1} << 30;
  for (size_t done = 0; done < in.size(); done += kSlice) {
    const int length = static_cast<int>(std::min(kSlice, in.size() - done));
    int written = 0;
    if (EVP_CipherUpdate(context.get(), target + done, &written, source + done, length) != 1 ||
        written != length) {
      return std::unexpected(OpenSslError("aes block"));
    }
  }
  return {};
}

}  // namespace qv::crypto
