/*
 * Builds the router and server options from the configuration, listens, and blocks until the
 * server stops, turning a stop request into a call to the server's Stop.
 */
#include "server/http/http_front.h"

#include <spdlog/spdlog.h>

#include "server/config.h"
#include "server/http/http_server.h"
#include "server/http/router.h"
#include "server/http/routes.h"

namespace qv::http {

common::Status StartHttpServer(const Services& services, std::stop_token stop) {
  const server::Config& config = services.config;
  const std::string address = config.server.ip + ":" + config.server.port;
  spdlog::info("start http listen addr:\"{}\"", address);

  // The handler holds this router by reference; the server is declared later, so it is destroyed
  // first, and its destructor waits for running requests before the router goes.
  const Router router(MakeRouteTable(), services);
  ServerOptions options;
  options.ip = config.server.ip;
  options.port = config.server.port;
  options.read_timeout = config.server.read_timeout.Chrono();
  options.write_timeout = config.server.write_timeout.Chrono();
  options.io_threads = config.ProcessorLimit();
  auto server =
      HttpServer::Listen(options, [&router](const Request& request, ResponseWriter& writer) {
        router.Dispatch(request, writer);
      });
  if (!server) {
    spdlog::error("net.Listen(\"tcp\", \"{}\") error({})", address, server.error().text);
    return std::unexpected(server.error());
  }
  // If stop was already requested, the callback runs at once.
  const std::stop_callback stop_serving(stop, [&server] { (*server)->Stop(); });
  auto served = (*server)->Wait();
  if (!served) spdlog::error("server.Serve() error({})", served.error().text);
  return served;
}

}  // namespace qv::http
