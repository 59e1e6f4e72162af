/*
 * Handles the seal routes: listing providers and seals, starting a signing run on the session's
 * open document, and reading that run's progress and status. Most handlers decode form arguments
 * through the Exchange, find the session named by `u` and answer with an enciphered result. On any
 * failure they log and return, and the router still writes whatever envelope the Exchange holds. A
 * run is published on its session before it starts, so the progress and status routes find it
 * through signTaskOf by the task id in `t`.
 */
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "common/json_text.h"
#include "server/http/routes.h"
#include "server/http/sessions.h"
#include "server/oes/oes_invoker.h"
#include "server/oes/provider_registry.h"
#include "server/signing/sign_task.h"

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
  // The returned session is unused; the call only renews its last access, or stores a new, empty
  // session under this id.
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

void signSeal(Exchange& exchange) {
  if (!exchange.ParseForm()) return;
  // All seven arguments must be present before any is decoded; a missing one logs "lack argument"
  // without its name.
  for (const char* name : {"u", "d", "p", "i", "x", "y", "b"}) {
    if (!exchange.Has(name)) {
      spdlog::error("lack argument");
      return;
    }
  }
  auto arguments = exchange.DecodeArguments({"u", "d", "p", "i", "x", "y", "b"});
  if (!arguments) return;
  auto& a = *arguments;
  // a[0] is the session id, and a[1] to a[5] fill the request in the order d, p, i, x, y. `b`
  // counts as true for any value except the exact string "false".
  signing::SignRequest request{a[1], a[2], a[3], a[4], a[5], a[6] != "false", ""};

  // Read never returns null: an unknown id gets a new, empty session, which then fails the file-op
  // check below.
  auto session = exchange.services().sessions.Read(a[0]);
  // Held until the handler returns, so the running check, SetSignTask and Start act as one step
  // per session; a second request of the session waits here and then finds the task this one
  // published.
  common::MutexLock signing(session->SigningMutex());
  if (auto current = session->SignTask(); current && current->IsRunning()) {
    spdlog::error("sign task is running");
    return;
  }
  auto file_op = session->FileOp();
  if (!file_op) {
    spdlog::error("session not exist ofd file op object");
    return;
  }
  if (exchange.Has("sp")) {
    auto provider = exchange.DecodeArgument("sp");
    if (!provider) return;
    request.provider = std::move(*provider);
  }
  request.requester = {exchange.request().remote_address, exchange.request().origin.value_or(""),
                       session->Id(), file_op->Location()};
  auto task = signing::SignTask::New(exchange.services().config, exchange.services().invoker,
                                     exchange.services().audit);
  if (!task) {
    spdlog::error("sign seal error({})", task.error().text);
    return;
  }
  // Published with its id fixed, so that a progress request may read it from now on.
  session->SetSignTask(*task);
  (*task)->Start(std::move(request), std::move(file_op));
  // The answer is the task id, which the client sends back as `t` to the progress and status
  // routes.
  exchange.AnswerEnciphered((*task)->Id(), "aes ecb encrypt argument result error({})");
}

namespace {

// The session's sign task and the task id that arguments `u` and `t` name; logs why not.
std::optional<std::pair<std::shared_ptr<signing::SignTask>, std::string>> signTaskOf(
    Exchange& exchange) {
  if (!exchange.ParseForm()) return std::nullopt;
  if (!exchange.Has("u") || !exchange.Has("t")) {
    spdlog::error("lack argument");
    return std::nullopt;
  }
  auto arguments = exchange.DecodeArguments({"u", "t"});
  if (!arguments) return std::nullopt;
  // An unknown or expired `u` yields a new, empty session here, so it ends at the missing sign
  // task, not at a null session.
  auto task = exchange.services().sessions.Read((*arguments)[0])->SignTask();
  if (!task) {
    spdlog::error("session not exist sign task");
    return std::nullopt;
  }
  return std::pair{std::move(task), std::move((*arguments)[1])};
}

}  // namespace

void getSignProgress(Exchange& exchange) {
  auto task = signTaskOf(exchange);
  if (!task) return;
  auto progress = task->first->ReadSignProgress(task->second);
  if (!progress) {
    spdlog::error("read sign progress error({})", progress.error().text);
    return;
  }
  exchange.AnswerEnciphered(*progress, "aes ecb encrypt argument result error({})");
}

void getSignStatus(Exchange& exchange) {
  auto task = signTaskOf(exchange);
  if (!task) return;
  auto status = task->first->ReadSignStatus(task->second);
  if (!status) {
    spdlog::error("read sign status error({})", status.error().text);
    return;
  }
  const nlohmann::ordered_json answer = {{"progress", status->progress},
                                         {"reason", status->reason}};
  exchange.AnswerEnciphered(common::MarshalJson(answer),
                            "aes ecb encrypt argument result error({})");
}

}  // namespace qv::http
