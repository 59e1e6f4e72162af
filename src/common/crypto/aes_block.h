#pragma once

#include <memory>
#include <string_view>

#include "common/error.h"

namespace qv::crypto {

// The bare AES block operation with one key (AES-128/192/256 by the key's length), applied to
// every 16-byte block on its own: no chaining, no padding. Immutable after creation; each call
// uses a context of its own, so one cipher serves any number of threads.
class AesBlockCipher {
 public:
  static constexpr size_t kBlockSize = 16;

  // Fails with "invalid AES key size N" unless the key has 16, 24 or 32 bytes.
  static common::Result<AesBlockCipher> New(std::string_view key);

  // REQUIRES: in.size() is a multiple of kBlockSize and out has room for in.size() bytes.
  // `out` may be `in`.
  common::Status Encrypt(std::string_view in, char* out) const;
  common::Status Decrypt(std::string_view in, char* out) const;

 private:
  explicit AesBlockCipher(std::string key) : key_(std::move(key)) {}
  common::Status transform(std::string_view in, char* out, bool encrypt) const;

  std::string key_;
};

}  // namespace qv::crypto
