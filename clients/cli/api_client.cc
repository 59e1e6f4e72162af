/*
 * Sends one form-encoded POST per Call through libcurl and unwraps the service's answer envelope.
 * Each argument value is enciphered with the shared key, Base64-encoded and URL-escaped. The body
 * is gathered by append, and a refusal reason from its header by keepReason. A usable answer is
 * HTTP 200 shaped as <qv l="...">...</qv>, whose content is Base64-decoded and deciphered with the
 * same key. A share handle made at construction holds cookies between calls, so that later
 * requests send back what earlier answers set.
 */
#include "cli/api_client.h"

#include <curl/curl.h>

#include <memory>

#include "common/base64.h"
#include "common/text.h"
#include "protocol/argument_cipher.h"

namespace qv::cli {

namespace {

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// libcurl's write callback appends each chunk to the string set as WRITEDATA. Returning the full
// size tells libcurl the chunk was taken.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Keeps the value of the header that says why a request was refused.
size_t keepReason(char* data, size_t size, size_t count, void* out) {
  // Matched without regard to case, as HTTP header names are. A line no longer than the name
  // carries no value and is skipped.
  constexpr std::string_view kName = "x-qv-reason:";
  const std::string_view line(data, size * count);
  if (line.size() > kName.size() && common::EqualFoldAscii(line.substr(0, kName.size()), kName)) {
    *static_cast<std::string*>(out) = std::string(common::TrimSpace(line.substr(kName.size())));
  }
  return size * count;
}

std::string escape(CURL* curl, const std::string& value) {
  // A null result from curl_easy_escape yields an empty string. The buffer is released with
  // curl_free.
  char* escaped = curl_easy_escape(curl, value.data(), static_cast<int>(value.size()));
  std::string out = escaped != nullptr ? escaped : "";
  curl_free(escaped);
  return out;
}

}  // namespace

struct ApiClient::CookieJar {
  struct ShareCleanup {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
  };
  std::unique_ptr<CURLSH, ShareCleanup> share{curl_share_init()};
};

ApiClient::ApiClient(std::string server, std::string key)
    : server_(std::move(server)), key_(std::move(key)), cookies_(std::make_unique<CookieJar>()) {
  // Only cookies are shared. If the share handle could not be made, calls go on without it and
  // keep no cookies.
  if (cookies_->share)
    curl_share_setopt(cookies_->share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
}

ApiClient::~ApiClient() = default;

std::optional<std::string> ApiClient::decipherReason(const std::string& header) const {
  if (header.empty()) return std::nullopt;
  auto cipher = common::Base64Decode(header);
  if (!cipher) return std::nullopt;
  // AesECBDecrypt can fail by returning an error or by throwing a Fault. Both paths end in no
  // reason, as does an empty plain text.
  try {
    auto plain = protocol::AesECBDecrypt(*cipher, key_);
    if (plain && !plain->empty()) return std::move(*plain);
  } catch (const common::Fault&) {
    // Not enciphered with our key: the envelope's own message stands.
  }
  return std::nullopt;
}

common::Result<std::string> ApiClient::Call(
    const std::string& route,
    const std::vector<std::pair<std::string, std::string>>& arguments) const {
  // A fresh handle per call: only the cookie share carries state from one call to the next.
  std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
  if (!curl) return common::Fail("cannot make an http client");
  std::string form;
  for (const auto& [name, value] : arguments) {
    auto cipher = protocol::AesECBEncrypt(value, key_);
    if (!cipher) return common::Fail("the key cannot be used: " + cipher.error().text);
    // Pairs are joined with '&' as name=value. Names go as given; only values are enciphered,
    // encoded and escaped.
    form +=
        (form.empty() ? "" : "&") + name + "=" + escape(curl.get(), common::Base64Encode(*cipher));
  }
  std::string body;
  std::string reason;
  // libcurl writes its own failure text here. The buffer is zeroed so that an untouched buffer can
  // be told apart below.
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string url = server_ + route;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, keepReason);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reason);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
  // Stops libcurl from using signals.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  if (cookies_->share) {
    curl_easy_setopt(curl.get(), CURLOPT_SHARE, cookies_->share.get());
    curl_easy_setopt(curl.get(), CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory only
  }
  // A transport failure shows libcurl's own message when it wrote one, else the standard text for
  // the code.
  if (const CURLcode code = curl_easy_perform(curl.get()); code != CURLE_OK) {
    return common::Fail("cannot reach the service at " + server_ + ": " +
                        (*error_text != '\0' ? error_text : curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  constexpr std::string_view kHead = "<qv l=\"", kTail = "</qv>";
  // The first "> ends the opening tag. For <qv l="12">ABC</qv>: close is 9, length is "12" and
  // content is "ABC".
  const size_t close = body.find("\">");
  // Anything else, such as an HTML error page, is quoted with at most its first 80 characters.
  if (status != 200 || !body.starts_with(kHead) || !body.ends_with(kTail) ||
      close == std::string::npos) {
    return common::Fail("the service at " + server_ + " answered " + route + " with HTTP " +
                        std::to_string(status) + ", not an envelope: " + body.substr(0, 80));
  }
  const std::string length = body.substr(kHead.size(), close - kHead.size());
  const std::string content = body.substr(close + 2, body.size() - close - 2 - kTail.size());
  // Neither length nor content marks the service's refusal. A reason header that deciphers
  // replaces the generic text.
  if (length.empty() && content.empty()) {
    if (auto said = decipherReason(reason)) return common::Fail(*said);
    return common::Fail(
        "the service refused " + route +
        " (an empty answer): the service's log tells why; "
        "a wrong --key, an unknown provider or a missing document are the usual causes");
  }
  auto cipher = common::Base64Decode(content);
  if (!cipher)
    return common::Fail("the answer to " + route + " is not Base64: " + cipher.error().text);
  try {
    auto plain = protocol::AesECBDecrypt(*cipher, key_);
    if (!plain) return common::Fail("the answer cannot be deciphered: " + plain.error().text);
    return std::move(*plain);
  } catch (const common::Fault& fault) {
    return common::Fail("the answer to " + route + " does not decipher with this key (" +
                        fault.what() + "): wrong --key?");
  }
}

}  // namespace qv::cli
