// qv-oes: the OES host. Runs one seal command given on its command line (-m 0), or serves the
// commands that qv-signature-server sends it as a daemon (-m 1).

#include <spdlog/spdlog.h>

#include <iostream>

#include "common/flags.h"
#include "common/logging.h"
#include "oeshost/command_processor.h"
#include "oeshost/host_config.h"
#include "oeshost/provider_registry.h"

namespace {

struct FlushLoggerOnExit {
  ~FlushLoggerOnExit() { qv::common::FlushLogger(); }
};

int runOnce(qv::oeshost::CommandProcessor& processor, const std::string& command,
            const std::string& parameters) {
  auto processed = processor.ProcessCmd(command, parameters);
  if (processed) return 0;
  spdlog::error("process command({}) cmdParameters({}) error({})", command, parameters,
                processed.error().text);
  std::cerr << processed.error().text << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  int mode = 1;
  std::string config_path;
  std::string command;
  std::string parameters;
  common::FlagSet flags(argc > 0 ? argv[0] : "qv-oes");
  flags.Int("m", &mode, 1, "oes run mode");
  flags.String("c", &config_path, "oes.toml", "oes config file path");
  flags.String("cmd", &command, "", "oes command");
  flags.String("p", &parameters, "", "oes command parameters(json format)");
  flags.ParseOrExit(argc, argv);

  auto config = oeshost::InitConfig(config_path);
  if (!config) {
    std::cerr << config.error().text << '\n';
    return 2;
  }
  common::ConfigureLoggerOrExit(config->log.log_config_file);
  FlushLoggerOnExit flush_logger;
  spdlog::info("qv oes component ver: \"{}\"", oeshost::kVersion);

  const auto registry = oeshost::ProviderRegistry::LoadOESProviders(config->oes.providers);
  oeshost::CommandProcessor processor(registry);
  switch (mode) {
    case 0:
      return runOnce(processor, command, parameters);
    case 1: {
      const std::string reason = "the daemon mode is not available in this build";
      spdlog::error("start ipc server error({})", reason);
      std::cerr << reason << '\n';
      return 2;
    }
    default:
      return 0;
  }
}
