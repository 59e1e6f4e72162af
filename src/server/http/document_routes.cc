#include <spdlog/spdlog.h>

#include "audit/audit_trail.h"
#include "common/base64.h"
#include "common/crypto/sm2.h"
#include "common/text.h"
#include "ofd/document_model.h"
#include "server/config.h"
#include "server/http/routes.h"
#include "server/http/sessions.h"
#include "server/package/document_access.h"
#include "server/package/file_op.h"
#include "server/signing/signing_record.h"

namespace qv::http {

namespace {

using package::FileOp;

// The session's document for the plain session id `session_id`; logs
// "get ofd file op object error" when the session holds none.
std::shared_ptr<FileOp> documentOf(Exchange& exchange, const std::string& session_id) {
  auto file_op = exchange.services().sessions.Read(session_id)->FileOp();
  if (!file_op) spdlog::error("get ofd file op object error");
  return file_op;
}

// Finding the document from argument `u`: decode, decipher, read the session, get its handle.
std::shared_ptr<FileOp> findDocument(Exchange& exchange) {
  auto session_id = exchange.DecodeArgument("u");
  if (!session_id) return nullptr;
  return documentOf(exchange, *session_id);
}

// The content a /write carries: a plain value that begins with "BASE64" stands for the Base64
// decoding of the rest, so that a client can send arbitrary bytes.
common::Result<std::string> writtenContent(std::string value) {
  constexpr std::string_view kPrefix = "BASE64";
  if (!value.starts_with(kPrefix)) return value;
  return common::Base64Decode(std::string_view(value).substr(kPrefix.size()));
}

// Who is asking, as the audit trail names them.
signing::Requester requesterOf(const Exchange& exchange, const std::string& session_id,
                               const FileOp& file_op) {
  return {exchange.request().remote_address, exchange.request().origin.value_or(""), session_id,
          file_op.Location()};
}

// Records a document that this service sealed leaving it; a record that cannot be kept is
// logged (the bytes have gone already).
void recordDelivery(audit::AuditTrail& trail, std::string_view event,
                    const signing::Requester& requester, std::string_view target,
                    std::string_view sm3) {
  if (auto recorded = trail.Append(signing::DeliveryRecord(event, requester, target, sm3));
      !recorded) {
    spdlog::error("audit trail error({})", recorded.error().text);
  }
}

// The package's pieces, recorded as downloaded once the last one is handed on.
common::PieceSource recordedWhenSent(common::PieceSource package, audit::AuditTrail& trail,
                                     signing::Requester requester) {
  auto read = std::move(package.read);
  package.read = [read = std::move(read), &trail, requester = std::move(requester)](
                     const common::PieceSink& sink) -> common::Status {
    crypto::Sm3Hasher hasher;
    auto sent = read([&](std::string_view piece) {
      hasher.Update(piece);
      return sink(piece);
    });
    if (!sent) return sent;
    auto digest = hasher.Finish();
    if (!digest) {
      spdlog::error("audit trail error({})", digest.error().text);
      return sent;
    }
    recordDelivery(trail, "downloaded", requester, "", common::HexEncode(*digest));
    return sent;
  };
  return package;
}

}  // namespace

void openOfdFile(Exchange& exchange) {
  auto started = exchange.services().sessions.Start(exchange.request().cookie_headers);
  if (!started) {
    spdlog::error("session start error({})", started.error().text);
    return;
  }
  if (!started->set_cookie.empty()) exchange.AddHeader("Set-Cookie", started->set_cookie);
  if (!exchange.ParseForm() || !exchange.Require("f", "lock argument('f')")) return;
  auto location = exchange.DecodeArgument("f");
  if (!location) return;
  if (auto allowed = exchange.services().documents.Check(*location); !allowed) {
    exchange.TellReason(allowed.error().text);  // logged by the check
    return;
  }
  const auto& documents = exchange.services().config.documents;
  auto file_op = FileOp::NewFileOp(*location, {static_cast<uint64_t>(documents.max_entry_size),
                                               static_cast<uint64_t>(documents.max_package_size)});
  if (!file_op) return;
  if (auto opened = (*file_op)->OpenOfdFile(); !opened) {
    exchange.Refuse("open odf file error({})", opened.error().text);
    return;
  }
  // A package that names no document cannot be shown or sealed: refused now, not at signing.
  if (auto named = ofd::CheckEntryPoint((*file_op)->Reader()); !named) {
    (*file_op)->CloseOfdFile();
    exchange.Refuse("open odf file error({})", named.error().text);
    return;
  }
  started->session->SetFileOp(std::move(*file_op));
  exchange.AnswerEnciphered(started->session->Id(), "aes ecb encrypt result error({})");
}

void closeOfdFile(Exchange& exchange) {
  if (!exchange.ParseForm() || !exchange.Require("u", "lock argument('u')")) return;
  if (auto file_op = findDocument(exchange)) file_op->CloseOfdFile();
}

void saveOfdFile(Exchange& exchange) {
  if (!exchange.ParseForm() || !exchange.Require("u", "lock argument('u')")) return;
  auto session_id = exchange.DecodeArgument("u");
  if (!session_id) return;
  auto file_op = documentOf(exchange, *session_id);
  if (!file_op) return;
  std::string target;
  if (exchange.Has("f")) {
    auto decoded = exchange.DecodeArgument("f");
    if (!decoded) return;
    target = std::move(*decoded);
  }
  spdlog::info("*************{}", target);
  std::string code = "0";
  if (auto allowed =
          target.empty() ? common::Status() : exchange.services().documents.Check(target);
      !allowed) {
    exchange.TellReason(
        allowed.error().text);  // logged; the pending writes stay for a save elsewhere
    code = "1";
  } else {
    std::shared_ptr<const void> replaced;
    auto saved = file_op->SaveOfdFile(target, &replaced);
    exchange.ReleaseAfterAnswer(std::move(replaced));
    if (!saved) {
      exchange.Refuse("save ofd file error({})", saved.error().text);
      code = "1";
    } else if (file_op->IsSealedHere() && exchange.services().audit.IsOn()) {
      // The bytes a save wrote are those a download makes now: the package is built the same
      // way.
      auto digest = file_op->DigestSm3();
      if (!digest) {
        spdlog::error("audit trail error({})", digest.error().text);
      } else {
        recordDelivery(exchange.services().audit, "saved",
                       requesterOf(exchange, *session_id, *file_op), target, *digest);
      }
    }
  }
  exchange.envelope().L = "1";
  if (auto cipher = exchange.Encipher(code)) {
    exchange.envelope().Content = common::Base64Encode(*cipher);
  } else {
    spdlog::error("save ofd file error({})", cipher.error().text);
  }
}

void download(Exchange& exchange) {
  if (!exchange.ParseForm() || !exchange.Require("u", "lock argument('u')")) return;
  auto session_id = exchange.DecodeArgument("u");
  if (!session_id) return;
  auto file_op = documentOf(exchange, *session_id);
  if (!file_op) return;
  auto package = file_op->DownloadPieces();
  if (!package) {
    spdlog::error("save ofd file error({})", package.error().text);
    return;
  }
  if (file_op->IsSealedHere() && exchange.services().audit.IsOn()) {
    *package = recordedWhenSent(std::move(*package), exchange.services().audit,
                                requesterOf(exchange, *session_id, *file_op));
  }
  // Enciphered and encoded while it is sent: a package of a hundred megabytes is never copied
  // whole.
  exchange.AnswerEncipheredPieces(std::move(*package));
}

void readOfdFile(Exchange& exchange) {
  if (!exchange.ParseForm() || !exchange.Require("u", "lock argument('u')") ||
      !exchange.Require("f", "lock argument('f')")) {
    return;
  }
  auto arguments = exchange.DecodeArguments({"u", "f"});
  if (!arguments) return;
  const std::string& name = (*arguments)[1];
  auto file_op = documentOf(exchange, (*arguments)[0]);
  if (!file_op) return;
  spdlog::info("decryptOfdFileNamePath:{}", name);
  auto content = file_op->ReadShared(name);
  if (!content) {
    exchange.Refuse("read ofd file error({})", content.error().text);
    return;
  }
  // Enciphered and encoded while it is sent, from the one copy the cache holds.
  exchange.AnswerEncipheredPieces(common::PiecesOf(std::move(*content)));
}

void writeOfdFile(Exchange& exchange) {
  if (!exchange.ParseForm() || !exchange.Require("u", "lock argument('u')") ||
      !exchange.Require("f", "lock argument('f')") ||
      !exchange.Require("v", "lock argument('v')")) {
    return;
  }
  auto arguments = exchange.DecodeArguments({"u", "f", "v"});
  if (!arguments) return;
  auto file_op = documentOf(exchange, (*arguments)[0]);
  if (!file_op) return;
  auto content = writtenContent(std::move((*arguments)[2]));
  if (!content) {
    spdlog::error("write ofd file error({})", content.error().text);
    return;
  }
  if (auto written = file_op->WriteOfdFile((*arguments)[1], std::move(*content)); !written) {
    spdlog::error("write ofd file error({})", written.error().text);
  }
}

}  // namespace qv::http
