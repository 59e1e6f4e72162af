#include "server/http/http_server.h"

#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/fd_io.h"
#include "common/mutex.h"
#include "common/task_pool.h"
#include "common/thread_guard.h"

namespace qv::http {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;

constexpr size_t kHeaderLimit = 1024 * 1024;
// After the answer, what the client still sends is read and dropped for this long before the
// socket closes, so that a client still sending its body sees the answer rather than a reset.
constexpr auto kDrainTime = std::chrono::seconds(2);

// What every connection of one server shares. The pool belongs to the server, which outlives
// every task it runs.
struct Shared {
  Shared(ServerOptions server_options, Dispatcher request_dispatcher, common::TaskPool& task_pool)
      : options(std::move(server_options)),
        dispatcher(std::move(request_dispatcher)),
        tasks(task_pool) {}
  const ServerOptions options;
  const Dispatcher dispatcher;
  common::TaskPool& tasks;
};

using Deadline = std::chrono::steady_clock::time_point;

// The moment a write begun now must be done by, for `timeout` (0: none).
Deadline deadlineAfter(std::chrono::nanoseconds timeout) {
  return timeout.count() > 0 ? std::chrono::steady_clock::now() + timeout : Deadline::max();
}

// Sends `parts` on the non-blocking socket `fd` by `deadline`.
common::Status sendAll(int fd, std::initializer_list<std::string_view> parts, Deadline deadline) {
  for (std::string_view part : parts) {
    if (const int error = common::WriteAll(fd, part, {.socket = true, .deadline = deadline});
        error != 0) {
      return common::Fail(error == ETIMEDOUT ? "i/o timeout" : common::ErrnoText(error));
    }
  }
  return {};
}

std::string addressText(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

// One client connection: reads one request, hands it to a task of its own, writes the answer
// and closes. Every member is touched only on the connection's strand, except `Write`, which the
// request task calls and which moves its work onto the strand.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}

  void Start() {
    beast::error_code ignored;
    const auto peer = stream_.socket().remote_endpoint(ignored);
    remote_address_ = ignored ? std::string() : addressText(peer);
    parser_.header_limit(kHeaderLimit);
    parser_.body_limit(kFormLimit + 1);
    setDeadline(shared_->options.read_timeout);
    bhttp::async_read_header(
        stream_, buffer_, parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  // From the request task, while no other operation on the connection is under way: writes
  // `response` straight to the socket within the write time-out. The connection stays open until
  // the task ends.
  common::Result<size_t> Write(const Response& response) {
    const uint64_t size =
        response.streamed_body ? response.streamed_body->size : response.body.size();
    bhttp::response<bhttp::empty_body> head(static_cast<bhttp::status>(response.status), 11);
    for (const auto& [name, value] : response.headers) head.set(name, value);
    head.set(bhttp::field::connection, "close");
    head.content_length(size);
    std::ostringstream header;
    header << head.base();
    const std::string header_text = header.str();
    const int socket = stream_.socket().native_handle();
    // One write time-out for the whole answer, however it is made.
    const Deadline deadline = deadlineAfter(shared_->options.write_timeout);
    if (!response.streamed_body) {
      if (auto sent = sendAll(socket, {header_text, response.body}, deadline); !sent)
        return std::unexpected(sent.error());
      return response.body.size();
    }
    if (auto sent = sendAll(socket, {header_text}, deadline); !sent)
      return std::unexpected(sent.error());
    uint64_t written = 0;
    auto streamed = response.streamed_body->read([&](std::string_view piece) -> common::Status {
      if (auto sent = sendAll(socket, {piece}, deadline); !sent)
        return std::unexpected(sent.error());
      written += piece.size();
      return {};
    });
    if (!streamed) return std::unexpected(streamed.error());
    if (written != size)
      return common::Fail("the answer's body came to " + std::to_string(written) + " bytes, not " +
                          std::to_string(size));
    return written;
  }

 private:
  void setDeadline(std::chrono::nanoseconds timeout) {
    if (timeout.count() > 0) {
      stream_.expires_after(timeout);
    } else {
      stream_.expires_never();
    }
  }

  void onHeader(beast::error_code ec) {
    // A declared length over the limit stops the parser at the end of the head, before it counts
    // as done: the request line and every field are read by then.
    if (ec == bhttp::error::body_limit) return dispatch(true);
    if (ec) return onReadError(ec);
    // A declared length over the limit is answered at once, as a body that runs over is: the
    // client need not send what would be dropped.
    if (const auto declared = parser_.content_length(); declared && *declared > kFormLimit) {
      return dispatch(true);
    }
    const auto& request = parser_.get();
    if (beast::iequals(request[bhttp::field::expect], "100-continue")) {
      // Clients that ask wait for this before they send a body.
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      net::async_write(stream_, net::buffer(kContinue),
                       [self = shared_from_this()](beast::error_code write_error, size_t) {
                         if (write_error) return self->closeNow();
                         self->readBody();
                       });
      return;
    }
    readBody();
  }

  void readBody() {
    bhttp::async_read(stream_, buffer_, parser_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec == bhttp::error::body_limit) return self->dispatch(true);
                        if (ec) return self->onReadError(ec);
                        self->dispatch(false);
                      });
  }

  void onReadError(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof ||
        ec == net::error::connection_reset || ec == net::error::operation_aborted) {
      return closeNow();
    }
    if (ec == bhttp::error::header_limit) {
      return answerAndClose(bhttp::status::request_header_fields_too_large,
                            "431 Request Header Fields Too Large");
    }
    answerAndClose(bhttp::status::bad_request, "400 Bad Request");
  }

