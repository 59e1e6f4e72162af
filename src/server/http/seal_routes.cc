#include <spdlog/spdlog.h>

#include "server/http/routes.h"
#include "server/http/sessions.h"
#include "server/oes/oes_invoker.h"
#include "server/oes/provider_registry.h"

namespace qv::http {

void getOESList(Exchange& exchange) {
  const std::string json = oes::MarshalProviderList(exchange.services().providers.ProviderList());
  auto cipher = exchange.Encipher(json);
  const std::string rule(40, '-');
  spdlog::debug("{}", rule);
  spdlog::debug("{}", json);
  spdlog::debug("{}", rule);
  if (!cipher) {
    spdlog::error("aes ecb encrypt argument result error({})", cipher.error().text);
    return;
  }
  exchange.SetResult(json.size(), *cipher);
}

void getSealList(Exchange& exchange) {
  if (!exchange.ParseForm() || !exchange.Require("u", "lock argument('u')")) return;
  auto session_id = exchange.DecodeArgument("u");
  if (!session_id) return;
  exchange.services().sessions.Read(*session_id);  // renews the session
  std::string provider;
  if (exchange.Has("sp")) {
    auto decoded = exchange.DecodeArgument("sp");
    if (!decoded) return;
    provider = std::move(*decoded);
  }
  auto seals = exchange.services().invoker.GetSealListData(provider);
  if (!seals) {
    spdlog::error("get seal list error({})", seals.error().text);
    return;
  }
  exchange.AnswerEnciphered(*seals, "aes ecb encrypt argument result error({})");
}

// The signing routes below answer the bare envelope until the signing machinery is in place.
void signSeal(Exchange& exchange) { exchange.ParseForm(); }
void getSignProgress(Exchange& exchange) { exchange.ParseForm(); }

}  // namespace qv::http
