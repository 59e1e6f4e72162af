/*
 * A minimal HTTP/1.1 client over loopback TCP for tests. Each request opens a fresh socket through
 * ConnectLoopback, writes all its bytes, reads until the server closes, and parses the status line
 * and headers by hand. SendRaw takes any bytes, malformed ones included. PostForm builds a form
 * request on top of it. IdleConnection holds a socket open without sending anything.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

#include "common/text.h"

namespace qv::testing {

namespace {}  // namespace

int ConnectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // The receive time-out keeps a server that never closes from hanging a test. recv then returns
  // -1 and the read loop ends.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

namespace {

HttpAnswer parseAnswer(std::string raw) {
  HttpAnswer answer;
  answer.raw = std::move(raw);
  const size_t head_end = answer.raw.find("\r\n\r\n");
  // Fewer than 12 bytes or no blank line leaves status 0 and no headers or body, but raw is kept.
  if (answer.raw.size() < 12 || head_end == std::string::npos) return answer;
  // Characters 9 to 11 are the code in "HTTP/1.1 200 OK".
  answer.status = std::stoi(answer.raw.substr(9, 3));
  std::string_view head(answer.raw.data(), head_end);
  // Starting at the first CRLF skips the status line.
  size_t line_start = head.find("\r\n");
  // Each header line runs from one CRLF to the next, and the last one runs to the end of the head.
  while (line_start != std::string_view::npos && line_start < head.size()) {
    const size_t line_end = head.find("\r\n", line_start + 2);
    std::string_view line =
        head.substr(line_start + 2, line_end == std::string_view::npos ? std::string_view::npos
                                                                       : line_end - line_start - 2);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      // Names are lower-cased for lookup, and the multimap keeps repeated headers.
      answer.headers.emplace(common::ToLowerAscii(line.substr(0, colon)),
                             std::string(common::TrimSpace(line.substr(colon + 1))));
    }
    line_start = line_end;
  }
  answer.body = answer.raw.substr(head_end + 4);
  return answer;
}

}  // namespace

std::string HttpAnswer::Header(const std::string& lower_name) const {
  auto found = headers.find(lower_name);
  return found == headers.end() ? std::string() : found->second;
}

HttpAnswer SendRaw(uint16_t port, std::string_view bytes) {
  const int fd = ConnectLoopback(port);
  if (fd < 0) throw std::runtime_error("cannot connect to port " + std::to_string(port));
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before it has read everything
    sent += static_cast<size_t>(n);
  }
  std::string raw;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the server closed, and a negative value means an error or the time-out.
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return parseAnswer(std::move(raw));
}

HttpAnswer PostForm(uint16_t port, std::string_view target, std::string_view form,
                    const std::vector<std::string>& extra_header_lines) {
  std::string request = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  request += "Content-Type: application/x-www-form-urlencoded\r\n";
  for (const auto& line : extra_header_lines) request += line + "\r\n";
  // Content-Length counts the bytes of the form as given.
  request += "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n";
  request += form;
  return SendRaw(port, request);
}

IdleConnection::IdleConnection(uint16_t port) : fd_(ConnectLoopback(port)) {}
IdleConnection::~IdleConnection() {
  if (fd_ >= 0) ::close(fd_);
}
// The moved-from object is left at -1, so only one destructor closes the socket.
IdleConnection::IdleConnection(IdleConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

std::string FormEscape(std::string_view value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    // Only unreserved characters pass. Anything else becomes %XX in upper-case hex, so "+" becomes
    // "%2B" and "/" becomes "%2F".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

}  // namespace qv::testing
