#pragma once

#include <string>

#include "cli/options.h"
#include "common/error.h"
#include "verify/trust.h"

namespace qv::cli {

// Where the service listens and the key its arguments are enciphered with.
struct ServiceEndpoint {
  std::string url;
  std::string key;
};

// The service qv-sign talks to. The configuration is the file named by --config, else the
// config.toml beside the program, else the user's ($XDG_CONFIG_HOME or ~/.config, then
// qv-signature/config.toml); without one, http://127.0.0.1:8099 and the built-in key. --server and
// --key override what it says. Fails with the configuration's read or decode error.
common::Result<ServiceEndpoint> FindService(const Options& options);

// What `qv-sign verify` trusts: the [verify] section of the configuration FindService reads (its
// relative paths taken against the file's folder), and every --trust FILE|DIR as an anchor of
// every kind. Fails with the configuration's read or decode error.
common::Result<verify::TrustSources> FindTrustSources(const Options& options);

// The audit trail's current file: --trail, else [audit] file of the configuration FindService
// reads (default "audit/seals.jsonl"; relative: to the folder qv-sign lies in, which is the
// service's). Fails with the configuration's read error, or when the configuration turns the trail
// off.
common::Result<std::string> FindAuditTrail(const Options& options);

// The address a client on this machine dials for a server that listens on ip:port: a wildcard
// address becomes the loopback address.
std::string LocalServiceUrl(const std::string& ip, const std::string& port);

}  // namespace qv::cli
