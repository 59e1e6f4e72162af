// The development seal provider through the host's binding: OES_Digest of 1 MiB against
// OpenSSL's SM3 on the same data in the same run, and OES_Sign operations per second.

#include <benchmark/benchmark.h>

#include "common/crypto/sm2.h"
#include "devoes/seal_store.h"
#include "oeshost/oes_library.h"
#include "seal/ses.h"
#include "support/temp_dir.h"

namespace {

// One 1 MiB buffer, shared by both digest benchmarks so that each hashes the same bytes.
const std::string kData(1 << 20, 'd');

struct Provider {
  // Creates the seal store in a temporary folder first, because the provider is loaded against
  // that folder's path. Either step failing aborts the whole run, since no benchmark here can work
  // without a loaded provider.
  Provider() {
    if (!qv::devoes::SealStore::Create(store.path().string(), "demo", "Bench Seal", 1))
      std::abort();
    if (!oes.LoadOES(std::string(QV_BIN_DIR) + "/libqv-devoes.so", store.path().string()))
      std::abort();
  }
  qv::testing::TempDir store;
  qv::oeshost::OESBase oes;
};

Provider& provider() {
  // Built on first use, outside any timed loop, and kept for the rest of the run.
  static Provider instance;
  return instance;
}

void BM_OpenSslSm3(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qv::crypto::Sm3(kData));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kData.size()));
}
BENCHMARK(BM_OpenSslSm3)->Unit(benchmark::kMicrosecond);

void BM_DevOesDigest(benchmark::State& state) {
  auto& oes = provider().oes;
  for (auto _ : state) benchmark::DoNotOptimize(oes.Digest(kData, qv::seal::kSm3));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kData.size()));
}
BENCHMARK(BM_DevOesDigest)->Unit(benchmark::kMicrosecond);

void BM_DevOesSign(benchmark::State& state) {
  auto& oes = provider().oes;
  // The digest is made once, before the loop, so that only the signing is timed.
  const std::string digest = qv::crypto::Sm3("signature description").value();
  for (auto _ : state) {
    // The seal id is the one the store was created with.
    benchmark::DoNotOptimize(oes.Sign("demo", "/Doc_0/Signs/Sign_0/Signature.xml",
                                      qv::seal::kSm2WithSm3, "20261216000000Z", digest));
  }
}
BENCHMARK(BM_DevOesSign)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
