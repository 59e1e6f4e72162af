/*
 * Pure helpers for the IPC channel: the socket path of a name, big-endian u32 conversion, the
 * session key derivation, optional sealing, and the encoding and decoding of frames.
 */
#include "ipc/wire.h"

namespace qv::ipc {

std::string SocketPath(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  // Example: "daemon" becomes "/tmp/daemon.sock".
  return "/tmp/" + std::string(name) + ".sock";
}

std::string IntToBytes(uint32_t value) {
  // Big-endian: 258 gives 00 00 01 02.
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

uint32_t BytesToInt(std::string_view bytes) {
  // Each char is cast to uint8_t first, so a byte such as 0xFF is not sign-extended into the
  // higher bits.
  return uint32_t{static_cast<uint8_t>(bytes[0])} << 24 |
         uint32_t{static_cast<uint8_t>(bytes[1])} << 16 |
         uint32_t{static_cast<uint8_t>(bytes[2])} << 8 | static_cast<uint8_t>(bytes[3]);
}

common::Result<std::string> DeriveKey(std::string_view shared_x) {
  while (!shared_x.empty() && shared_x.front() == '\0') shared_x.remove_prefix(1);
  return crypto::Sha256(shared_x);
}

common::Result<std::string> SealBody(std::string_view plaintext, const crypto::Aes256Gcm* cipher) {
  if (cipher == nullptr) return std::string(plaintext);
  return cipher->Seal(plaintext);
}

common::Result<std::string> OpenBody(std::string_view body, const crypto::Aes256Gcm* cipher) {
  if (cipher == nullptr) return std::string(body);
  return cipher->Open(body);
}

common::Result<std::string> EncodeFrame(uint32_t type, std::string_view data,
                                        const crypto::Aes256Gcm* cipher) {
  // The type goes inside the sealed body, and L counts the sealed bytes. Example: 10 data bytes
  // with a cipher give L = 12 + 4 + 10 + 16 = 42.
  auto body = SealBody(IntToBytes(type) + std::string(data), cipher);
  if (!body) return body;
  return IntToBytes(static_cast<uint32_t>(body->size())) + *body;
}

common::Result<std::pair<uint32_t, std::string>> DecodeBody(std::string_view body,
                                                            const crypto::Aes256Gcm* cipher) {
  auto plaintext = OpenBody(body, cipher);
  if (!plaintext) return std::unexpected(plaintext.error());
  // Checked after opening, so a body that decrypts to fewer than 4 bytes fails here.
  if (plaintext->size() < 4) return common::Fail("message shorter than its type");
  return std::pair{BytesToInt(*plaintext), plaintext->substr(4)};
}

}  // namespace qv::ipc
