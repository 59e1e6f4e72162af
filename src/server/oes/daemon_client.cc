#include "server/oes/daemon_client.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include "common/files.h"
#include "common/paths.h"
#include "common/remove_on_exit.h"
#include "common/thread_guard.h"
#include "ipc/client.h"

namespace qv::oes {

namespace {

using Clock = std::chrono::steady_clock;

// A result file is looked for when the command folder's watch tells of a file written or moved
// there, and at least this often (where the file system sends no notices, only this often).
constexpr auto kSlowPollInterval = std::chrono::milliseconds(50);

}  // namespace

DaemonClient::DaemonClient(DaemonLimits limits, std::string name)
    : limits_(limits), name_(std::move(name)) {}

DaemonClient::~DaemonClient() {
  consumer_.request_stop();
  std::shared_ptr<ipc::Client> client;
  std::jthread reconnector;
  {
    common::MutexLock lock(mutex_);
    client = std::move(client_);
    reconnector = std::move(reconnector_);
  }
  if (client) client->Stop();  // ends its dials and its queues, so every task returns
  reconnector = {};
  consumer_ = {};
}

std::shared_ptr<ipc::Client> DaemonClient::client() const {
  common::MutexLock lock(mutex_);
  return client_;
}

common::Status DaemonClient::StartIPCClient() {
  auto started = ipc::Client::StartClient(name_);
  if (!started) {
    spdlog::error("start ipc client error({})", started.error().text);
    return std::unexpected(started.error());
  }
  {
    common::MutexLock lock(mutex_);
    client_ = std::shared_ptr<ipc::Client>(std::move(*started));
  }
  // A failure raised while taking notifications is logged and the consumer takes the next ones.
  consumer_ = std::jthread([this](std::stop_token stop) {
    while (!common::RunGuarded("ipc client consumer", [&] { consume(stop); }) &&
           !stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  return {};
}

// Takes the client's notifications as they come. An endpoint that has ended (it reported an error
// and closed its queues) is replaced by a fresh client; only then is there a pause.
void DaemonClient::consume(std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto current = client();
    if (!current) return;
    auto message = current->Read();
    if (message) {
      if (!message->data.empty()) {
        spdlog::info("ipc client received: {}, message type: {}", message->data, message->type);
      }
      continue;
    }
    if (stop.stop_requested()) return;
    if (current->Ended()) {
      spdlog::error("ipc client ended error({}), starting a new one", message.error().text);
      auto fresh = ipc::Client::StartClient(name_);
      if (fresh) {
        common::MutexLock lock(mutex_);
        client_ = std::shared_ptr<ipc::Client>(std::move(*fresh));
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
}

void DaemonClient::startReconnecting(const std::shared_ptr<ipc::Client>& client) {
  common::MutexLock lock(mutex_);
  if (reconnect_done_ && !*reconnect_done_) return;  // one re-dial at a time
  if (reconnector_.joinable()) reconnector_.join();  // the former one has ended
  auto done = std::make_shared<std::atomic<bool>>(false);
  reconnect_done_ = done;
  reconnector_ = std::jthread([client, done] {
    common::RunGuarded("ipc client reconnect", [&] { client->Reconnect(); });  // a send waits on
    *done = true;
  });
}

common::Status DaemonClient::SendMessage(const std::string& data) {
  auto current = client();
  if (!current) return common::Fail("ipc client not open");
  if (current->Write(1, data)) return {};
  const auto deadline = Clock::now() + limits_.reconnect_window;
  startReconnecting(current);
  while (Clock::now() < deadline && !stopping_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    current = client();
    if (current && current->GetStatus() == ipc::ConnectionState::Connected &&
        current->Write(1, data))
      return {};
  }
  spdlog::warn("send ipc message timeout");
  return common::Fail("the oes daemon did not come back within " +
                      std::to_string(limits_.reconnect_window.count() / 1000) + "s");
}

DaemonClient::Connection DaemonClient::CurrentConnection() const {
  auto current = client();
  return current ? Connection{current.get(), current->Connections()} : Connection{};
}

common::Result<std::string> DaemonClient::waitResult(const std::string& path,
                                                     const std::string& message,
                                                     Connection sent_over) {
  common::RemoveOnExit remove(path);
  if (auto watched = result_watch_.Start(common::ParentFolder(path)); !watched)
    spdlog::warn("result waits poll every {} ms: {}", kSlowPollInterval.count(),
                 watched.error().text);
  const auto deadline = Clock::now() + limits_.result_window;
  for (;;) {
    const uint64_t seen = result_watch_.Events();
    if (common::IsFileExists(path)) break;
    if (Clock::now() >= deadline || stopping_) {
      spdlog::warn("wait result timeout");
      return common::Fail("no result");
    }
    if (const Connection now = CurrentConnection();
        now != sent_over && now.number != 0 &&
        client()->GetStatus() == ipc::ConnectionState::Connected) {
      sent_over = now;
      if (!common::IsFileExists(path)) {
        spdlog::info("the oes daemon went away before answering {}: sending it again", message);
        (void)SendMessage(message);
      }
    }
    result_watch_.WaitAfter(seen, kSlowPollInterval);
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto content = common::ReadAll(path);
    if (!content) {
      spdlog::info("ReadAll err({}) resultFilePath({})", content.error().text, path);
      return common::Fail("no result");
    }
    if (!content->empty()) return content;
    std::this_thread::sleep_for(limits_.empty_read_pause);
  }
  return common::Fail("no result");
}

}  // namespace qv::oes