  void dispatch(bool body_too_large) {
    auto& message = parser_.get();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.content_type = std::string(message[bhttp::field::content_type]);
    for (const auto& field : message) {
      if (field.name() == bhttp::field::cookie) request.cookie_headers.emplace_back(field.value());
    }
    if (const auto origin = message.find(bhttp::field::origin); origin != message.end()) {
      request.origin = std::string(origin->value());
    }
    request.asks_private_network =
        beast::iequals(message["Access-Control-Request-Private-Network"], "true");
    request.body_too_large = body_too_large;
    if (!body_too_large) request.body = std::move(message.body());
    request.remote_address = remote_address_;
    stream_.expires_never();  // the handler takes its time; the write sets its own deadline

    try {
      shared_->tasks.Post([self = shared_from_this(), request = std::move(request)]() mutable {
        runRequest(std::move(self), std::move(request));
      });
    } catch (const std::system_error& error) {
      spdlog::error("cannot start a request task error({})", error.what());
      answerAndClose(bhttp::status::service_unavailable, "503 Service Unavailable");
    }
  }

  // The body of a request task.
  static void runRequest(std::shared_ptr<Connection> self, Request request) {
    struct Writer : ResponseWriter {
      explicit Writer(Connection& connection) : connection_(connection) {}
      common::Result<size_t> Write(const Response& response) override {
        if (std::exchange(written_, true)) return common::Fail("the answer is already written");
        return connection_.Write(response);
      }
      Connection& connection_;
      bool written_ = false;
    } writer(*self);
    try {
      self->shared_->dispatcher(request, writer);
    } catch (const std::exception& error) {
      spdlog::error("request task error({})", error.what());
    }
    // The connection closes when the request's task is done, after whatever it logs about its
    // answer, so a client that has read the answer finds the log complete.
    ::shutdown(self->stream_.socket().native_handle(), SHUT_WR);
    net::post(self->stream_.get_executor(), [self] { self->drainAndClose(); });
  }

  void answerAndClose(bhttp::status status, std::string text) {
    auto message = std::make_shared<bhttp::response<bhttp::string_body>>(status, 11);
    message->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    message->set(bhttp::field::connection, "close");
    message->body() = std::move(text);
    message->prepare_payload();
    setDeadline(shared_->options.write_timeout);
    bhttp::async_write(stream_, *message,
                       [self = shared_from_this(), message](beast::error_code, size_t) {
                         self->closeGracefully();
                       });
  }

  void closeGracefully() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drainAndClose();
  }

  void drainAndClose() {
    stream_.expires_after(kDrainTime);
    drain();
  }

  void drain() {
    stream_.async_read_some(net::buffer(drain_buffer_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->closeNow();
                              self->drain();
                            });
  }

  void closeNow() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  bhttp::request_parser<bhttp::string_body> parser_;
  std::array<char, 16 * 1024> drain_buffer_{};
  std::string remote_address_;
  const std::shared_ptr<Shared> shared_;
};

}  // namespace

