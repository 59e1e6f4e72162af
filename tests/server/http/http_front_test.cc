/*
 * Tests the HTTP front of the server: method and path matching, the headers of envelope answers,
 * the access log line, form limits, CORS origin checks, route guards, concurrency, and how the
 * server handles malformed, oversized or stalled connections. Most tests start the fixture's
 * server with the default routes. Some install their own routes that raise, block or answer in
 * pieces, to observe what dispatch does around a handler.
 */
#include <gtest/gtest.h>

#include <latch>
#include <regex>
#include <thread>

#include "common/base64.h"
#include "common/error.h"
#include "protocol/argument_cipher.h"
#include "server/http/http_fixture.h"  // tests/server/http

namespace qv::http {
namespace {

using namespace std::chrono_literals;

class HttpFrontTest : public HttpFixture {};

// Headers that every envelope answer carries when no origin list is set: a wildcard origin and a
// closed connection.
void expectEnvelopeHeaders(const testing::HttpAnswer& answer) {
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.Header("content-type"), "text/plain;charset=utf-8");
  EXPECT_EQ(answer.Header("access-control-allow-origin"), "*");
  EXPECT_EQ(answer.Header("access-control-allow-methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(answer.Header("access-control-allow-headers"), "Origin, Content-Type");
  EXPECT_EQ(answer.Header("connection"), "close");
}

TEST_F(HttpFrontTest, OnlyPostPassesTheMethodCheck) {
  StartServer();
  // Every method other than POST gets 405 before any route runs. A HEAD answer has no body, so
  // only its status is checked.
  for (const std::string method : {"GET", "OPTIONS", "PUT", "HEAD"}) {
    SCOPED_TRACE(method);
    auto answer = testing::SendRaw(port(), method + " /open HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(answer.status, 405);
    if (method != "HEAD") {
      EXPECT_EQ(answer.body, "Method Not Allowed");
    }
    EXPECT_FALSE(answer.HasHeader("access-control-allow-origin"));
  }
  EXPECT_FALSE(log_.Contains("req: "));  // no access line without an envelope
}

TEST_F(HttpFrontTest, PathsMatchExactly) {
  StartServer();
  // Matching is exact and case-sensitive: a trailing slash, a different case or an extra segment
  // all miss.
  for (const std::string path : {"/nothing", "/open/", "/OPEN", "/", "/oesList/x"}) {
    SCOPED_TRACE(path);
    auto answer = Post(path, "");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "404 page not found\n");
  }
  EXPECT_EQ(Post("/oesList?x=1", "").status, 200);  // the query is not part of the path
}

TEST_F(HttpFrontTest, OesListAnswersTheProvidersInTheEnvelope) {
  config_.oes.daemon.providers = {{"dev", "Development <seal>"}};
  // The one-column row is left out of the answered list.
  config_.oes.subprocess.providers = {{"Vendor", "Vendor"}, {"short"}};
  StartServer();
  // Fields the route does not use are ignored.
  auto answer = Post("/oesList", "arbitrary=fields&are=ignored");
  expectEnvelopeHeaders(answer);
  const auto envelope = Open(answer);
  const std::string json =
      R"([{"p":"dev","pn":"Development \u003cseal\u003e"},{"p":"Vendor","pn":"Vendor"}])";
  EXPECT_EQ(envelope.plain, json);
  EXPECT_EQ(envelope.l, std::to_string(json.size()));
  // A line of 40 dashes and the JSON are both logged at debug level.
  EXPECT_TRUE(log_.Contains("[debug] " + std::string(40, '-')));
  EXPECT_TRUE(log_.Contains("[debug] " + json));
}

TEST_F(HttpFrontTest, OesListWithoutProvidersIsNull) {
  StartServer();
  const auto envelope = Open(Post("/oesList", ""));
  // With no providers the JSON is null, four bytes long.
  EXPECT_EQ(envelope.l, "4");
  EXPECT_EQ(envelope.plain, "null");
}

TEST_F(HttpFrontTest, EveryEnvelopeIsFollowedByOneAccessLine) {
  StartServer();
  // u=1 is not enciphered, so /read refuses and answers the bare envelope, which still gets an
  // access line.
  auto answer = Post("/read?x=1", "u=1");
  expectEnvelopeHeaders(answer);
  EXPECT_EQ(answer.body, "<qv l=\"\"></qv>");
  const auto lines = log_.Lines();
  // The access line quotes the full target with its query, the answer body, the client address
  // with its port, and the elapsed seconds with six decimals.
  const std::regex access(
      R"(\[info\] req: "/read\?x=1", res:"<qv l=""></qv>", ip:"127\.0\.0\.1:[0-9]+", time:"[0-9]+\.[0-9]{6}s")");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return std::regex_match(line, access); }),
            1);
  // The bare envelope is 14 bytes long.
  EXPECT_TRUE(log_.Contains("[debug] w.Write(\"<qv l=\"\"></qv>\") write 14 bytes"));
}

