#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/crypto/ecdh_gcm.h"
#include "ipc/client.h"
#include "ipc/connection.h"
#include "ipc/dial_state.h"
#include "ipc/frames.h"
#include "ipc/server.h"
#include "ipc/wire.h"

namespace qv::ipc {
namespace {

using namespace std::chrono_literals;

// A socket name of this test alone, so tests never meet the daemon's socket.
std::string uniqueName() {
  static std::atomic<int> counter = 0;
  return "qv-ipc-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Reads until a message of `type` (skipping others) and answers it.
Message readUntil(Endpoint& endpoint, int32_t type) {
  for (;;) {
    auto message = endpoint.Read();
    EXPECT_TRUE(message.has_value()) << message.error().text;
    if (!message || message->type == type) return message.value_or(Message{});
  }
}

void expectStatus(Endpoint& endpoint, const std::string& status) {
  auto message = endpoint.Read();
  ASSERT_TRUE(message.has_value()) << message.error().text;
  EXPECT_EQ(message->type, kStatusNotification);
  EXPECT_EQ(message->state_text, status);
}

TEST(Wire, FrameSizesAndKeys) {
  const crypto::Aes256Gcm cipher(std::string(32, 'k'));
  const std::string frame = EncodeFrame(1, "0123456789", &cipher).value();
  EXPECT_EQ(frame.size(), 46u);
  EXPECT_EQ(BytesToInt(frame), 42u);
  auto decoded = DecodeBody(frame.substr(4), &cipher).value();
  EXPECT_EQ(decoded.first, 1u);
  EXPECT_EQ(decoded.second, "0123456789");
  EXPECT_EQ(EncodeFrame(1, "abc", nullptr).value(), std::string("\0\0\0\x07\0\0\0\x01"
                                                                "abc",
                                                                11));
  EXPECT_EQ(DecodeBody("short", &cipher).error().text, "not enough data to decrypt");
  std::string tampered = frame.substr(4);
  tampered[20] ^= 1;
  EXPECT_FALSE(DecodeBody(tampered, &cipher).has_value());
  // Leading zero bytes of the shared X do not count.
  EXPECT_EQ(DeriveKey(std::string("\0\0ab", 4)).value(), crypto::Sha256("ab").value());
}

// Every move of the dial state machine from every state: one dial at a time, a stop that stays.
TEST(DialStates, OneDialAtATimeAndAStopThatStays) {
  using State = DialState::State;
  enum Move { kBegin, kFail, kSucceed, kLose, kStop };
  const struct {
    State from;
    Move move;
    bool answer;  // what the move answers (true for the moves that answer nothing)
    State to;
  } kCases[] = {
      {State::kDisconnected, kBegin, true, State::kConnecting},
      {State::kConnecting, kBegin, false, State::kConnecting},  // a re-dial during a dial
      {State::kConnected, kBegin, false, State::kConnected},
      {State::kStopped, kBegin, false, State::kStopped},
      {State::kConnecting, kFail, true, State::kDisconnected},
      {State::kStopped, kFail, true, State::kStopped},  // closed during a dial that then fails
      {State::kConnecting, kSucceed, true, State::kConnected},
      {State::kStopped, kSucceed, false, State::kStopped},  // closed during a dial that connects
      {State::kConnected, kLose, true, State::kDisconnected},
      {State::kDisconnected, kLose, false, State::kDisconnected},
      {State::kStopped, kLose, false, State::kStopped},
      {State::kConnecting, kStop, true, State::kStopped},
      {State::kConnected, kStop, true, State::kStopped},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.from)) + " by move " + std::to_string(c.move));
    DialState dial;
    if (c.from == State::kConnecting || c.from == State::kConnected) dial.BeginDial();
    if (c.from == State::kConnected) dial.DialSucceeded();
    if (c.from == State::kStopped) dial.Stop();
    ASSERT_EQ(dial.Get(), c.from);
    bool answer = true;
    switch (c.move) {
      case kBegin:
        answer = dial.BeginDial();
        break;
      case kFail:
        dial.DialFailed();
        break;
      case kSucceed:
        answer = dial.DialSucceeded();
        break;
      case kLose:
        answer = dial.ConnectionLost();
        break;
      case kStop:
        dial.Stop();
        break;
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(dial.Get(), c.to);
  }
}

// A client whose owner has taken its error (the queues close) is not left "connecting" by a
// re-dial that nobody can hear of; a client closed during its dial stays stopped; a re-dial asked
// for during a dial makes no second connection.
TEST(Endpoints, TheDialStateNeverStaysConnecting) {
  {
    auto client = Client::StartClient(uniqueName(), ClientSettings{0.1, 1, true}).value();
    expectStatus(*client, "Connecting");
    EXPECT_FALSE(client->Read().has_value());  // the time-out's error: the queues close
    client->Reconnect();
    EXPECT_EQ(client->Dialing(), DialState::State::kStopped);
  }
  {
    auto client = Client::StartClient(uniqueName()).value();
    expectStatus(*client, "Connecting");
    client->Close();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(client->Dialing(), DialState::State::kStopped);
    client->Reconnect();
    EXPECT_EQ(client->Dialing(), DialState::State::kStopped);
  }
  const std::string name = uniqueName();
  auto client = Client::StartClient(name).value();
  expectStatus(*client, "Connecting");
  client->Reconnect();
  EXPECT_EQ(client->Dialing(), DialState::State::kConnecting);
  auto server = Server::StartServer(name).value();
  expectStatus(*client, "Connected");
  EXPECT_EQ(client->Dialing(), DialState::State::kConnected);
  EXPECT_EQ(client->Connections(), 1u);
}

// Two ends of a local stream socket, as Connections.
std::pair<std::unique_ptr<Connection>, common::UniqueFd> connectedPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {std::make_unique<Connection>(common::UniqueFd(fds[0])), common::UniqueFd(fds[1])};
}

