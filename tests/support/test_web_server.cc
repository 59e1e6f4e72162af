#include "support/test_web_server.h"

#include <zlib.h>

#include <stdexcept>

namespace qv::testing {

TestWebServer::TestWebServer() {
  auto server = http::HttpServer::Listen(
      {"127.0.0.1", "0", std::chrono::seconds(30), std::chrono::seconds(30), 1},
      [this](const http::Request& request, http::ResponseWriter& writer) {
        // Routes match the path without its query, so "/a?x=1" finds the handler routed for "/a".
        const std::string path = request.target.substr(0, request.target.find('?'));
        Handler handler;
        {
          std::lock_guard lock(mutex_);
          auto found = handlers_.find(path);
          // The handler is copied here and called after the lock is released, so a handler that
          // calls Hold or Route does not deadlock on mutex_.
          if (found != handlers_.end()) handler = found->second;
        }
        writer.Write(handler ? handler(request) : http::Response{404, {}, "not found"});
      });
  if (!server) throw std::runtime_error(server.error().text);
  server_ = std::move(*server);
}

TestWebServer::~TestWebServer() {
  {
    std::lock_guard lock(mutex_);
    releasing_ = true;
  }
  // The flag is set under the lock before notifying, so a handler about to wait in Hold sees
  // releasing_ and returns instead of blocking.
  released_.notify_all();
  server_.reset();
}

void TestWebServer::Route(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

std::string TestWebServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(server_->Port()) + path;
}

void TestWebServer::Hold() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [this] { return releasing_; });
}

std::string Gzip(const std::string& bytes) {
  z_stream stream{};
  // A windowBits of 15 plus 16 asks zlib for a gzip header and trailer instead of the zlib
  // wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The buffer exceeds deflateBound, so one Z_FINISH call writes the whole stream, and total_out
  // then trims the string.
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

FormPart MultipartPart(const http::Request& request, const std::string& name) {
  const std::string marker = "boundary=";
  const size_t at = request.content_type.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no boundary in " + request.content_type);
  std::string boundary = request.content_type.substr(at + marker.size());
  if (boundary.starts_with('"')) boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;
  const std::string& body = request.body;
  // Each part runs from its delimiter, through the blank line that ends its headers, to the CRLF
  // before the next delimiter. The closing delimiter has no blank line after it, so the loop ends
  // there.
  for (size_t start = body.find(delimiter); start != std::string::npos;) {
    const size_t head_end = body.find("\r\n\r\n", start);
    const size_t next = body.find("\r\n" + delimiter, head_end);
    if (head_end == std::string::npos || next == std::string::npos) break;
    const std::string head = body.substr(start, head_end - start);
    if (head.find("name=\"" + name + "\"") != std::string::npos) {
      FormPart part;
      const size_t file = head.find("filename=\"");
      if (file != std::string::npos) {
        // The offset 10 is the length of filename=", so the file name is the text from there up to
        // the next quote.
        part.file_name = head.substr(file + 10, head.find('"', file + 10) - file - 10);
      }
      part.content = body.substr(head_end + 4, next - head_end - 4);
      return part;
    }
    start = next + 2;
  }
  throw std::runtime_error("no part " + name);
}

}  // namespace qv::testing