TEST_F(HttpFrontTest, MalformedFormsEndWithTheirMessageAndTheBareEnvelope) {
  StartServer();
  const struct {
    std::string name, target, body, message;
  } kCases[] = {
      {"bad escape", "/read", "u=%zz", R"(parse request form error(invalid URL escape "%zz"))"},
      {"bad query", "/write?%zz", "u=1", R"(parse request form error(invalid URL escape "%zz"))"},
      {"semicolon", "/close", "u;x=1",
       "parse request form error(invalid semicolon separator in query)"},
  };
  // The target's query is parsed along with the body, so a bad escape in either fails the same
  // way.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    auto answer = Post(c.target, c.body);
    EXPECT_EQ(answer.body, "<qv l=\"\"></qv>");
    EXPECT_TRUE(log_.Contains("[error] " + c.message));
  }
}

TEST_F(HttpFrontTest, FormLimitIsTenMebibytes) {
  StartServer();
  // "v=" plus kFormLimit - 2 letters is exactly kFormLimit bytes and is accepted; one byte more is
  // refused.
  std::string at_limit = "v=" + std::string(kFormLimit - 2, 'a');
  auto answer = Post("/write", at_limit);
  EXPECT_EQ(answer.body, "<qv l=\"\"></qv>");
  EXPECT_FALSE(log_.Contains("POST too large"));

  auto over = Post("/write", at_limit + "a");
  EXPECT_EQ(over.body, "<qv l=\"\"></qv>");
  EXPECT_TRUE(log_.Contains("[error] parse request form error(http: POST too large)"));
}

// A body over the limit, however it comes, gets the envelope and the log line: declared with only
// the head sent (the answer must not wait for eleven mebibytes that never come), declared and sent
// straight after the head as browsers send it, or chunked past the limit.
TEST_F(HttpFrontTest, ABodyOverTheLimitGetsTheEnvelopeAndTheLogLineHoweverItComes) {
  StartServer();
  const std::string head =
      "POST /write HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  auto declared = [](size_t length) {
    return "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // 11 << 20 is eleven mebibytes, one more than the ten-mebibyte limit.
  const size_t eleven = 11 << 20;
  std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(1 << 20, 'a');
  // Each chunk is 1 MiB, whose size line is hex 100000. With kFormLimit at ten mebibytes, the loop
  // runs for sent = 0 through 10 MiB and adds eleven chunks.
  for (size_t sent = 0; sent <= kFormLimit; sent += chunk.size())
    chunked += "100000\r\n" + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  const struct {
    std::string name, bytes;
  } kCases[] = {
      {"the head alone, one byte over", head + declared(kFormLimit + 1) + "v=a"},
      {"the head alone, a mebibyte over", head + declared(eleven) + "v=a"},
      {"the head and the whole body at once", head + declared(eleven) + std::string(eleven, 'a')},
      {"a chunked body past the limit", chunked},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    auto answer = testing::SendRaw(port(), c.bytes);
    expectEnvelopeHeaders(answer);
    EXPECT_EQ(answer.body, "<qv l=\"\"></qv>");
    EXPECT_TRUE(log_.Contains("[error] parse request form error(http: POST too large)"));
    // Even an oversized body gets its access line.
    EXPECT_TRUE(log_.Contains("req: \"/write\""));
  }
}

