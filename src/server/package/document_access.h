#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace qv::package {

// Where documents may be opened from and saved to: local paths inside the configured folders
// (once symlinks and ".." are resolved), network addresses of plain http on the configured hosts.
// An empty list of folders or of hosts allows any. Immutable.
class DocumentAccess {
 public:
  // `roots`: folders; `hosts`: "host" (any port) or "host:port".
  DocumentAccess(const std::vector<std::string>& roots, const std::vector<std::string>& hosts);

  // Checks a location as /open and /save take it: an address when it contains "http://", else a
  // local path (resolved through its folder when it does not exist yet). Logs and fails with
  // "path <path> is outside the document roots", "address <address> is not an allowed host" or
  // "address <address> is not an http:// address".
  common::Status Check(const std::string& location) const;

 private:
  struct Host {
    std::string name;  // lower case; an IPv6 address in brackets
    std::string port;  // empty: any
  };

  common::Status checkPath(const std::string& path) const;
  common::Status checkAddress(const std::string& address) const;

  std::vector<std::string> roots_;  // resolved
  std::vector<Host> hosts_;
};

// The parts of an http address that decide where it goes, as the HTTP client reads them.
struct AddressParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address in brackets
  std::string port;    // the scheme's default when the address names none
};
common::Result<AddressParts> ParseAddress(const std::string& address);

}  // namespace qv::package
