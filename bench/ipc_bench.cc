// Round trips of a 100-byte message through the IPC Client and Server (encrypted, framed, through
// the hand-over queues) against a plain Unix-socket ping-pong of 100 bytes, in one run.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ipc/client.h"
#include "ipc/server.h"

namespace {

const std::string kMessage(100, 'm');

void readAll(int fd, char* buffer, size_t count) {
  for (size_t got = 0; got < count;) {
    const ssize_t n = ::read(fd, buffer + got, count - got);
    if (n <= 0) return;
    got += static_cast<size_t>(n);
  }
}

void BM_UnixSocketPingPong(benchmark::State& state) {
  int pair[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
  std::jthread echo([fd = pair[1]] {
    char buffer[100];
    for (;;) {
      readAll(fd, buffer, sizeof buffer);
      if (::send(fd, buffer, sizeof buffer, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof buffer))
        return;
    }
  });
  char buffer[100];
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(pair[0], kMessage.data(), kMessage.size()));
    readAll(pair[0], buffer, sizeof buffer);
  }
  ::close(pair[0]);
  ::shutdown(pair[1], SHUT_RDWR);
}
BENCHMARK(BM_UnixSocketPingPong)->Unit(benchmark::kMicrosecond);

void BM_IpcRoundTrip(benchmark::State& state) {
  const std::string name = "qv-ipc-bench-" + std::to_string(::getpid());
  auto server = qv::ipc::Server::StartServer(name).value();
  auto client = qv::ipc::Client::StartClient(name).value();
  auto waitFor = [](qv::ipc::Endpoint& endpoint, int32_t type) {
    for (;;) {
      auto message = endpoint.Read();
      if (!message || message->type == type) return message;
    }
  };
  // The server's owner echoes; it reads from the start, since an endpoint waits for its owner.
  std::jthread echo([&] {
    while (auto message = waitFor(*server, 1)) {
      if (message->data == "stop" || !server->Write(1, message->data)) return;
    }
  });
  for (;;) {
    auto message = client->Read();
    if (message && message->state_text == "Connected") break;
  }
  for (auto _ : state) {
    if (!client->Write(1, kMessage)) state.SkipWithError("write failed");
    benchmark::DoNotOptimize(waitFor(*client, 1));
  }
  client->Write(1, "stop");
  echo.join();  // before the endpoints go
}
BENCHMARK(BM_IpcRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