// With allowed origins configured: who is served, and which CORS headers each answer carries.
TEST_F(HttpFrontTest, AllowedOriginsDecideWhoIsServed) {
  // The listed origin has a trailing slash, yet it matches the Origin header without one, and the
  // literal "null" can be listed as well.
  config_.server.allowed_origins = {"http://127.0.0.1:8098/", "null"};
  StartServer();
  const struct {
    std::string name, method, headers;
    int status;
    std::string allow_origin;  // empty: no CORS headers at all
    bool private_network = false;
  } kCases[] = {
      {"no Origin: the CLI", "POST", "", 200, ""},
      {"listed origin", "POST", "Origin: http://127.0.0.1:8098\r\n", 200, "http://127.0.0.1:8098"},
      {"listed null origin", "POST", "Origin: null\r\n", 200, "null"},
      {"unlisted origin", "POST", "Origin: http://evil.example\r\n", 403, ""},
      {"unlisted port", "POST", "Origin: http://127.0.0.1:8097\r\n", 403, ""},
      {"unlisted GET", "GET", "Origin: http://evil.example\r\n", 403, ""},
      {"preflight", "OPTIONS", "Origin: http://127.0.0.1:8098\r\n", 204, "http://127.0.0.1:8098"},
      {"preflight into the private network", "OPTIONS",
       "Origin: http://127.0.0.1:8098\r\nAccess-Control-Request-Private-Network: true\r\n", 204,
       "http://127.0.0.1:8098", true},
      {"preflight of an unlisted origin", "OPTIONS", "Origin: http://evil.example\r\n", 403, ""},
      {"OPTIONS without Origin", "OPTIONS", "", 405, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case targets /oesList with an empty body; only the method and the extra headers
    // differ.
    auto answer = testing::SendRaw(port(), c.method + " /oesList HTTP/1.1\r\nHost: x\r\n" +
                                               c.headers + "Content-Length: 0\r\n\r\n");
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.Header("access-control-allow-origin"), c.allow_origin);
    // Credentials are allowed exactly when a specific origin is echoed back.
    EXPECT_EQ(answer.HasHeader("access-control-allow-credentials"), !c.allow_origin.empty());
    // The methods and Vary headers appear only on served answers (200 or 204), never on 403 or
    // 405.
    EXPECT_EQ(answer.HasHeader("access-control-allow-methods"), c.status == 200 || c.status == 204);
    EXPECT_EQ(answer.HasHeader("vary"), c.status == 200 || c.status == 204);
    EXPECT_EQ(answer.HasHeader("access-control-allow-private-network"), c.private_network);
    if (c.status == 200) {
      EXPECT_EQ(Open(answer).plain, "null");
    }
  }
  EXPECT_TRUE(log_.Contains("[warning] origin http://evil.example not allowed"));
  EXPECT_TRUE(log_.Contains("[warning] origin http://127.0.0.1:8097 not allowed"));
  // A refused request does no work: only the three served POSTs wrote an access line.
  EXPECT_EQ(log_.Count("req: \"/oesList\""), 3);
}

TEST_F(HttpFrontTest, AnOriginListHoldingAStarServesEveryOrigin) {
  // A star serves any origin, but the assertion below shows it sends no credentials header.
  config_.server.allowed_origins = {"*"};
  StartServer();
  auto answer = Post("/oesList", "", {"Origin: http://anywhere.example"});
  expectEnvelopeHeaders(answer);
  EXPECT_FALSE(answer.HasHeader("access-control-allow-credentials"));
}

