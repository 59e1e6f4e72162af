// The two ways to a provider, with the real qv-oes: the seal list and one digest of 1 MiB through
// the daemon (message, parameter file, result file) and through a one-shot child process.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/application_dir.h"
#include "common/process.h"
#include "server/config.h"
#include "server/oes/daemon_client.h"
#include "server/oes/daemon_supervisor.h"
#include "server/oes/message_operations.h"
#include "server/oes/provider_registry.h"
#include "server/oes/sub_process_operations.h"
#include "support/temp_dir.h"

namespace {

const std::string kBin = QV_BIN_DIR;
const std::string kData(1 << 20, 'd');

// An application folder with qv-oes and its configuration, a running daemon and its client.
struct Paths {
  Paths() {
    std::filesystem::create_symlink(kBin + "/qv-oes", app.File("qv-oes"));
    app.Write("log.xml", "<logging level=\"error\"><rotating-file path=\"" + app.File("oes.log") +
                             "\"/></logging>");
    app.Write("oes.toml", "[log]\nlog_config_file = \"" + app.File("log.xml") +
                              "\"\n[oes]\nproviders = [[\"dev\", \"Dev\", \"" + kBin +
                              "/libqv_test_provider.so\"]]\n");
    qv::common::SetInvocationPath(app.File("qv-signature-server"));
    config.oes.daemon.providers = {{"dev", "Dev", "false"}};
    table = qv::oes::InvocationTable::LoadOESProviders(config);
    if (!qv::oes::StartOES(supervisor) || !client.StartIPCClient()) std::abort();
    (void)by_message.SealList("dev");  // the daemon's start and the first dial are not measured
  }
  ~Paths() { (void)qv::common::KillProcess("qv-oes"); }

  qv::testing::TempDir app;
  qv::server::Config config;
  qv::oes::InvocationTable table;
  qv::oes::DaemonSupervisor supervisor{"/tmp/qv-oes.sock"};
  qv::oes::DaemonClient client;
  qv::oes::MessageOperations by_message{table, client};
  qv::oes::SubProcessOperations by_child;
};

Paths& paths() {
  static Paths instance;
  return instance;
}

void check(benchmark::State& state, bool ok) {
  if (!ok) state.SkipWithError("operation failed");
}

void BM_SealListDaemon(benchmark::State& state) {
  for (auto _ : state) check(state, paths().by_message.SealList("dev").has_value());
}
void BM_SealListChild(benchmark::State& state) {
  for (auto _ : state) check(state, paths().by_child.SealList("dev").has_value());
}
void BM_Digest1MiBDaemon(benchmark::State& state) {
  for (auto _ : state) check(state, paths().by_message.Digest(kData, "bench", "dev").has_value());
}
void BM_Digest1MiBChild(benchmark::State& state) {
  for (auto _ : state) check(state, paths().by_child.Digest(kData, "bench", "dev").has_value());
}
BENCHMARK(BM_SealListDaemon)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SealListChild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Digest1MiBDaemon)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Digest1MiBChild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  paths();  // the daemon's start and the first dial happen before any measurement
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
