// Runs the real qv-oes daemon (-m 1) and sends it commands over the IPC socket.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/files.h"
#include "common/unique_fd.h"
#include "ipc/client.h"
#include "ipc/connection.h"
#include "ipc/wire.h"
#include "protocol/records.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kHost = std::string(QV_BIN_DIR) + "/qv-oes";

// A bare socket connected to the daemon once it listens (invalid when it never does), for peers
// that speak the protocol wrongly on purpose.
common::UniqueFd connectRawPeer() {
  for (int i = 0; i < 500; ++i, std::this_thread::sleep_for(10ms)) {
    if (auto fd = ipc::DialUnix(ipc::SocketPath("qv-oes"))) return std::move(*fd);
  }
  return common::UniqueFd();
}

class OesDaemonE2eTest : public ::testing::Test {
 protected:
  OesDaemonE2eTest() {
    dir_.Write("log.xml", "<logging level=\"debug\"><rotating-file path=\"oes.log\"/></logging>");
    dir_.Write("oes.toml",
               "[log]\nlog_config_file = \"log.xml\"\n[oes]\nproviders = [[\"test\", \"Test\", \"" +
                   std::string(QV_BIN_DIR) + "/libqv_test_provider.so\"]]\n");
    daemon_ = std::make_unique<testing::Program>(
        kHost, std::vector<std::string>{"-m", "1", "-c", "oes.toml"}, dir_.path().string(),
        dir_.File("output.txt"));
  }

  // A client that fails its handshake (it may have queued on an endpoint that is ending) is
  // started again, as the server's daemon client does.
  void connectClient() {
    std::string last_error;
    for (int attempt = 0; attempt < 10; ++attempt) {
      client_ = ipc::Client::StartClient("qv-oes").value();
      for (;;) {
        auto message = client_->Read();
        if (!message) {
          last_error = message.error().text;
          break;
        }
        if (message->state_text == "Connected") return;
      }
    }
    FAIL() << "no connection: " << last_error;
  }

  // Sends a getseal command by message and waits for its result file.
  std::string getSeal(const std::string& name) {
    protocol::GetSealParameter parameter;
    parameter.provider = "test";
    parameter.result_file = dir_.File(name + ".result");
    parameter.seal_id = "seal-1";
    const std::string file =
        dir_.Write(name + ".json",
                   protocol::Encode(protocol::Command{"getseal", protocol::Encode(parameter)}));
    EXPECT_TRUE(client_->Write(1, file).has_value());
    for (int i = 0; i < 500 && !common::IsFileExists(parameter.result_file); ++i)
      std::this_thread::sleep_for(10ms);
    return testing::ReadFileOrEmpty(parameter.result_file);
  }

  std::string log() const { return testing::ReadFileOrEmpty(dir_.File("oes.log")); }

  testing::TempDir dir_;
  std::unique_ptr<testing::Program> daemon_;
  std::unique_ptr<ipc::Client> client_;
};

TEST_F(OesDaemonE2eTest, RunsTheCommandAMessageNames) {
  connectClient();
  EXPECT_EQ(getSeal("first"), "SEAL:seal-1");
  EXPECT_NE(log().find("server received: " + dir_.File("first.json") + ", message type: 1"),
            std::string::npos);
  EXPECT_TRUE(common::IsFileExists(dir_.File("first.json")));  // the caller's to delete
}

TEST_F(OesDaemonE2eTest, BadMessagesAndStrayConnectionsAreSurvived) {
  connectClient();
  ASSERT_TRUE(client_->Write(1, dir_.File("missing.json")).has_value());
  // A stray connection that sends garbage instead of a handshake reply.
  ASSERT_TRUE(connectRawPeer().Valid());  // closed again at once
  EXPECT_EQ(getSeal("after"), "SEAL:seal-1");
  const std::string lines = log();
  EXPECT_NE(lines.find("read message data file error(open " + dir_.File("missing.json")),
            std::string::npos);
  EXPECT_NE(lines.find("process message error("), std::string::npos);
}

TEST_F(OesDaemonE2eTest, AHandshakeFailureWhileServingLeavesTheClientServed) {
  connectClient();
  // Connections that arrive while a client is served are closed at once and change nothing.
  for (int i = 0; i < 3; ++i) {
    const common::UniqueFd peer = connectRawPeer();
    ASSERT_TRUE(peer.Valid());
    char byte;
    EXPECT_EQ(::read(peer.Get(), &byte, 1), 0);
  }
  EXPECT_EQ(getSeal("still"), "SEAL:seal-1");
}

// A failed handshake (here a peer that claims to require what the server does not do) ends that
// connection only; the daemon goes on serving the next client.
TEST_F(OesDaemonE2eTest, AFailedHandshakeDoesNotStopTheDaemon) {
  {
    const common::UniqueFd peer = connectRawPeer();
    ASSERT_TRUE(peer.Valid());
    char hello[2];
    ASSERT_EQ(::read(peer.Get(), hello, 2), 2);
    ASSERT_EQ(::write(peer.Get(), "\x01", 1), 1);  // "a different version"
  }
  connectClient();
  EXPECT_EQ(getSeal("served"), "SEAL:seal-1");
  EXPECT_NE(log().find("ipc server endpoint ended error(client has a different version number), "
                       "starting a new one"),
            std::string::npos);
}

// A peer that connects and never answers the hello is closed after the handshake time-out; the
// client that queued behind it is served by the endpoint the daemon starts next.
TEST_F(OesDaemonE2eTest, AStalledPeerDoesNotKeepTheClientOut) {
  const common::UniqueFd peer = connectRawPeer();
  ASSERT_TRUE(peer.Valid());
  char hello[2];
  ASSERT_EQ(::read(peer.Get(), hello, 2), 2);  // and nothing more from this peer
  connectClient();
  EXPECT_EQ(getSeal("past-the-stall"), "SEAL:seal-1");
  EXPECT_EQ(::read(peer.Get(), hello, 1), 0);  // the daemon closed the stalled peer
  EXPECT_NE(
      log().find("ipc server endpoint ended error(client handshake timed out), starting a new one"),
      std::string::npos);
}

}  // namespace
}  // namespace qv::e2e
