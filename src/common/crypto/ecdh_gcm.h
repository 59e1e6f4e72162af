#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace qv::crypto {

common::Result<std::string> Sha256(std::string_view data);

// A P-384 key pair for one key agreement.
class P384Key {
 public:
  static common::Result<P384Key> Generate();
  // The public point as 97 bytes: 0x04, X, Y (48 bytes each, big-endian).
  common::Result<std::string> PublicBytes() const;
  // The X coordinate of (own private scalar) x (peer's point), big-endian, 48 bytes.
  // Fails when `peer_public` is not a point on P-384.
  common::Result<std::string> SharedX(std::string_view peer_public) const;

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  explicit P384Key(EVP_PKEY* key) : key_(key) {}
  std::unique_ptr<EVP_PKEY, KeyFree> key_;
};

// True when `bytes` is the 97-byte form of a point on P-384.
bool IsP384Point(std::string_view bytes);

// AES-256-GCM sealed boxes: a fresh 12-byte random nonce, the ciphertext, the 16-byte tag; no
// additional data. Immutable; each call has its own context, so one key serves several threads.
class Aes256Gcm {
 public:
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;
  // REQUIRES: key.size() == 32.
  explicit Aes256Gcm(std::string key) : key_(std::move(key)) {}
  common::Result<std::string> Seal(std::string_view plaintext) const;
  // Fails when the box is too short or does not authenticate.
  common::Result<std::string> Open(std::string_view box) const;

 private:
  std::string key_;
};

}  // namespace qv::crypto
