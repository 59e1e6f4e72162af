// qv-signature-server: reads its command line and config.toml, configures its logger, sets up the
// providers and serves HTTP until SIGTERM or SIGINT. Start-up is strictly sequential and any
// failure stops the process, so the server comes up whole or not at all. The objects are made in
// the order they depend on each other and go in the reverse order: the sessions, whose signing runs
// use the configuration and the providers, go first, waiting for those runs.

#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <stop_token>
#include <thread>

#include "audit/audit_trail.h"
#include "common/application_dir.h"
#include "common/flags.h"
#include "common/logging.h"
#include "common/memory.h"
#include "common/thread_guard.h"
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
#include "verify/trust.h"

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

// SIGTERM and SIGINT are taken by a task of their own rather than by a handler, so that stopping
// may lock, log and wait: they are blocked from the start (every thread inherits the mask, and
// children get a clean one), and the task waits for them.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }

  // Runs `on_signal` with the signal's number, once, on a task of its own when one arrives.
  void OnSignal(std::function<void(int)> on_signal) {
    waiter_ = std::jthread([this, on_signal = std::move(on_signal)](std::stop_token stop) {
      qv::common::RunGuarded("stop signals", [&] {
        const timespec pause{0, 200'000'000};
        while (!stop.stop_requested()) {
          if (const int signal = sigtimedwait(&signals_, nullptr, &pause); signal > 0) {
            return on_signal(signal);
          }
        }
      });
    });
  }

  // Stops waiting (a signal from now on stays pending) and waits for the waiter's end, so that
  // what `on_signal` reaches may go.
  void Stop() {
    waiter_.request_stop();
    if (waiter_.joinable()) waiter_.join();
  }

 private:
  sigset_t signals_;
  std::jthread waiter_;
};

// The trail of [audit] file, a relative path taken from the application directory, with this
// instance's name.
qv::common::Result<std::unique_ptr<qv::audit::AuditTrail>> openAuditTrail(
    const qv::server::Config& config) {
  qv::audit::TrailSettings settings = config.audit;
  if (settings.file.empty()) return qv::audit::AuditTrail::Off();
  if (!settings.file.starts_with('/')) {
    auto directory = qv::common::ApplicationDirectory();
    if (!directory) return std::unexpected(directory.error());
    settings.file = *directory + "/" + settings.file;
  }
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return qv::audit::AuditTrail::Open(settings, {config.server.port, host});
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  common::SetInvocationPath(argc > 0 ? argv[0] : "");
  common::KeepFreedMemoryForReuse();
  std::signal(SIGPIPE, SIG_IGN);  // a client gone mid-answer is a failed write, not the end
  StopSignals stop_signals;

  std::string config_path;
  std::string port;
  common::FlagSet flags(argc > 0 ? argv[0] : "qv-signature-server");
  flags.String("c", &config_path, "config.toml", " set server config file path");
  flags.String("p", &port, "", "port");
  flags.ParseOrExit(argc, argv);

  auto config = server::InitConfig(config_path, port);
  if (!config) {
    std::cerr << config.error().text << '\n';
    return 1;
  }
  const rlim_t descriptor_limit = raiseDescriptorLimit();

  common::ConfigureLoggerOrExit(config->log.log_config_file);
  common::FlushLoggerOnExit flush_logger;
  spdlog::info("qv signature server ver: \"{}\" start", server::kVersion);
  spdlog::info("open files limit {}", descriptor_limit);
  if (config->aes.key == protocol::kDefaultArgumentKey) {
    spdlog::warn("the argument cipher runs on the built-in default key: set [AES] key in {}",
                 config_path);
  }

  // Read once: a trust source that cannot be read stops the start, rather than have every report
  // say less than the operator configured.
  auto trust = verify::TrustMaterial::Load(config->trust);
  if (!trust) {
    spdlog::error("load [verify] trust sources error({})", trust.error().text);
    std::cerr << "[verify]: " << trust.error().text << '\n';
    return 1;
  }
  spdlog::info(
      "trust anchors: {} for signers, {} for seal makers, {} for time stamps; {} "
      "intermediates, {} revocation lists",
      trust->signer_anchors.size(), trust->seal_maker_anchors.size(),
      trust->timestamp_anchors.size(), trust->intermediates.size(), trust->revocation_lists.size());

  // Before anything that signs: a record of every signing, or no start.
  auto audit_trail = openAuditTrail(*config);
  if (!audit_trail) {
    spdlog::error("audit trail error({})", audit_trail.error().text);
    std::cerr << "[audit]: " << audit_trail.error().text << '\n';
    return 1;
  }
  if ((*audit_trail)->IsOn()) {
    spdlog::info("audit trail: {}", (*audit_trail)->Path());
  } else {
    spdlog::warn("audit trail: off ([audit] file is empty); signings are not recorded");
  }

  const auto providers = oes::InvocationTable::LoadOESProviders(*config);
  oes::DaemonSupervisor daemon(config->oes.socket);
  if (auto started = oes::StartOES(daemon); !started) {
    std::cerr << started.error().text << '\n';
    return 1;
  }
  oes::DaemonClient daemon_client({}, config->oes.socket);
  if (auto started = daemon_client.StartIPCClient(); !started) {
    std::cerr << started.error().text << '\n';
    return 1;
  }
  oes::MessageOperations by_message(providers, daemon_client);
  oes::SubProcessOperations by_sub_process;
  const oes::OesInvoker invoker(providers, by_message, by_sub_process);

  const package::DocumentAccess documents(config->documents.roots, config->documents.hosts);
  http::SessionManager sessions;
  sessions.StartSweep();
  std::stop_source stopping;
  stop_signals.OnSignal([&](int signal) {
    spdlog::info("stopping on signal {}", signal);
    by_sub_process.StopChildren();
    daemon_client.Stop();
    stopping.request_stop();
  });
  auto served = http::StartHttpServer(
      {*config, providers, sessions, invoker, documents, *trust, **audit_trail},
      stopping.get_token());
  stop_signals.Stop();
  // No request comes any more: the signing runs end (their provider calls fail once the daemon
  // client and the children are stopped) and the sessions go before what the runs use.
  sessions.Stop();
  if (auto closed = (*audit_trail)->Close(); !closed) {
    spdlog::error("audit trail error({})", closed.error().text);
  }
  daemon.Stop();
  if (!served) {
    std::cerr << served.error().text << '\n';
    return 1;
  }
  spdlog::info("qv signature server stopped");
  return 0;
}