struct HttpServer::Impl {
  Impl(const ServerOptions& options, Dispatcher dispatcher)
      : tasks(std::make_unique<common::TaskPool>()),
        shared(std::make_shared<Shared>(options, std::move(dispatcher), *tasks)) {}

  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        if (failed_accepts > 0) {
          spdlog::info("accepting connections again after {} failed accepts", failed_accepts);
          failed_accepts = 0;
        }
        std::make_shared<Connection>(std::move(socket), shared)->Start();
        return accept();
      }
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
          ec == net::error::no_memory || ec == net::error::connection_aborted ||
          ec.value() == ENFILE) {
        // Running out of descriptors passes; retry shortly instead of spinning, and say so at
        // most once a second, since clients wait meanwhile.
        ++failed_accepts;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_accept_warning >= std::chrono::seconds(1)) {
          last_accept_warning = now;
          spdlog::error("accept error({}): new connections wait until descriptors are free",
                        ec.message());
        }
        retry_timer.expires_after(std::chrono::milliseconds(10));
        retry_timer.async_wait([this](beast::error_code wait_error) {
          if (!wait_error) accept();
        });
        return;
      }
      finish(common::Error{ec.message()});
    });
  }

  void finish(std::optional<common::Error> error) {
    common::MutexLock lock(mutex);
    if (!stopped) serve_error = std::move(error);
    stopped = true;
    stopped_changed.SignalAll();
  }

  std::unique_ptr<common::TaskPool> tasks;  // reset after the I/O threads: waits for the requests
  std::shared_ptr<Shared> shared;
  net::io_context ioc;
  net::strand<net::io_context::executor_type> accept_strand{ioc.get_executor()};
  tcp::acceptor acceptor{accept_strand};
  net::steady_timer retry_timer{accept_strand};
  net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
  std::vector<std::jthread> threads;
  uint16_t port = 0;
  // On the accept strand only.
  uint64_t failed_accepts = 0;
  std::chrono::steady_clock::time_point last_accept_warning{};

  common::Mutex mutex;
  common::CondVar stopped_changed{mutex};
  bool stopped QV_GUARDED_BY(mutex) = false;
  std::optional<common::Error> serve_error QV_GUARDED_BY(mutex);
  bool joined = false;  // touched by the owner only
};

common::Result<std::unique_ptr<HttpServer>> HttpServer::Listen(const ServerOptions& options,
                                                               Dispatcher dispatcher) {
  auto impl = std::make_unique<Impl>(options, std::move(dispatcher));
  const std::string address = options.ip + ":" + options.port;
  auto failed = [&](const beast::error_code& ec) {
    return common::Fail("listen tcp " + address + ": " + ec.message());
  };

  beast::error_code ec;
  tcp::resolver resolver(impl->ioc);
  const auto endpoints = resolver.resolve(
      options.ip, options.port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) return failed(ec);
  if (endpoints.empty()) return failed(net::error::host_not_found);
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();

  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return failed(ec);
  impl->port = impl->acceptor.local_endpoint(ec).port();

  net::post(impl->accept_strand, [raw = impl.get()] { raw->accept(); });
  for (int i = 0; i < std::max(1, options.io_threads); ++i) {
    // A failure raised by a handler ends run(); the thread logs it and serves on.
    impl->threads.emplace_back([raw = impl.get()] {
      while (!common::RunGuarded("http i/o thread", [raw] { raw->ioc.run(); })) {
      }
    });
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
  Stop();
  if (!impl_->joined) {
    // The I/O threads end first, so no connection hands a new request to the pool; then the
    // running requests finish (they write their answers without the I/O threads).
    impl_->work.reset();
    impl_->ioc.stop();
    impl_->threads.clear();  // joins
    impl_->tasks.reset();
    impl_->joined = true;
  }
}

common::Status HttpServer::Wait() {
  common::MutexLock lock(impl_->mutex);
  while (!impl_->stopped) impl_->stopped_changed.Wait();
  if (impl_->serve_error) return std::unexpected(*impl_->serve_error);
  return {};
}

void HttpServer::Stop() {
  std::promise<void> closed;
  net::post(impl_->accept_strand, [this, &closed] {
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->retry_timer.cancel();
    closed.set_value();
  });
  closed.get_future().wait();
  impl_->finish(std::nullopt);
}

uint16_t HttpServer::Port() const { return impl_->port; }

}  // namespace qv::http
