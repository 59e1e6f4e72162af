#include "server/http/router.h"

#include <spdlog/spdlog.h>

#include "common/text.h"
#include "server/config.h"

namespace qv::http {

namespace {

Response plainText(unsigned status, std::string body) {
  Response response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                      {"X-Content-Type-Options", "nosniff"}};
  response.body = std::move(body);
  return response;
}

Response preflight(Headers headers) {
  Response response;
  response.status = 204;
  response.headers = std::move(headers);
  return response;
}

std::string_view pathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// The envelope as the log shows it. A large one (a downloaded package, a seal image) would put
// tens of megabytes into one log line and roll the log files over, so its content is cut.
constexpr size_t kLoggedEnvelopeLimit = 4096;

std::string loggedEnvelope(const QVResponse& envelope, const std::string& xml) {
  if (xml.size() <= kLoggedEnvelopeLimit) return xml;
  return "<qv l=\"" + envelope.L + "\">" +
         common::CutForLog(envelope.Content, kLoggedEnvelopeLimit) + "</qv>";
}

// Runs responseWrite when the route's body ends, by return or by a raised failure, so the
// envelope is written before the guard logs.
class AnswerOnExit {
 public:
  AnswerOnExit(ResponseWriter& writer, const Exchange& exchange, Headers cors_headers)
      : writer_(writer), exchange_(exchange), cors_headers_(std::move(cors_headers)) {}
  ~AnswerOnExit() { responseWrite(writer_, exchange_, cors_headers_); }
  AnswerOnExit(const AnswerOnExit&) = delete;
  AnswerOnExit& operator=(const AnswerOnExit&) = delete;

 private:
  ResponseWriter& writer_;
  const Exchange& exchange_;
  const Headers cors_headers_;
};

}  // namespace

void responseWrite(ResponseWriter& writer, const Exchange& exchange, const Headers& cors_headers) {
  Response response;
  response.headers = exchange.extra_headers();
  response.headers.emplace_back("Content-Type", "text/plain;charset=utf-8");
  response.headers.insert(response.headers.end(), cors_headers.begin(), cors_headers.end());
  response.body = exchange.envelope().Serialize();
  const std::string xml = loggedEnvelope(exchange.envelope(), response.body);

  if (auto written = writer.Write(response); written) {
    spdlog::debug("w.Write(\"{}\") write {} bytes", xml, *written);
  } else {
    spdlog::error("w.Write(\"{}\") error({})", xml, written.error().text);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - exchange.start();
  spdlog::info("req: \"{}\", res:\"{}\", ip:\"{}\", time:\"{:.6f}s\"", exchange.request().target,
               xml, exchange.request().remote_address, elapsed.count());
}

Router::Router(std::map<std::string, Route, std::less<>> routes, Services services)
    : routes_(std::move(routes)),
      services_(services),
      origins_(services.config.server.allowed_origins) {}

void Router::Dispatch(const Request& request, ResponseWriter& writer) const {
  const auto route = routes_.find(pathOf(request.target));
  if (route == routes_.end()) {
    writer.Write(plainText(404, "404 page not found\n"));
    return;
  }
  Try(
      [&] {
        if (!origins_.Admits(request.origin)) {
          spdlog::warn("origin {} not allowed", *request.origin);
          writer.Write(plainText(403, "Forbidden"));
          return;
        }
        if (request.method == "OPTIONS" && origins_.AnswersPreflight(request.origin)) {
          writer.Write(
              preflight(origins_.PreflightHeaders(*request.origin, request.asks_private_network)));
          return;
        }
        if (request.method != "POST") {
          writer.Write(plainText(405, "Method Not Allowed"));
          return;
        }
        Exchange exchange(request, services_);
        AnswerOnExit answer(writer, exchange, origins_.AnswerHeaders(request.origin));
        route->second.body(exchange);
      },
      [&](std::string_view fault) { LogError(route->second.guard_message, fault); });
}

}  // namespace qv::http