TEST_F(HttpFrontTest, GuardLogsARaisedFailureAfterTheEnvelopeIsWritten) {
  std::map<std::string, Route, std::less<>> routes;
  // Route's first string is the guard's message pattern, filled with the raised text. The handler
  // sets a marker length and then raises through common::Check.
  routes["/raise"] = Route{"raise exception({})", [](Exchange& exchange) {
                             exchange.envelope().L = "partial";
                             common::Check(false, "input not full blocks");
                           }};
  StartServer(std::move(routes));
  auto answer = Post("/raise", "");
  EXPECT_EQ(answer.body, "<qv l=\"partial\"></qv>");  // the envelope as built so far
  const auto lines = log_.Lines();
  auto access = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("req: ") != std::string::npos;
  });
  auto guard =
      std::find(lines.begin(), lines.end(), "[error] raise exception(input not full blocks)");
  ASSERT_NE(access, lines.end());
  ASSERT_NE(guard, lines.end());
  // The access line comes before the guard's line, so the envelope is sent and logged before the
  // failure is logged.
  EXPECT_LT(access, guard);
  EXPECT_EQ(Post("/raise", "").status, 200);  // and the server goes on serving
}

TEST_F(HttpFrontTest, ABlockedHandlerDoesNotDelayOtherRequests) {
  // arrived counts the three handlers in, and release holds them until the test lets them go.
  std::latch arrived(3);
  std::latch release(1);
  std::map<std::string, Route, std::less<>> routes = MakeRouteTable();
  routes["/block"] = Route{"block exception({})", [&](Exchange&) {
                             arrived.count_down();
                             release.wait();
                           }};
  StartServer(std::move(routes));
  std::vector<std::jthread> blocked;
  // The jthreads join when blocked is destroyed, which happens after release lets the handlers
  // finish.
  for (int i = 0; i < 3; ++i) blocked.emplace_back([this] { Post("/block", ""); });
  arrived.wait();  // all three handlers are running, and blocked, from here on
  // A fourth request is served while three handlers are still blocked.
  EXPECT_EQ(Open(Post("/oesList", "")).plain, "null");
  release.count_down();
}

TEST_F(HttpFrontTest, IdleConnectionsDoNotHoldTheServer) {
  StartServer();
  std::vector<testing::IdleConnection> idle;
  // 500 connections that send nothing must not keep a new request from being served.
  for (int i = 0; i < 500; ++i) {
    idle.emplace_back(port());
    ASSERT_TRUE(idle.back().Connected());
  }
  EXPECT_EQ(Open(Post("/oesList", "")).plain, "null");
}

TEST_F(HttpFrontTest, BytesThatAreNotHttpGetAnErrorOrAClosedConnection) {
  StartServer();
  const std::string kGarbage[] = {
      "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS hello
      "GARBAGE\r\n\r\n",
      "POST /open HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
      "POST /open HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      std::string("POST /open HTTP/1.1\r\nX: \0\r\n\r\n", 30),
      "POST /open HTTP/1.1\r\nX: " + std::string(2 << 20, 'a') + "\r\n\r\n",
  };
  // Each input must be answered with 400 or 431, or closed with no answer (status 0); the final
  // request checks that the server still serves.
  for (const auto& bytes : kGarbage) {
    auto answer = testing::SendRaw(port(), bytes);
    EXPECT_TRUE(answer.status == 0 || answer.status == 400 || answer.status == 431) << answer.raw;
  }
  EXPECT_EQ(Open(Post("/oesList", "")).plain, "null");
}

