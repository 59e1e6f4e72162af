#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::testing {

// An answer as it came over the wire.
struct HttpAnswer {
  int status = 0;                                   // 0: no answer (connection closed at once)
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string raw;

  std::string Header(const std::string& lower_name) const;
  bool HasHeader(const std::string& lower_name) const { return headers.contains(lower_name); }
};

// A connection to 127.0.0.1:port (30 s receive time-out), or -1.
int ConnectLoopback(uint16_t port);

// Sends `bytes` to 127.0.0.1:port over a fresh connection, then reads until the server closes it.
HttpAnswer SendRaw(uint16_t port, std::string_view bytes);

// A POST of an URL-encoded `form` to `target`.
HttpAnswer PostForm(uint16_t port, std::string_view target, std::string_view form,
                    const std::vector<std::string>& extra_header_lines = {});

// Opens a connection and keeps it open, idle, until destroyed.
class IdleConnection {
 public:
  explicit IdleConnection(uint16_t port);
  ~IdleConnection();
  IdleConnection(IdleConnection&& other) noexcept;
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
  bool Connected() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Percent-escapes a form value (so "+" and "/" travel intact).
std::string FormEscape(std::string_view value);

}  // namespace qv::testing
