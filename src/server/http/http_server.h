#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "server/http/types.h"

namespace qv::http {

// The form limit: a request body beyond it is not read to its end and fails the form parse.
inline constexpr size_t kFormLimit = 10 * 1024 * 1024;

struct ServerOptions {
  std::string ip;                             // empty: every interface
  std::string port;                           // "0": any free port
  std::chrono::nanoseconds read_timeout{0};   // whole request; 0: none
  std::chrono::nanoseconds write_timeout{0};  // the answer; 0: none
  int io_threads = 1;
};

// Runs once per request, on a task of its own: it may block for as long as it needs without
// holding up other connections.
using Dispatcher = std::function<void(const Request&, ResponseWriter&)>;

// A plain-HTTP listener without keep-alive. Connections are served by `io_threads` threads with
// asynchronous reads and writes, so idle or slow connections hold no thread; each complete
// request is handed to the dispatcher on a new task. Bytes that are not HTTP get a 400 answer or a
// closed connection.
class HttpServer {
 public:
  // Binds and listens at ip:port; fails with "listen tcp <ip>:<port>: <reason>".
  static common::Result<std::unique_ptr<HttpServer>> Listen(const ServerOptions& options,
                                                            Dispatcher dispatcher);
  // Stops accepting, lets running requests finish their answers, then stops the threads.
  ~HttpServer();

  // Blocks the calling task until Stop (no error) or until accepting fails for good (its error).
  common::Status Wait();
  void Stop();
  uint16_t Port() const;

 private:
  struct Impl;
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::http