// A frame arrives whole however the stream splits it, and frames that come in one write are read
// one by one.
TEST(Frames, AFrameSplitAtEveryOffsetReadsWhole) {
  const crypto::Aes256Gcm cipher(std::string(32, 'k'));
  const std::string frame = EncodeFrame(1, "0123456789", &cipher).value();
  for (size_t split = 1; split < frame.size(); ++split) {
    SCOPED_TRACE(split);
    auto [reader, writer] = connectedPair();
    ASSERT_EQ(::write(writer.Get(), frame.data(), split), static_cast<ssize_t>(split));
    std::thread rest([&, fd = writer.Get()] {
      std::this_thread::sleep_for(1ms);
      EXPECT_EQ(::write(fd, frame.data() + split, frame.size() - split),
                static_cast<ssize_t>(frame.size() - split));
    });
    auto body = ReadFrameBody(*reader, kDefaultMaxMessageSize);
    rest.join();
    ASSERT_TRUE(body.has_value()) << body.error().text;
    EXPECT_EQ(*body, frame.substr(4));
  }
  auto [reader, writer] = connectedPair();
  const std::string two = frame + EncodeFrame(1, "next", &cipher).value();
  ASSERT_EQ(::write(writer.Get(), two.data(), two.size()), static_cast<ssize_t>(two.size()));
  EXPECT_EQ(DecodeBody(ReadFrameBody(*reader, 100).value(), &cipher).value().second, "0123456789");
  EXPECT_EQ(DecodeBody(ReadFrameBody(*reader, 100).value(), &cipher).value().second, "next");
}

// A frame may announce the largest message and its framing, not a byte more: a longer one is
// refused before its body is read.
TEST(Frames, ALengthOverTheLimitIsRefusedBeforeItsBody) {
  constexpr uint32_t kMax = 100;
  const uint32_t limit = kMax + 4 + crypto::Aes256Gcm::kNonceSize + crypto::Aes256Gcm::kTagSize;
  for (const uint32_t announced : {limit, limit + 1}) {
    SCOPED_TRACE(announced);
    auto [reader, writer] = connectedPair();
    const std::string length = {static_cast<char>(announced >> 24),
                                static_cast<char>(announced >> 16),
                                static_cast<char>(announced >> 8), static_cast<char>(announced)};
    ASSERT_EQ(::write(writer.Get(), length.data(), 4), 4);
    if (announced == limit) {
      const std::string body(announced, 'b');
      ASSERT_EQ(::write(writer.Get(), body.data(), body.size()), static_cast<ssize_t>(body.size()));
      EXPECT_EQ(ReadFrameBody(*reader, kMax).value(), body);
    } else {
      auto refused = ReadFrameBody(*reader, kMax);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().kind, IoFailure::Kind::kMalformed);
      EXPECT_EQ(refused.error().text, "frame longer than the largest message");
    }
  }
}

