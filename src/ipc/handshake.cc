/*
 * Runs the two sides of the connection handshake and returns the Agreement each side ends with.
 * The server sends a two-byte hello (protocol version and whether it offers encryption) and reads
 * the client's one-byte verdict. When encryption was offered, both sides then run a P-384 key
 * exchange through startEncryption. The server then announces its maximum message size, sealed
 * when a cipher was agreed, and waits for a one-byte acknowledgement. ClientHandshake mirrors each
 * server step in the same order, so the two functions must change together: a step moved on one
 * side leaves the other reading the wrong bytes.
 */
#include "ipc/handshake.h"

#include "ipc/wire.h"

namespace qv::ipc {

namespace {

// Verdict bytes the client answers the hello with. The server maps each one to its own failure
// text, and any other byte fails as "other error".
enum Reply : char { kAccepted = 0, kOtherVersion = 1, kEncryptionRequired = 2, kServerFailed = 3 };

// The key agreement. The server sends its public key first, the client receives first.
common::Result<std::shared_ptr<const crypto::Aes256Gcm>> startEncryption(Connection& connection,
                                                                         bool server) {
  // A fresh key pair is generated on each call, so each connection gets its own shared secret.
  auto key = crypto::P384Key::Generate();
  if (!key) return common::Fail("keys created arn't on curve");
  auto send = [&]() -> common::Status {
    auto bytes = key->PublicBytes();
    if (!bytes) return common::Fail("public key cannot be converted to bytes");
    if (!connection.WriteAll(*bytes)) return common::Fail("could not sent public key");
    return {};
  };
  auto receive = [&]() -> common::Result<std::string> {
    // The read is bounded by kPublicKeyReadLimit, and the size check accepts exactly
    // kPublicKeySize (97) bytes, the uncompressed point, before the curve check runs.
    auto bytes = connection.ReadOnce(kPublicKeyReadLimit);
    if (!bytes) return common::Fail("didn't recieve public key");
    if (bytes->size() != kPublicKeySize)
      return common::Fail("public key recieved isn't valid length");
    if (!crypto::IsP384Point(*bytes)) return common::Fail("didn't recieve valid public key");
    return bytes;
  };
  std::string peer;
  // The sides run in opposite orders: the server sends first and the client receives first. If
  // both received first, each would wait forever for the other.
  if (server) {
    if (auto sent = send(); !sent) return std::unexpected(sent.error());
    auto received = receive();
    if (!received) return std::unexpected(received.error());
    peer = std::move(*received);
  } else {
    auto received = receive();
    if (!received) return std::unexpected(received.error());
    peer = std::move(*received);
    if (auto sent = send(); !sent) return std::unexpected(sent.error());
  }
  // Both sides combine their own private key with the peer's public key, so they reach the same X
  // coordinate and, through DeriveKey, the same AES key.
  auto shared = key->SharedX(peer);
  if (!shared) return std::unexpected(shared.error());
  auto derived = DeriveKey(*shared);
  if (!derived) return std::unexpected(derived.error());
  return std::make_shared<const crypto::Aes256Gcm>(std::move(*derived));
}

// Reads exactly one byte; both the hello reply and the size reply use this.
common::Result<std::string> readReplyByte(Connection& connection) { return connection.ReadFull(1); }

}  // namespace

// Fails with the text matching the client's verdict, or with an I/O or key exchange failure. On
// success the Agreement carries the cipher (null without encryption) and this side's
// max_message_size.
common::Result<Agreement> ServerHandshake(Connection& connection, bool offer_encryption,
                                          uint32_t max_message_size) {
  const char hello[] = {static_cast<char>(kProtocolVersion),
                        static_cast<char>(offer_encryption ? 1 : 0)};
  if (!connection.WriteAll(std::string_view(hello, 2)))
    return common::Fail("unable to send handshake ");
  auto reply = readReplyByte(connection);
  if (!reply) return common::Fail("failed to recieve handshake reply");
  // Only kAccepted lets the handshake continue.
  switch ((*reply)[0]) {
    case kAccepted:
      break;
    case kOtherVersion:
      return common::Fail("client has a different version number");
    case kEncryptionRequired:
      return common::Fail("client is enforcing encryption");
    case kServerFailed:
      return common::Fail("server failed to get handshake reply");
    default:
      return common::Fail("other error - handshake failed");
  }
  // The cipher is set whenever encryption was offered, even when the client does not require it,
  // because the client starts the exchange whenever the offer byte is nonzero.
  Agreement agreement{nullptr, max_message_size};
  if (offer_encryption) {
    auto cipher = startEncryption(connection, true);
    if (!cipher) return std::unexpected(cipher.error());
    agreement.cipher = std::move(*cipher);
  }
  // With a null cipher SealBody passes the 4 bytes through, so the prefix is 00 00 00 04. Sealed,
  // they become 12 + 4 + 16 = 32 bytes, so the prefix is 00 00 00 20.
  auto size = SealBody(IntToBytes(max_message_size), agreement.cipher.get());
  if (!size) return std::unexpected(size.error());
  if (!connection.WriteAll(IntToBytes(static_cast<uint32_t>(size->size())) + *size)) {
    return common::Fail("unable to send max message length ");
  }
  // Only the arrival of the acknowledgement byte is checked, not its value.
  if (!readReplyByte(connection)) return common::Fail("did not recieve message length reply");
  return agreement;
}

common::Result<Agreement> ClientHandshake(Connection& connection, bool require_encryption) {
  auto hello = connection.ReadFull(2);
  if (!hello) return common::Fail("failed to recieve handshake message");
  // A version mismatch is decided first. Otherwise the hello is accepted when the server offers
  // encryption or this side does not require it. Example: hello {2, 0} with require_encryption set
  // gives kEncryptionRequired.
  const char reply_to = [&] {
    if ((*hello)[0] != static_cast<char>(kProtocolVersion)) return kOtherVersion;
    if ((*hello)[1] == 1 || !require_encryption) return kAccepted;
    return kEncryptionRequired;
  }();
  (void)connection.WriteAll(std::string(1, reply_to));  // a failed reply shows in the next read
  // The verdict has already been written, so the server sees why the client stops before this side
  // fails.
  if (reply_to == kOtherVersion) return common::Fail("server has sent a different version number");
  if (reply_to == kEncryptionRequired)
    return common::Fail("server tried to connect without encryption");

  Agreement agreement;
  // Follows the offer byte, not require_encryption, so the client runs the exchange exactly when
  // the server does.
  if ((*hello)[1] != 0) {
    auto cipher = startEncryption(connection, false);
    if (!cipher) return std::unexpected(cipher.error());
    agreement.cipher = std::move(*cipher);
  }
  auto length = connection.ReadFull(4);
  if (!length) return common::Fail("failed to recieve max message length 1");
  // The announcement is 4 bytes, or a 32-byte box of them; nothing longer is read.
  if (BytesToInt(*length) > 64) return common::Fail("failed to recieve max message length 2");
  // Reads the announced number of bytes, which the check above holds to 64 at most.
  auto size = connection.ReadFull(BytesToInt(*length));
  if (!size) return common::Fail("failed to recieve max message length 2");
  // Opened with the cipher when one was agreed, otherwise taken as is. Only the first 4 bytes of
  // the result are read as the size.
  auto opened = OpenBody(*size, agreement.cipher.get());
  if (!opened || opened->size() < 4) return common::Fail("failed to recieve max message length 3");
  agreement.max_message_size = BytesToInt(*opened);
  (void)connection.WriteAll(std::string(1, '\0'));
  return agreement;
}

}  // namespace qv::ipc
