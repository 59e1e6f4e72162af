#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/http/http_server.h"

namespace qv::testing {

// A real HTTP server on 127.0.0.1 for tests that need a peer: each path answers what its handler
// returns. Handlers may block on `Hold()` until the server is destroyed (a peer that never
// answers).
class TestWebServer {
 public:
  using Handler = std::function<http::Response(const http::Request&)>;

  TestWebServer();
  ~TestWebServer();

  void Route(const std::string& path, Handler handler);
  std::string Url(const std::string& path) const;
  // Blocks the calling handler until the server goes away.
  void Hold();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool releasing_ = false;                   // guarded by mutex_
  std::map<std::string, Handler> handlers_;  // guarded by mutex_
  std::unique_ptr<http::HttpServer> server_;
};

// `bytes` compressed in the gzip format.
std::string Gzip(const std::string& bytes);

// The content of the part named `name` of a multipart/form-data body, and its file name.
struct FormPart {
  std::string file_name;
  std::string content;
};
FormPart MultipartPart(const http::Request& request, const std::string& name);

}  // namespace qv::testing