TEST(Endpoints, AClientStartedFirstConnectsWhenTheServerListens) {
  const std::string name = uniqueName();
  auto client = Client::StartClient(name).value();
  expectStatus(*client, "Connecting");
  std::this_thread::sleep_for(300ms);
  auto server = Server::StartServer(name).value();
  expectStatus(*server, "Listening");
  expectStatus(*server, "Connected");
  expectStatus(*client, "Connected");
  ASSERT_TRUE(client->Write(1, "/tmp/parameter-file.json").has_value());
  const Message received = readUntil(*server, 1);
  EXPECT_EQ(received.data, "/tmp/parameter-file.json");
}

TEST(Endpoints, PlainConnectionsAndTheMessageSizeLimit) {
  const std::string name = uniqueName();
  auto server = Server::StartServer(name, ServerSettings{0, 2048, false}).value();
  expectStatus(*server, "Listening");
  auto client = Client::StartClient(name, ClientSettings{0, 1, false}).value();
  expectStatus(*client, "Connecting");
  expectStatus(*client, "Connected");
  expectStatus(*server, "Connected");
  EXPECT_EQ(client->Write(0, "x").error().text, "Message type 0 is reserved");
  EXPECT_EQ(client->Write(1, std::string(2049, 'x')).error().text,
            "Message exceeds maximum message length");
  ASSERT_TRUE(client->Write(1, std::string(2048, 'x')).has_value());
  EXPECT_EQ(readUntil(*server, 1).data.size(), 2048u);
}

TEST(Endpoints, AServerRestartIsSurvived) {
  const std::string name = uniqueName();
  auto server = Server::StartServer(name).value();
  auto client = Client::StartClient(name).value();
  readUntil(*server, kStatusNotification);
  expectStatus(*client, "Connecting");
  expectStatus(*client, "Connected");
  server.reset();  // gone, as a killed daemon is
  expectStatus(*client, "Re-connecting");
  EXPECT_EQ(client->Write(1, "x").error().text, "Re-connecting");
  server = Server::StartServer(name).value();
  expectStatus(*server, "Listening");  // an owner that does not read holds its endpoint
  expectStatus(*client, "Connected");
  ASSERT_TRUE(client->Write(1, "after").has_value());
  EXPECT_EQ(readUntil(*server, 1).data, "after");
}

TEST(Endpoints, ClientCloseEndsItsQueues) {
  const std::string name = uniqueName();
  auto server = Server::StartServer(name).value();
  expectStatus(*server, "Listening");
  auto client = Client::StartClient(name).value();
  expectStatus(*client, "Connecting");
  expectStatus(*client, "Connected");
  client->Close();
  expectStatus(*client, "Closed");
  auto closed = client->Read();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().text, "Client has closed the connection");
  EXPECT_EQ(client->Read().error().text, "the recieve channel has been closed");
  EXPECT_EQ(client->Write(1, "x").error().text, "Closed");
}

TEST(Endpoints, AFailedHandshakeIsReportedAndAFreshEndpointServes) {
  const std::string name = uniqueName();
  auto server = Server::StartServer(name, ServerSettings{0, 0, false}).value();
  expectStatus(*server, "Listening");
  auto strict = Client::StartClient(name).value();  // requires encryption
  expectStatus(*strict, "Connecting");
  EXPECT_EQ(strict->Read().error().text, "server tried to connect without encryption");
  EXPECT_EQ(server->Read().error().text, "client is enforcing encryption");
  // The owner restarts its endpoint after an error notification; the socket is served again.
  server = Server::StartServer(name, ServerSettings{0, 0, false}).value();
  expectStatus(*server, "Listening");
  auto lenient = Client::StartClient(name, ClientSettings{0, 1, false}).value();
  expectStatus(*lenient, "Connecting");
  expectStatus(*lenient, "Connected");
}

