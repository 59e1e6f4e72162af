/*
 * Builds and reads the service's enciphered traffic for tests. Outgoing values are enciphered with
 * AES-ECB under `key`, Base64-encoded and percent-escaped into a form. Answers are `<qv
 * l="…">…</qv>` bodies whose content is the Base64 of ciphertext. PostEnciphered chains both
 * directions and also deciphers the X-QV-Reason header. Any failure throws std::runtime_error, so
 * the test stops.
 */
#include "support/envelopes.h"

#include <stdexcept>

#include "common/base64.h"
#include "protocol/argument_cipher.h"

namespace qv::testing {

std::string EncipheredArgument(std::string_view plain, std::string_view key) {
  auto cipher = protocol::AesECBEncrypt(plain, key);
  if (!cipher) throw std::runtime_error(cipher.error().text);
  // Escaping keeps the Base64 characters "+", "/" and "=" intact in a form.
  return FormEscape(common::Base64Encode(*cipher));
}

std::string EncipheredForm(const std::vector<std::pair<std::string, std::string>>& arguments,
                           std::string_view key) {
  std::string form;
  for (const auto& [name, value] : arguments) {
    // "&" goes only between pairs, so an empty list gives an empty form.
    form += (form.empty() ? "" : "&") + name + "=" + EncipheredArgument(value, key);
  }
  return form;
}

Envelope OpenEnvelope(const std::string& body, std::string_view key) {
  // Parsed by hand: std::regex recurses once per character and overflows on a package.
  constexpr std::string_view kHead = "<qv l=\"", kTail = "</qv>";
  // The first `">` ends the l attribute, so l cannot itself contain that pair.
  const size_t close = body.find("\">");
  if (!body.starts_with(kHead) || !body.ends_with(kTail) || close == std::string::npos) {
    throw std::runtime_error("not an envelope: " + body.substr(0, 200));
  }
  Envelope envelope;
  envelope.l = body.substr(kHead.size(), close - kHead.size());
  const std::string content = body.substr(close + 2, body.size() - close - 2 - kTail.size());
  // bare is true only when both l and the content are empty.
  envelope.bare = envelope.l.empty() && content.empty();
  if (!content.empty()) {
    auto cipher = common::Base64Decode(content);
    if (!cipher) throw std::runtime_error(cipher.error().text);
    auto plain = protocol::AesECBDecrypt(*cipher, key);
    if (!plain) throw std::runtime_error(plain.error().text);
    envelope.plain = std::move(*plain);
  }
  return envelope;
}

RouteAnswer PostEnciphered(uint16_t port, const std::string& route,
                           const std::vector<std::pair<std::string, std::string>>& arguments,
                           std::string_view key) {
  auto answer = PostForm(port, route, EncipheredForm(arguments, key));
  RouteAnswer result{OpenEnvelope(answer.body, key), ""};
  if (answer.HasHeader("x-qv-reason")) {
    auto cipher = common::Base64Decode(answer.Header("x-qv-reason"));
    // Bad Base64 leaves the reason empty, and a failed decipher gives "?".
    if (cipher) result.reason = protocol::AesECBDecrypt(*cipher, key).value_or("?");
  }
  return result;
}

}  // namespace qv::testing
