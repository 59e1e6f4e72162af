#pragma once

#include <cstdint>
#include <memory>

#include "common/crypto/ecdh_gcm.h"
#include "common/error.h"
#include "ipc/connection.h"

namespace qv::ipc {

// What a handshake agreed on: the cipher of the connection (none without encryption) and the
// server's maximum message size.
struct Agreement {
  std::shared_ptr<const crypto::Aes256Gcm> cipher;
  uint32_t max_message_size = 0;
};

common::Result<Agreement> ServerHandshake(Connection& connection, bool offer_encryption,
                                          uint32_t max_message_size);
common::Result<Agreement> ClientHandshake(Connection& connection, bool require_encryption);

}  // namespace qv::ipc