// A peer that connects and never answers the hello is closed after the handshake time-out, and
// the owner's own client is served by the endpoint started after the error.
TEST(Endpoints, AStalledHandshakeIsClosedAfterItsTimeOut) {
  const std::string name = uniqueName();
  ServerSettings settings;
  settings.handshake_timeout = 200ms;
  auto server = Server::StartServer(name, settings).value();
  expectStatus(*server, "Listening");
  {
    auto peer = DialUnix(SocketPath(name));
    ASSERT_TRUE(peer.has_value()) << peer.error().text;
    char hello[2];
    ASSERT_EQ(::read(peer->Get(), hello, 2), 2);
    EXPECT_EQ(server->Read().error().text, "client handshake timed out");
    EXPECT_EQ(::read(peer->Get(), hello, 1), 0);  // closed by the server
  }
  server = Server::StartServer(name, settings).value();
  expectStatus(*server, "Listening");
  auto client = Client::StartClient(name).value();
  expectStatus(*client, "Connecting");
  expectStatus(*client, "Connected");
  // Past the handshake, a quiet connection is kept.
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(client->Write(1, "late").has_value());
  EXPECT_EQ(readUntil(*server, 1).data, "late");
}

// A peer written here from the socket up, checking the bytes of the protocol.
TEST(Endpoints, TheBytesOnTheWire) {
  const std::string name = uniqueName();
  auto server = Server::StartServer(name).value();
  expectStatus(*server, "Listening");
  auto peer = DialUnix(SocketPath(name));
  ASSERT_TRUE(peer.has_value()) << peer.error().text;
  const int fd = peer->Get();
  auto readExactly = [fd](size_t count) {
    std::string bytes(count, '\0');
    size_t got = 0;
    while (got < count) {
      const ssize_t n = ::read(fd, bytes.data() + got, count - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  };
  EXPECT_EQ(readExactly(2), std::string("\x02\x01", 2));
  ASSERT_EQ(::write(fd, "\0", 1), 1);
  const std::string server_key = readExactly(97);
  ASSERT_EQ(server_key.size(), 97u);
  EXPECT_EQ(server_key[0], '\x04');
  auto key = crypto::P384Key::Generate().value();
  const std::string own = key.PublicBytes().value();
  ASSERT_EQ(::write(fd, own.data(), own.size()), 97);
  const crypto::Aes256Gcm cipher(DeriveKey(key.SharedX(server_key).value()).value());
  const std::string announcement = readExactly(36);
  EXPECT_EQ(BytesToInt(announcement), 32u);
  EXPECT_EQ(BytesToInt(cipher.Open(announcement.substr(4)).value()), 3145728u);
  ASSERT_EQ(::write(fd, "\0", 1), 1);
  const std::string frame = EncodeFrame(1, "0123456789", &cipher).value();
  EXPECT_EQ(BytesToInt(frame), 42u);
  ASSERT_EQ(::write(fd, frame.data(), frame.size()), 46);
  EXPECT_EQ(readUntil(*server, 1).data, "0123456789");
  // A frame of type 0 is consumed and nothing is delivered.
  const std::string reserved =
      EncodeFrame(0, "hidden", &cipher).value() + EncodeFrame(1, "next", &cipher).value();
  ASSERT_EQ(::write(fd, reserved.data(), reserved.size()), static_cast<ssize_t>(reserved.size()));
  EXPECT_EQ(readUntil(*server, 1).data, "next");
}

TEST(Endpoints, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string name = uniqueName();
  auto server = Server::StartServer(name).value();
  expectStatus(*server, "Listening");
  ::chmod(SocketPath(name).c_str(),
          0666);  // even when the socket is reachable, the peer is checked
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(3);
    auto peer = DialUnix(SocketPath(name));
    if (!peer) ::_exit(2);  // the socket is open to all: the refusal must come from the server
    char hello[2];
    ::_exit(::read(peer->Get(), hello, 2) == 0 ? 0 : 1);  // closed without a hello
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The owner's own client still connects.
  auto client = Client::StartClient(name).value();
  expectStatus(*client, "Connecting");
  expectStatus(*client, "Connected");
}

}  // namespace
}  // namespace qv::ipc
