// An IPC endpoint fed arbitrary peer bytes over a real socket: the first byte picks the side (the
// server's or the client's handshake) and whether encryption is offered or required; the rest is
// what the peer sends. A handshake that passes is followed by the frame reader, as the endpoints
// run it, until the bytes run out.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <thread>

#include "common/unique_fd.h"
#include "ipc/connection.h"
#include "ipc/frames.h"
#include "ipc/handshake.h"
#include "ipc/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view peer_bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  qv::ipc::Connection ours{qv::common::UniqueFd(ends[0])};
  qv::ipc::Connection peer{qv::common::UniqueFd(ends[1])};
  (void)ours.SetTimeout(std::chrono::milliseconds(2000));
  // The peer says everything, then closes its side; what we write to it is never read.
  std::jthread speaker([&] {
    (void)peer.WriteAll(peer_bytes);
    shutdown(peer.fd(), SHUT_WR);
  });

  const bool encryption = (mode & 2) != 0;
  auto agreed = (mode & 1) != 0
                    ? qv::ipc::ServerHandshake(ours, encryption, qv::ipc::kDefaultMaxMessageSize)
                    : qv::ipc::ClientHandshake(ours, encryption);
  if (agreed) {
    for (;;) {
      auto body = qv::ipc::ReadFrameBody(ours, agreed->max_message_size);
      if (!body) break;
      (void)qv::ipc::DecodeBody(*body, agreed->cipher.get());
    }
  }
  ours.Shutdown();
  return 0;
}
