// qv-oes: the OES host. Runs one seal command given on its command line (-m 0), or serves the
// commands that qv-signature-server sends it as a daemon (-m 1).

#include <spdlog/spdlog.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "common/flags.h"
#include "common/logging.h"
#include "ipc/server.h"
#include "oeshost/command_processor.h"
#include "oeshost/host_config.h"
#include "oeshost/provider_registry.h"
#include "protocol/service.h"

namespace {

int runOnce(qv::oeshost::CommandProcessor& processor, const std::string& command,
            const std::string& parameters) {
  auto processed = processor.ProcessCmd(command, parameters);
  if (processed) return 0;
  spdlog::error("process command({}) cmdParameters({}) error({})", command, parameters,
                processed.error().text);
  std::cerr << processed.error().text << '\n';
  return 2;
}

// The daemon: one command per received message, strictly one after another, for ever. When the
// endpoint has ended (it reported an error and closed its queues), a fresh one takes its place.
int serveMessages(qv::oeshost::CommandProcessor& processor, const std::string& socket) {
  using namespace qv;
  for (;;) {
    auto server = ipc::Server::StartServer(socket);
    if (!server) {
      spdlog::error("start ipc server error({})", server.error().text);
      std::cerr << server.error().text << '\n';
      return 2;
    }
    for (;;) {
      auto message = (*server)->Read();
      if (!message) {
        if (!(*server)->Ended()) continue;
        spdlog::error("ipc server endpoint ended error({}), starting a new one",
                      message.error().text);
        break;
      }
      if (message->data.empty()) continue;  // a status notification
      spdlog::info("server received: {}, message type: {}", message->data, message->type);
      if (auto processed = processor.ProcessMessage(message->data); !processed) {
        spdlog::error("process message error({})", processed.error().text);
      }
    }
    // A socket that cannot be served at once is not retried in a tight loop.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  int mode = 1;
  std::string config_path;
  std::string command;
  std::string parameters;
  std::string socket;
  common::FlagSet flags(argc > 0 ? argv[0] : "qv-oes");
  flags.Int("m", &mode, 1, "oes run mode");
  flags.String("c", &config_path, "oes.toml", "oes config file path");
  flags.String("cmd", &command, "", "oes command");
  flags.String("p", &parameters, "", "oes command parameters(json format)");
  flags.String("s", &socket, protocol::kDefaultDaemonSocket, "daemon socket path");
  flags.ParseOrExit(argc, argv);
  if (socket.find('/') == std::string::npos)
    socket = "./" + socket;  // a path, not an endpoint name

  auto config = oeshost::InitConfig(config_path);
  if (!config) {
    std::cerr << config.error().text << '\n';
    return 2;
  }
  common::ConfigureLoggerOrExit(config->log.log_config_file);
  common::FlushLoggerOnExit flush_logger;
  spdlog::info("qv oes component ver: \"{}\"", oeshost::kVersion);

  const auto registry = oeshost::ProviderRegistry::LoadOESProviders(config->oes.providers);
  oeshost::CommandProcessor processor(registry);
  switch (mode) {
    case 0:
      return runOnce(processor, command, parameters);
    case 1:
      return serveMessages(processor, socket);
    default:
      return 0;
  }
}
