/*
 * Enforces where documents may be read from or written to. The constructor resolves each
 * configured folder once and splits each configured host into a lower-case name and an optional
 * port. Check sends network locations to checkAddress, which parses them with libcurl's URL API
 * and matches scheme, host and port. Local paths go to checkPath, which resolves them and requires
 * them to lie under one of the roots.
 */
#include "server/package/document_access.h"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "common/text.h"
#include "server/package/file_op.h"

namespace qv::package {

namespace {

namespace fs = std::filesystem;

// These deleters let unique_ptr release libcurl's URL handle on every return.
struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// This deleter frees strings that libcurl allocates, through unique_ptr.
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};

// Fetches one URL component. The string libcurl allocates is copied and then freed by curl_free.
common::Result<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  if (const CURLUcode code = curl_url_get(url, part, &raw, flags); code != CURLUE_OK) {
    return common::Fail(curl_url_strerror(code));
  }
  std::unique_ptr<char, CurlTextFree> text(raw);
  return std::string(text.get());
}

// `path` with every symlink and ".." resolved; a path that does not exist yet is resolved
// through the part of it that does. A dangling symlink has no answer: what it would create is
// not known here.
common::Result<fs::path> resolved(const std::string& path) {
  std::error_code error;
  // The path is made absolute first, so the symlink test and the canonicalisation see the same
  // path whatever the working directory.
  const fs::path absolute = fs::absolute(path, error);
  if (error) return common::Fail(error.message());
  // canonical is used only when the path itself is a symlink. canonical requires the target to
  // exist, so a missing target surfaces as the dangling-link error.
  if (fs::is_symlink(fs::symlink_status(absolute, error))) {
    fs::path target = fs::canonical(absolute, error);
    if (error) return common::Fail("dangling symbolic link");
    return target;
  }
  // weakly_canonical resolves the existing leading part and appends the rest. For example,
  // /docs/new/x.ofd with only /docs existing resolves /docs and keeps new/x.ofd.
  fs::path target = fs::weakly_canonical(absolute, error);
  if (error) return common::Fail(error.message());
  return target;
}

bool isInside(const fs::path& path, const fs::path& root) {
  // The comparison is by path element, not by character. Root /docs contains /docs/a.ofd and /docs
  // itself, but not /docsx/a.ofd.
  auto [root_end, path_at] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  // A root given with a trailing slash ends in an empty element.
  return root_end == root.end() || (std::next(root_end) == root.end() && root_end->empty());
}

}  // namespace

common::Result<AddressParts> ParseAddress(const std::string& address) {
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url) return common::Fail("cannot make a URL parser");
  // CURLU_NON_SUPPORT_SCHEME lets libcurl parse any scheme, so rejecting everything but http is
  // left to checkAddress.
  if (const CURLUcode code =
          curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return common::Fail(curl_url_strerror(code));
  }
  AddressParts parts;
  auto scheme = urlPart(url.get(), CURLUPART_SCHEME, 0);
  if (!scheme) return std::unexpected(scheme.error());
  parts.scheme = common::ToLowerAscii(*scheme);
  auto host = urlPart(url.get(), CURLUPART_HOST, 0);
  if (!host) return std::unexpected(host.error());
  parts.host = common::ToLowerAscii(*host);
  auto port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parts.port = port ? *port : "";
  return parts;
}

DocumentAccess::DocumentAccess(const std::vector<std::string>& roots,
                               const std::vector<std::string>& hosts) {
  for (const std::string& root : roots) {
    auto path = resolved(root);
    // A root that cannot be resolved is kept as given, so it still matches paths that resolve to
    // exactly that text.
    roots_.push_back(path ? path->string() : root);
  }
  for (std::string host : hosts) {
    host = common::ToLowerAscii(host);
    // Only the last colon can begin a port.
    const size_t colon = host.rfind(':');
    // The last colon separates a port when no ']' follows it and either the host is bracketed or
    // that colon is the only one. "h:8080" and "[::1]:80" split; "[::1]" and "::1" do not.
    const bool has_port = colon != std::string::npos &&
                          host.find(']', colon) == std::string::npos &&
                          (host.front() == '[' || host.find(':') == colon);
    if (has_port) {
      hosts_.push_back({host.substr(0, colon), host.substr(colon + 1)});
    } else {
      hosts_.push_back({host, ""});
    }
  }
}

common::Status DocumentAccess::Check(const std::string& location) const {
  return IsNetworkOfdFile(location) ? checkAddress(location) : checkPath(location);
}

common::Status DocumentAccess::checkPath(const std::string& path) const {
  // With no roots configured, every local path passes.
  if (roots_.empty()) return {};
  // A path that cannot be resolved, such as a dangling link, skips the loop and fails.
  if (auto target = resolved(path)) {
    for (const std::string& root : roots_) {
      if (isInside(*target, fs::path(root))) return {};
    }
  }
  const std::string text = "path " + path + " is outside the document roots";
  spdlog::error("{}", text);
  return common::Fail(text);
}

common::Status DocumentAccess::checkAddress(const std::string& address) const {
  auto parts = ParseAddress(address);
  // An address that does not parse, or whose scheme is anything but http (https included), fails
  // even when no hosts are configured.
  if (!parts || parts->scheme != "http") {
    const std::string text = "address " + address + " is not an http:// address";
    spdlog::error("{}", text);
    return common::Fail(text);
  }
  if (hosts_.empty()) return {};
  const bool listed = std::ranges::any_of(hosts_, [&](const Host& host) {
    return host.name == parts->host && (host.port.empty() || host.port == parts->port);
  });
  if (listed) return {};
  const std::string text = "address " + address + " is not an allowed host";
  spdlog::error("{}", text);
  return common::Fail(text);
}

}  // namespace qv::package
