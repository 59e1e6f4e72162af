#include "server/http/router.h"

#include <spdlog/spdlog.h>

#include "common/base64.h"
#include "common/memory.h"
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

// The same for an envelope that was streamed: its content's first characters were kept in `head`,
// and its whole length is what the body's length leaves for it.
std::string loggedStreamedEnvelope(const QVResponse& envelope, const std::string& head,
                                   uint64_t body_size) {
  const std::string prefix = "<qv l=\"" + envelope.L + "\">";
  const uint64_t content_size = body_size - prefix.size() - std::string_view("</qv>").size();
  if (body_size <= kLoggedEnvelopeLimit) return prefix + head + "</qv>";
  if (content_size <= kLoggedEnvelopeLimit) return prefix + head + "</qv>";
  const size_t kept = kLoggedEnvelopeLimit / 2;
  return prefix + head.substr(0, kept) + "...(" + std::to_string(content_size - kept) +
         " more bytes)</qv>";
}

// Runs responseWrite when the route's body ends, by return or by a raised failure, so the
// envelope is written before the guard logs.
class AnswerOnExit {
 public:
  AnswerOnExit(ResponseWriter& writer, const Exchange& exchange, Headers cors_headers,
               uint64_t& answered)
      : writer_(writer),
        exchange_(exchange),
        cors_headers_(std::move(cors_headers)),
        answered_(answered) {}
  ~AnswerOnExit() { answered_ = responseWrite(writer_, exchange_, cors_headers_); }
  AnswerOnExit(const AnswerOnExit&) = delete;
  AnswerOnExit& operator=(const AnswerOnExit&) = delete;

 private:
  ResponseWriter& writer_;
  const Exchange& exchange_;
  const Headers cors_headers_;
  uint64_t& answered_;
};

// Requests and answers larger than this hand their memory back to the system once large work has
// paused for kMemoryReturnDelay; smaller ones leave it to be reused.
constexpr uint64_t kLargeExchange = 8 << 20;

}  // namespace

uint64_t responseWrite(ResponseWriter& writer, const Exchange& exchange,
                       const Headers& cors_headers) {
  Response response;
  response.headers = exchange.extra_headers();
  if (!exchange.reason().empty()) {
    if (auto cipher = exchange.Encipher(exchange.reason())) {
      response.headers.emplace_back(kReasonHeader, common::Base64Encode(*cipher));
    }
  }
  response.headers.emplace_back("Content-Type", "text/plain;charset=utf-8");
  response.headers.insert(response.headers.end(), cors_headers.begin(), cors_headers.end());
  std::string streamed_head;
  if (const auto& streamed = exchange.streamed_result()) {
    response.streamed_body =
        StreamedEnvelope(*streamed, exchange.key(), &streamed_head, kLoggedEnvelopeLimit);
  } else {
    response.body = exchange.envelope().Serialize();
  }
  const auto written = writer.Write(response);
  const std::string xml =
      response.streamed_body
          ? loggedStreamedEnvelope(exchange.envelope(), streamed_head, response.streamed_body->size)
          : loggedEnvelope(exchange.envelope(), response.body);

  if (written) {
    spdlog::debug("w.Write(\"{}\") write {} bytes", xml, *written);
  } else {
    spdlog::error("w.Write(\"{}\") error({})", xml, written.error().text);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - exchange.start();
  spdlog::info("req: \"{}\", res:\"{}\", ip:\"{}\", time:\"{:.6f}s\"", exchange.request().target,
               xml, exchange.request().remote_address, elapsed.count());
  return response.streamed_body ? response.streamed_body->size : response.body.size();
}

Router::Router(std::map<std::string, Route, std::less<>> routes, Services services)
    : routes_(std::move(routes)),
      services_(services),
      origins_(services.config.server.allowed_origins) {}

void Router::Dispatch(const Request& request, ResponseWriter& writer) const {
  uint64_t answered = 0;
  // Ends after the exchange and its buffers are gone: a large one's memory goes back to the
  // system once large work pauses.
  struct UnderWay {
    UnderWay(common::MemoryReturner& returner, const Request& exchanged, const uint64_t& bytes)
        : memory(returner), request(exchanged), answered(bytes) {
      memory.WorkStarted();
    }
    ~UnderWay() {
      memory.WorkEnded(answered > kLargeExchange || request.body.size() > kLargeExchange);
    }
    common::MemoryReturner& memory;
    const Request& request;
    const uint64_t& answered;
  } under_way(memory_, request, answered);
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
        AnswerOnExit answer(writer, exchange, origins_.AnswerHeaders(request.origin), answered);
        route->second.body(exchange);
      },
      [&](std::string_view fault) { LogError(route->second.guard_message, fault); });
}

}  // namespace qv::http
