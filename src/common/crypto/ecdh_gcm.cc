/*
 * Provides P-384 key agreement, SHA-256 and AES-256-GCM sealing over OpenSSL. A P384Key holds a
 * generated key, exports its public point as kPointSize uncompressed bytes, and derives a shared
 * secret with a peer point that peerKey first checks lies on the curve. Aes256Gcm::Seal writes
 * nonce, then ciphertext, then tag, with a fresh random nonce each time, and Open reads back
 * exactly that layout.
 */
#include "common/crypto/ecdh_gcm.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "common/crypto/openssl_error.h"
#include "common/crypto/openssl_ptr.h"
#include "common/crypto/random.h"

namespace qv::crypto {

namespace {

// 97 bytes: the 0x04 prefix, then the 48-byte x and the 48-byte y of an uncompressed P-384 point.
constexpr size_t kPointSize = 97;

// The public key of `bytes` on P-384, or null when they are not a point on the curve.
Pkey peerKey(std::string_view bytes) {
  // Only the uncompressed form is accepted; a compressed point of 49 bytes is rejected here.
  if (bytes.size() != kPointSize || bytes[0] != 0x04) return nullptr;
  // A writable array because the parameter constructor takes char*. A length of 0 makes OpenSSL
  // take the string's own length.
  char group[] = "P-384";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(bytes.data()),
                                        bytes.size()),
      OSSL_PARAM_construct_end()};
  PkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
    return nullptr;
  }
  // The key is owned before the check, so it is freed on the failing return too.
  Pkey owned(key);
  PkeyContext check(EVP_PKEY_CTX_new(key, nullptr));
  // Confirms that the decoded point really lies on the curve, not just that it decoded.
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return owned;
}

}  // namespace

void P384Key::KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

common::Result<std::string> Sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return std::unexpected(OpenSslError("sha256"));
  }
  return std::string(reinterpret_cast<char*>(digest), length);
}

common::Result<P384Key> P384Key::Generate() {
  EVP_PKEY* key = EVP_EC_gen("P-384");
  if (key == nullptr) return std::unexpected(OpenSslError("p-384 key generation"));
  return P384Key(key);
}

common::Result<std::string> P384Key::PublicBytes() const {
  // The buffer is sized exactly, and any length other than kPointSize is a failure.
  std::string bytes(kPointSize, '\0');
  size_t length = 0;
  if (!key_ ||
      EVP_PKEY_get_octet_string_param(key_.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                      reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                                      &length) != 1 ||
      length != kPointSize) {
    return common::Fail("public key cannot be converted to bytes");
  }
  return bytes;
}

common::Result<std::string> P384Key::SharedX(std::string_view peer_public) const {
  Pkey peer = peerKey(peer_public);
  if (!peer) return common::Fail("didn't recieve valid public key");
  PkeyContext context(EVP_PKEY_CTX_new(key_.get(), nullptr));
  size_t length = 0;
  // The first derive call, with a null buffer, only reports the size of the secret. The second
  // call fills it.
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(context.get(), nullptr, &length) != 1) {
    return std::unexpected(OpenSslError("ecdh"));
  }
  std::string secret(length, '\0');
  if (EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length) !=
      1) {
    return std::unexpected(OpenSslError("ecdh"));
  }
  secret.resize(length);
  return secret;
}

bool IsP384Point(std::string_view bytes) { return peerKey(bytes) != nullptr; }

common::Result<std::string> Aes256Gcm::Seal(std::string_view plaintext) const {
  auto nonce = RandomBytes(kNonceSize);
  if (!nonce) return std::unexpected(nonce.error());
  // The random nonce opens the box and also serves as the IV given to EncryptInit through out.
  std::string box = *nonce;
  // GCM does not pad, so the ciphertext is exactly as long as the plaintext, and the tag lands at
  // kNonceSize + plaintext.size().
  box.resize(kNonceSize + plaintext.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(box.data());
  CipherContext context(EVP_CIPHER_CTX_new());
  int written = 0;
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key_.data()), out) != 1 ||
      EVP_EncryptUpdate(context.get(), out + kNonceSize, &written,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out + kNonceSize + written, &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out + kNonceSize + plaintext.size()) != 1) {
    return std::unexpected(OpenSslError("aes-gcm seal"));
  }
  return box;
}

common::Result<std::string> Aes256Gcm::Open(std::string_view box) const {
  // Input shorter than a nonce gets its own message. Input long enough for a nonce but not a tag
  // reads as an authentication failure.
  if (box.size() < kNonceSize) return common::Fail("not enough data to decrypt");
  if (box.size() < kNonceSize + kTagSize)
    return common::Fail("cipher: message authentication failed");
  const auto* in = reinterpret_cast<const unsigned char*>(box.data());
  const size_t length = box.size() - kNonceSize - kTagSize;
  std::string plaintext(length, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plaintext.data());
  CipherContext context(EVP_CIPHER_CTX_new());
  int written = 0;
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key_.data()), in) != 1 ||
      EVP_DecryptUpdate(context.get(), out, &written, in + kNonceSize, static_cast<int>(length)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<unsigned char*>(in + kNonceSize + length)) != 1 ||
      EVP_DecryptFinal_ex(context.get(), out + written, &written) != 1) {
    // Every failure, a context error included, reads as an authentication failure. Clearing the
    // queue keeps it out of later OpenSslError texts.
    ERR_clear_error();
    return common::Fail("cipher: message authentication failed");
  }
  return plaintext;
}

}  // namespace qv::crypto
