// qv-signature-server: reads its command line and config.toml, configures its logger, sets up the
// providers and serves HTTP until it is killed. Start-up is strictly sequential and any failure
// stops the process, so the server comes up whole or not at all.

#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <csignal>
#include <iostream>

#include "common/application_dir.h"
#include "common/flags.h"
#include "common/logging.h"
#include "common/memory.h"
#include "server/config.h"
#include "server/http/http_front.h"
#include "server/http/sessions.h"
#include "server/oes/daemon_client.h"
#include "server/oes/daemon_supervisor.h"
#include "server/oes/message_operations.h"
#include "server/oes/oes_invoker.h"
#include "server/oes/provider_registry.h"
#include "server/oes/sub_process_operations.h"
#include "server/package/document_access.h"

namespace {

// Every idle connection holds a descriptor; take the hard limit rather than the default 1024.
// Answers the limit in force.
rlim_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t former = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return former;
  }
  return limit.rlim_cur;
}

struct FlushLoggerOnExit {
  ~FlushLoggerOnExit() { qv::common::FlushLogger(); }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  common::SetInvocationPath(argc > 0 ? argv[0] : "");
  common::KeepFreedMemoryForReuse();
  std::signal(SIGPIPE, SIG_IGN);  // a client gone mid-answer is a failed write, not the end

  std::string config_path;
  std::string port;
  common::FlagSet flags(argc > 0 ? argv[0] : "qv-signature-server");
  flags.String("c", &config_path, "config.toml", " set server config file path");
  flags.String("p", &port, "", "port");
  flags.ParseOrExit(argc, argv);

  http::SessionManager sessions;
  sessions.StartSweep();

  auto config = server::InitConfig(config_path, port);
  if (!config) {
    std::cerr << config.error().text << '\n';
    return 1;
  }
  const rlim_t descriptor_limit = raiseDescriptorLimit();

  common::ConfigureLoggerOrExit(config->log.log_config_file);
  FlushLoggerOnExit flush_logger;
  spdlog::info("qv signature server ver: \"{}\" start", server::kVersion);
  spdlog::info("open files limit {}", descriptor_limit);
  if (config->aes.key == server::kDefaultAesKey) {
    spdlog::warn("the argument cipher runs on the built-in default key: set [AES] key in {}",
                 config_path);
  }

  const auto providers = oes::InvocationTable::LoadOESProviders(*config);
  oes::DaemonSupervisor daemon;
  if (auto started = oes::StartOES(daemon); !started) {
    std::cerr << started.error().text << '\n';
    return 1;
  }
  oes::DaemonClient daemon_client;
  if (auto started = daemon_client.StartIPCClient(); !started) {
    std::cerr << started.error().text << '\n';
    return 1;
  }
  oes::MessageOperations by_message(providers, daemon_client);
  oes::SubProcessOperations by_sub_process;
  const oes::OesInvoker invoker(providers, by_message, by_sub_process);

  const package::DocumentAccess documents(config->documents.roots, config->documents.hosts);
  auto served = http::StartHttpServer({*config, providers, sessions, invoker, documents});
  if (!served) {
    std::cerr << served.error().text << '\n';
    return 1;
  }
  return 0;
}
