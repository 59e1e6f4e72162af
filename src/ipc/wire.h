#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/crypto/ecdh_gcm.h"
#include "common/error.h"

// The bytes of the IPC channel (see doc comment of each unit); pure functions, no sockets.
//   hello         server -> client  2 bytes: version 2, encryption offered (1) or not (0)
//   hello reply   client -> server  1 byte: 0 accepted, 1 other version, 2 encryption required
//   public keys   97 bytes each way when encrypted: 0x04, X, Y of a P-384 point
//   size          server -> client  n (u32) then n bytes: the maximum message size as a u32,
//                                   sealed when encrypted (n = 32), plain otherwise (n = 4)
//   size reply    client -> server  1 byte: 0
//   frame         either way        L (u32) then L bytes: type (u32) and data, sealed when
//                                   encrypted (L = 32 + data), plain otherwise (L = 4 + data)
// Integers are big-endian. A sealed box is a 12-byte nonce, the AES-256-GCM ciphertext and the
// 16-byte tag.
namespace qv::ipc {

inline constexpr uint8_t kProtocolVersion = 2;
inline constexpr uint32_t kDefaultMaxMessageSize = 3145728;
inline constexpr size_t kPublicKeySize = 97;
inline constexpr size_t kPublicKeyReadLimit = 300;

// The socket of an endpoint name: the name itself when it is a path (it holds a "/"), else
// "/tmp/<name>.sock".
std::string SocketPath(std::string_view name);

std::string IntToBytes(uint32_t value);
// REQUIRES: bytes.size() >= 4
uint32_t BytesToInt(std::string_view bytes);

// The AES-256 key of a connection: SHA-256 of the shared X coordinate without its leading zeros.
common::Result<std::string> DeriveKey(std::string_view shared_x);

// The box of `plaintext`, or the plaintext itself without a cipher.
common::Result<std::string> SealBody(std::string_view plaintext, const crypto::Aes256Gcm* cipher);
common::Result<std::string> OpenBody(std::string_view body, const crypto::Aes256Gcm* cipher);

// A whole frame: L, then the body of (type, data).
common::Result<std::string> EncodeFrame(uint32_t type, std::string_view data,
                                        const crypto::Aes256Gcm* cipher);
// The type and data of a frame body. Fails with "not enough data to decrypt", the cipher's error,
// or "message shorter than its type" (a body without a whole type field).
common::Result<std::pair<uint32_t, std::string>> DecodeBody(std::string_view body,
                                                            const crypto::Aes256Gcm* cipher);

}  // namespace qv::ipc
