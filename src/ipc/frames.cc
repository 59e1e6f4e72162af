/*
 * Reads one frame's body: a 4-byte length, refused as malformed when it is longer than the largest
 * message plus its overhead, then exactly that many bytes.
 */
#include "ipc/frames.h"

#include "common/crypto/ecdh_gcm.h"
#include "ipc/wire.h"

namespace qv::ipc {

IoResult<std::string> ReadFrameBody(Connection& connection, uint32_t max_message_size) {
  // The sum is taken in 64 bits, so a max_message_size near UINT32_MAX cannot wrap.
  const uint64_t limit =
      uint64_t{max_message_size} + 4 + crypto::Aes256Gcm::kNonceSize + crypto::Aes256Gcm::kTagSize;
  auto length = connection.ReadFull(4);
  if (!length) return std::unexpected(length.error());
  if (BytesToInt(*length) > limit) {
    return std::unexpected(
        IoFailure(IoFailure::Kind::kMalformed, "frame longer than the largest message"));
  }
  return connection.ReadFull(BytesToInt(*length));
}

}  // namespace qv::ipc
