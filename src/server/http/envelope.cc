/*
 * Builds the XML answer envelope in one of two ways. Serialize writes it whole from QVResponse's
 * fields. StreamedEnvelope wraps a piece source so that the prefix, the enciphered Base64 text and
 * the suffix flow straight to the sink as the plain pieces are read, with the total size known
 * before any byte is sent.
 */
#include "server/http/envelope.h"

#include "protocol/argument_cipher.h"

namespace qv::http {

namespace {

// Escapes only &, < and the double quote, the characters that could end or break a double-quoted
// attribute value.
std::string escapeAttribute(const std::string& value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

common::PieceSource StreamedEnvelope(common::PieceSource plain, std::string key, std::string* head,
                                     size_t head_limit) {
  // The attribute holds the plain length: a 1000-byte result gives <qv l="1000">.
  const std::string prefix = "<qv l=\"" + std::to_string(plain.size) + "\">";
  static constexpr std::string_view kSuffix = "</qv>";
  // The total is known before sending: the prefix, the encoded size for plain.size, and the five
  // characters of the suffix.
  const uint64_t size =
      prefix.size() + protocol::EncipheredBase64Writer::EncodedSize(plain.size) + kSuffix.size();
  return common::PieceSource{size,
                             [plain = std::move(plain), key = std::move(key), prefix, head,
                              head_limit](const common::PieceSink& sink) -> common::Status {
                               if (auto sent = sink(prefix); !sent) return sent;
                               auto writer = protocol::EncipheredBase64Writer::New(
                                   key, [&sink, head, head_limit](std::string_view text) {
                                     if (head->size() < head_limit)
                                       head->append(text.substr(0, head_limit - head->size()));
                                     return sink(text);
                                   });
                               if (!writer) return std::unexpected(writer.error());
                               // Each plain piece goes to the writer. A failure from the plain
                               // read or from the sink ends the stream without the suffix.
                               if (auto read = plain.read([&writer](std::string_view piece) {
                                     return writer->Add(piece);
                                   });
                                   !read) {
                                 return read;
                               }
                               // The writer is finished before the suffix is sent; a failure there
                               // also leaves the suffix unsent.
                               if (auto finished = writer->Finish(); !finished) return finished;
                               return sink(kSuffix);
                             }};
}

std::string QVResponse::Serialize() const {
  // The content is Base64 text or empty, so writing it raw keeps the document well-formed.
  return "<qv l=\"" + escapeAttribute(L) + "\">" + Content + "</qv>";
}

}  // namespace qv::http
