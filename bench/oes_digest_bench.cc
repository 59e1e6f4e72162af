// The cost of a one-shot child process: one digest of 1 MiB through `qv-oes -m 0` (a whole
// process: start, configuration, logging, library load, command, result file) against the same
// digest through the library binding alone, in one run.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "common/base64.h"
#include "common/files.h"
#include "oeshost/oes_library.h"
#include "protocol/records.h"
#include "support/temp_dir.h"

// The current environment, passed unchanged to each spawned host process.
extern char** environ;

namespace {

const std::string kBin = QV_BIN_DIR;
const std::string kProvider = kBin + "/libqv_test_provider.so";
const std::string kData(1 << 20, 'd');

void BM_BindingDigest(benchmark::State& state) {
  qv::oeshost::OESBase oes;
  // After SkipWithError before the loop, the loop runs no iteration, so a missing provider reports
  // an error rather than a time.
  if (!oes.LoadOES(kProvider, "")) state.SkipWithError("cannot load the test provider");
  for (auto _ : state) benchmark::DoNotOptimize(oes.Digest(kData, "1.2.156.10197.1.401"));
}
BENCHMARK(BM_BindingDigest)->Unit(benchmark::kMicrosecond);

void BM_OneShotProcessDigest(benchmark::State& state) {
  qv::testing::TempDir dir;
  // A logging configuration that writes into the temporary folder; the host's configuration below
  // names it.
  dir.Write("log.xml", "<logging level=\"info\"><rotating-file path=\"" + dir.File("oes.log") +
                           "\"/></logging>");
  // Registers one provider under the name "test". The parameter's provider field below must match
  // this name.
  dir.Write("oes.toml", "[log]\nlog_config_file = \"" + dir.File("log.xml") +
                            "\"\n[oes]\nproviders = [[\"test\", \"Test\", \"" + kProvider +
                            "\"]]\n");
  qv::protocol::DigestParameter parameter;
  parameter.provider = "test";
  parameter.result_file = dir.File("result");
  // The data is written to a file once. Each process reads it from there and writes its answer to
  // the result file.
  parameter.digest_file = dir.Write("data", kData);
  const std::string json = qv::protocol::Encode(parameter);
  const std::string host = kBin + "/qv-oes";
  const std::string config = dir.File("oes.toml");
  const char* argv[] = {host.c_str(), "-m",     "0",  "-c",         config.c_str(),
                        "-cmd",       "digest", "-p", json.c_str(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    // Each iteration spawns one whole process, waits for it and reads its result file. The time
    // therefore includes start-up, configuration, library load and teardown.
    posix_spawn(&pid, host.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ);
    int status = 0;
    waitpid(pid, &status, 0);
    // An abnormal or non-zero exit marks the benchmark as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("qv-oes failed");
    benchmark::DoNotOptimize(qv::common::ReadAll(parameter.result_file));
  }
}
BENCHMARK(BM_OneShotProcessDigest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