TEST_F(HttpFrontTest, AStalledRequestIsClosedAtTheReadTimeout) {
  // The request declares 10 body bytes but only 3 arrive, so the server closes it once 300 ms
  // pass.
  config_.server.read_timeout = common::Duration(300ms);
  StartServer();
  auto answer = testing::SendRaw(port(), "POST /open HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(answer.status, 0);  // closed without an answer
}

TEST_F(HttpFrontTest, ChunkedBodiesAndExpectContinueAreRead) {
  StartServer();
  // The 5-byte chunk is u=%zz, and the form fault it causes shows the chunked body was decoded.
  auto chunked =
      testing::SendRaw(port(),
                       "POST /read HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n5\r\nu=%zz\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.body, "<qv l=\"\"></qv>");
  EXPECT_TRUE(log_.Contains(R"(parse request form error(invalid URL escape "%zz"))"));
  // The interim 100 Continue comes before the final envelope in the raw bytes.
  auto expect = Post("/oesList", "", {"Expect: 100-continue"});
  EXPECT_NE(expect.raw.find("HTTP/1.1 100 Continue"), std::string::npos);
  EXPECT_NE(expect.raw.find("<qv l=\"4\">"), std::string::npos);
}

// An answer made whole and one made in pieces while it is sent give the same bytes and the same
// log line, cut when large.
TEST_F(HttpFrontTest, ALargeEnvelopeIsCutInTheLogButNotInTheAnswer) {
  // Emits size bytes in pieces of up to 7000 and returns the first failure the sink reports.
  auto inPieces = [](size_t size) {
    return common::PieceSource{
        size, [size](const common::PieceSink& sink) -> common::Status {
          for (size_t at = 0; at < size; at += 7000) {
            if (auto taken = sink(std::string(std::min<size_t>(7000, size - at), 'x')); !taken)
              return taken;
          }
          return {};
        }};
  };
  std::map<std::string, Route, std::less<>> routes;
  routes["/whole"] = Route{"whole exception({})", [](Exchange& exchange) {
                             // The answer is 1000 times the request body's size, so a body of 1 or
                             // 100 bytes asks for 1000 or 100000.
                             exchange.AnswerEnciphered(
                                 std::string(exchange.request().body.size() * 1000, 'x'), "{}");
                           }};
  routes["/pieces"] =
      Route{"pieces exception({})", [&](Exchange& exchange) {
              exchange.AnswerEncipheredPieces(inPieces(exchange.request().body.size() * 1000));
            }};
  StartServer(std::move(routes));
  // The two sizes fall on either side of the cut. The Base64 of 1000 enciphered bytes is about
  // 1.3k characters and fits under 4096. That of 100000 is over 133000 characters, so only the
  // first 2048 are logged and the rest are counted.
  for (size_t size : {1000u, 100000u}) {
    const std::string content =
        common::Base64Encode(protocol::AesECBEncrypt(std::string(size, 'x'), kKey).value());
    // The +20 allows for the envelope text around the content when the log line is judged against
    // 4096.
    const std::string logged =
        content.size() + 20 <= 4096
            ? "res:\"<qv l=\"" + std::to_string(size) + "\">" + content + "</qv>\""
            : "res:\"<qv l=\"" + std::to_string(size) + "\">" + content.substr(0, 2048) + "...(" +
                  std::to_string(content.size() - 2048) + " more bytes)</qv>\"";
    for (const char* route : {"/whole", "/pieces"}) {
      SCOPED_TRACE(std::string(route) + " " + std::to_string(size));
      log_.Clear();
      const auto answer = Post(route, std::string(size / 1000, 'b'));
      EXPECT_EQ(answer.body, "<qv l=\"" + std::to_string(size) + "\">" + content + "</qv>");
      const auto lines = log_.Lines();
      auto access = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("req: ") != std::string::npos;
      });
      ASSERT_NE(access, lines.end());
      // Under 5000 characters: the cut keeps the access line short even for a large answer.
      EXPECT_LT(access->size(), 5000u);
      EXPECT_NE(access->find(logged), std::string::npos) << *access;
    }
  }
}

TEST_F(HttpFrontTest, AKeyOfTheWrongSizeFailsTheEncipherment) {
  // /oesList reads no enciphered argument, so the 15-byte key fails only when the answer is
  // enciphered.
  config_.aes.key = "012345678901234";
  StartServer();
  EXPECT_EQ(Post("/oesList", "").body, "<qv l=\"\"></qv>");
  EXPECT_TRUE(
      log_.Contains("[error] aes ecb encrypt argument result error(invalid AES key size 15)"));
}

}  // namespace
}  // namespace qv::http
