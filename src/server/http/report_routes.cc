// Routes that tell what an open document holds without changing it.

#include <spdlog/spdlog.h>

#include <charconv>
#include <ctime>
#include <memory>

#include "audit/audit_trail.h"
#include "audit/trail_files.h"
#include "common/decimal.h"
#include "common/json_text.h"
#include "ofd/document_model.h"
#include "ofd/signature_check.h"
#include "ofd/text_finder.h"
#include "ofd/view_copy.h"
#include "ofd/zip_access.h"
#include "server/http/routes.h"
#include "server/http/sessions.h"
#include "server/package/document_access.h"
#include "server/package/file_op.h"

namespace qv::http {

namespace {

// The open document of argument `u`, the number in argument `d` and the other arguments decoded,
// in the order of `names`, which begin with "u" and "d"; logs why not.
struct DocumentArguments {
  std::shared_ptr<package::FileOp> file_op;
  size_t document_index = 0;
  // The decoded arguments after "u" and "d", in the order the caller named them; findText reads
  // "k" from rest[0].
  std::vector<std::string> rest;
};

std::optional<DocumentArguments> documentArguments(Exchange& exchange,
                                                   std::initializer_list<std::string_view> names) {
  // The form is parsed and every name is required before any is decoded, so one missing argument
  // stops the route before decoding starts.
  if (!exchange.ParseForm()) return std::nullopt;
  for (std::string_view name : names) {
    if (!exchange.Require(name, "lock argument('" + std::string(name) + "')")) return std::nullopt;
  }
  auto arguments = exchange.DecodeArguments(names);
  if (!arguments) return std::nullopt;
  // DecodeArguments keeps the order of names, so index 0 is u and index 1 is d.
  const std::string& index = (*arguments)[1];
  DocumentArguments result;
  auto [end, error] =
      std::from_chars(index.data(), index.data() + index.size(), result.document_index);
  // The whole text must be digits: "12a" stops early and fails the end check, "-1" and values
  // beyond size_t's range fail from_chars, and an empty d fails too.
  if (error != std::errc() || end != index.data() + index.size() || index.empty()) {
    spdlog::error("parse docIndex({}) error(\"{}\" is not a decimal integer)", index, index);
    return std::nullopt;
  }
  // The session named by u supplies the document's file access; without one, the route logs and
  // stops.
  result.file_op = exchange.services().sessions.Read((*arguments)[0])->FileOp();
  if (!result.file_op) {
    spdlog::error("get ofd file op object error");
    return std::nullopt;
  }
  result.rest.assign(arguments->begin() + 2, arguments->end());
  return result;
}

}  // namespace

void listSignatures(Exchange& exchange) {
  auto arguments = documentArguments(exchange, {"u", "d"});
  if (!arguments) return;
  // Signatures are checked against the current time and the service's trust store, with no extra
  // known certificates.
  auto checks = ofd::CheckSignatures(
      arguments->file_op->Reader(), arguments->document_index,
      {.now = std::time(nullptr), .known_certificates = {}, .trust = &exchange.services().trust});
  if (!checks) {
    exchange.Refuse("check signatures error({})", checks.error().text);
    return;
  }
  // The report goes out as enciphered JSON; the second argument is the log format used if
  // enciphering fails.
  exchange.AnswerEnciphered(common::MarshalJson(ofd::SignatureReportJson(*checks)),
                            "aes ecb encrypt result error({})");
}

void findText(Exchange& exchange) {
  auto arguments = documentArguments(exchange, {"u", "d", "k"});
  if (!arguments) return;
  const std::string& text = arguments->rest[0];
  if (text.empty()) {
    exchange.Refuse("find text error({})", "the text to find is empty");
    return;
  }
  auto matches = ofd::FindText(arguments->file_op->Reader(), arguments->document_index, text);
  if (!matches) {
    exchange.Refuse("find text error({})", matches.error().text);
    return;
  }
  exchange.AnswerEnciphered(common::MarshalJson(ofd::TextMatchesJson(*matches)),
                            "aes ecb encrypt result error({})");
}

void listPages(Exchange& exchange) {
  auto arguments = documentArguments(exchange, {"u", "d"});
  if (!arguments) return;
  auto document = ofd::LoadDocument(arguments->file_op->Reader(), arguments->document_index);
  if (!document) {
    exchange.Refuse("list pages error({})", document.error().text);
    return;
  }
  exchange.AnswerEnciphered(common::MarshalJson(ofd::PageListJson(*document)),
                            "aes ecb encrypt result error({})");
}

void viewCopy(Exchange& exchange) {
  auto arguments = documentArguments(exchange, {"u", "d"});
  if (!arguments) return;
  auto copy = ofd::MakeViewCopy(arguments->file_op->Reader(), arguments->document_index);
  if (!copy) {
    exchange.Refuse("view copy error({})", copy.error().text);
    return;
  }
  std::vector<ofd::EntryToWrite> entries;
  // Entry names and contents are moved out of the copy, and each content goes into a shared
  // immutable string, the form EntryToWrite takes.
  for (auto& entry : *copy) {
    entries.push_back(
        {std::move(entry.name), std::make_shared<const std::string>(std::move(entry.content))});
  }
  auto built = ofd::BuiltPackage::Build(nullptr, entries, std::time(nullptr));
  if (!built) {
    exchange.Refuse("view copy error({})", built.error().text);
    return;
  }
  auto package = std::make_shared<ofd::BuiltPackage>(std::move(*built));
  // The answer is sent in pieces: its size is given up front, and the lambda holds the shared
  // package, so the package stays alive as long as the piece source is kept.
  exchange.AnswerEncipheredPieces(common::PieceSource{
      package->Size(),
      [package](const common::PieceSink& sink) { return package->ReadPieces(sink); }});
}

// The newest records of the audit trail that name the document of argument `f`, as many as
// argument `n` says (default 50, at most 1000), oldest first.
void listAudit(Exchange& exchange) {
  constexpr size_t kDefaultCount = 50, kMostCount = 1000;
  if (!exchange.ParseForm() || !exchange.Require("f", "lock argument('f')")) return;
  auto location = exchange.DecodeArgument("f");
  if (!location) return;
  size_t count = kDefaultCount;
  if (exchange.Has("n")) {
    auto text = exchange.DecodeArgument("n");
    if (!text) return;
    auto number = common::ParseDecimal(*text);
    // A number that does not parse, or one below 1, is refused; valid counts are later capped, so
    // "5000" gives 1000.
    if (!number || *number < 1) {
      exchange.Refuse("list audit error({})",
                      "n must be a whole number of 1 or more, found \"" + *text + "\"");
      return;
    }
    count = std::min(static_cast<size_t>(*number), kMostCount);
  }
  // Access to the location is checked before the trail is read, and only the check's reason is
  // passed on to the client.
  if (auto allowed = exchange.services().documents.Check(*location); !allowed) {
    exchange.TellReason(allowed.error().text);  // logged by the check
    return;
  }
  const audit::AuditTrail& trail = exchange.services().audit;
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  // With the trail off, the answer is an empty JSON array rather than an error.
  if (trail.IsOn()) {
    auto records = audit::ReadRecords(
        trail.Path(),
        [&](const nlohmann::ordered_json& record) {
          // A record counts only if its "document" field is an object whose "location" equals the
          // decoded f; other records are passed over.
          auto document = record.find("document");
          return document != record.end() && document->is_object() &&
                 document->value("location", "") == *location;
        },
        count);
    if (!records) {
      exchange.Refuse("list audit error({})", records.error().text);
      return;
    }
    for (auto& record : *records) answer.push_back(std::move(record));
  }
  // Records go out in the order ReadRecords gives them, enciphered like the other reports.
  exchange.AnswerEnciphered(common::MarshalJson(answer), "aes ecb encrypt result error({})");
}

}  // namespace qv::http
