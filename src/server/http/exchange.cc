/*
 * Carries one request through a route: parsing its form, decoding arguments (Base64 first, then
 * AES ECB with the configured key), enciphering the result into the envelope or holding a streamed
 * result for later, and recording a refusal reason. ParseForm must run before Require, Has or any
 * argument read, because these read form_, which is empty until then. Failures are logged here and
 * reported to the route as false or nullopt.
 */
#include "server/http/exchange.h"

#include <spdlog/spdlog.h>

#include "common/base64.h"
#include "protocol/argument_cipher.h"
#include "server/config.h"

namespace qv::http {

// fmt::runtime is needed because the route's format is only known at run time.
void LogError(std::string_view format, std::string_view value) {
  spdlog::error(fmt::runtime(format), value);
}

Exchange::Exchange(const Request& request, const Services& services)
    : request_(request), services_(services), start_(std::chrono::steady_clock::now()) {}

void Exchange::AddHeader(std::string name, std::string value) {
  extra_headers_.emplace_back(std::move(name), std::move(value));
}

bool Exchange::ParseForm() {
  auto parsed = ParseRequestForm(request_);
  if (!parsed) {
    spdlog::error("parse request form error({})", parsed.error().text);
    return false;
  }
  form_ = std::move(*parsed);
  return true;
}

bool Exchange::Require(std::string_view name, std::string_view missing_message) const {
  if (form_.Has(name)) return true;
  spdlog::error("{}", missing_message);
  return false;
}

std::optional<std::string> Exchange::Base64Argument(std::string_view name) const {
  auto decoded = common::Base64Decode(form_.Get(name));
  if (!decoded) {
    spdlog::error("base64 decode argument '{}' error({})", name, decoded.error().text);
    return std::nullopt;
  }
  return std::move(*decoded);
}

std::optional<std::string> Exchange::DecipherArgument(std::string_view name,
                                                      std::string_view cipher) const {
  auto plain = protocol::AesECBDecrypt(cipher, services_.config.aes.key);
  if (!plain) {
    spdlog::error("aes ecb decrypt argument '{}' error({})", name, plain.error().text);
    return std::nullopt;
  }
  return std::move(*plain);
}

std::optional<std::string> Exchange::DecodeArgument(std::string_view name) const {
  auto cipher = Base64Argument(name);
  if (!cipher) return std::nullopt;
  return DecipherArgument(name, *cipher);
}

// This works in two passes: every argument is Base64-decoded first, then deciphered in place. For
// {"u", "f"} where f is not valid Base64, only f's decoding error is logged and nothing is
// deciphered.
std::optional<std::vector<std::string>> Exchange::DecodeArguments(
    std::initializer_list<std::string_view> names) const {
  std::vector<std::string> values;
  for (std::string_view name : names) {
    auto cipher = Base64Argument(name);
    if (!cipher) return std::nullopt;
    values.push_back(std::move(*cipher));
  }
  auto value = values.begin();
  for (std::string_view name : names) {
    auto plain = DecipherArgument(name, *value);
    if (!plain) return std::nullopt;
    *value++ = std::move(*plain);
  }
  return values;
}

common::Result<std::string> Exchange::Encipher(std::string_view plain) const {
  return protocol::AesECBEncrypt(plain, services_.config.aes.key);
}

// L is the length of the plain result, not of the cipher text.
void Exchange::SetResult(size_t plain_length, std::string_view cipher) {
  envelope_.L = std::to_string(plain_length);
  envelope_.Content = common::Base64Encode(cipher);
}

// Content is cleared because the streamed text replaces it when the answer is sent; only L is
// known now.
void Exchange::AnswerEncipheredPieces(common::PieceSource plain) {
  envelope_.L = std::to_string(plain.size);
  envelope_.Content.clear();
  streamed_result_ = std::move(plain);
}

const std::string& Exchange::key() const { return services_.config.aes.key; }

// The reason is logged first, then moved into the answer's reason.
void Exchange::Refuse(std::string_view format, std::string reason) {
  LogError(format, reason);
  TellReason(std::move(reason));
}

// On failure, SetResult is skipped, so the envelope keeps whatever it held before.
bool Exchange::AnswerEnciphered(std::string_view plain, std::string_view failure_format) {
  auto cipher = Encipher(plain);
  if (!cipher) {
    LogError(failure_format, cipher.error().text);
    return false;
  }
  SetResult(plain.size(), *cipher);
  return true;
}

}  // namespace qv::http
