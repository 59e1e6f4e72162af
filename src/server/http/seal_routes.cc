#include <spdlog/spdlog.h>

#include "server/http/routes.h"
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

// The seal routes below answer the bare envelope until the signing machinery is in place.
void getSealList(Exchange& exchange) { exchange.ParseForm(); }
void signSeal(Exchange& exchange) { exchange.ParseForm(); }
void getSignProgress(Exchange& exchange) { exchange.ParseForm(); }

}  // namespace qv::http
