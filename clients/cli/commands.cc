/*
 * Carries out the qv-sign commands that go through the service, plus verify, which checks a local
 * package without it. The document commands start with /open, whose answer is the session id sent
 * as "u" to later routes through ApiClient::Call. Errors print one line prefixed with "qv-sign: "
 * and return 1. Sign places the seal at a point, at a text match or across pages, then starts a
 * task. It polls /signProgress until 100 or a negative value, then saves in place or downloads a
 * copy. Verify reads the package and loads the trust material, then reports every signature of
 * each chosen document.
 */
#include "cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/service_config.h"
#include "common/base64.h"
#include "common/crypto/certificate.h"
#include "common/crypto/sm2.h"
#include "common/files.h"
#include "common/json_text.h"
#include "ofd/document_model.h"
#include "ofd/ofd_records.h"
#include "ofd/package_contents.h"
#include "ofd/signature_check.h"
#include "protocol/records.h"
#include "protocol/service.h"
#include "verify/checks.h"
#include "verify/trust.h"

namespace qv::cli {

namespace {

int failed(const std::string& text) {
  std::cerr << "qv-sign: " << text << '\n';
  return 1;
}

// What /open takes: an http:// address as given, a local path made absolute (the service
// resolves relative paths against its own working directory).
std::string location(const std::string& document) {
  if (protocol::IsNetworkLocation(document)) return document;
  // lexically_normal drops "." and ".." parts without touching the file system: "./a/../b.ofd" run
  // from /work gives "/work/b.ofd".
  return std::filesystem::absolute(document).lexically_normal().string();
}

common::Result<std::string> openDocument(const ApiClient& api, const std::string& document) {
  // The answer is the session id that every later route of this document takes as "u".
  auto session = api.Call("/open", {{"f", location(document)}});
  if (!session) return common::Fail("cannot open " + document + ": " + session.error().text);
  return session;
}

// A certificate file in PEM or DER, as DER.
common::Result<std::string> readCertificate(const std::string& path) {
  auto bytes = common::ReadAll(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto certificate = crypto::CertificateDer(*bytes);
  if (!certificate)
    return common::Fail(path + " is not a certificate: " + certificate.error().text);
  return certificate;
}

// The matches of `text` in the open document, as /findText gives them.
common::Result<nlohmann::json> findText(const ApiClient& api, const std::string& session,
                                        const std::string& document, const std::string& text) {
  auto answer = api.Call("/findText", {{"u", session}, {"d", document}, {"k", text}});
  if (!answer) return common::Fail("cannot search the document: " + answer.error().text);
  // Parsed without exceptions: text that is not JSON becomes a discarded value, which fails the
  // array check below.
  nlohmann::json matches = nlohmann::json::parse(*answer, nullptr, false);
  if (!matches.is_array()) return common::Fail("the service's matches do not read as a list");
  return matches;
}

struct Placement {
  std::string page, x, y;  // what /signSeal takes: the page ID and whole millimetres
};

// The seal centred on the --match'th (from 1) match of --at-text, kept off the page's left and
// top edges; the seal's size comes from the provider's list.
common::Result<Placement> placementAtText(const Options& options, const ApiClient& api,
                                          const std::string& session) {
  const std::string text = options.Value("at-text");
  const std::string wanted = options.Value("match", "1");
  // Checked as one to six digits before stoi, so stoi can neither throw nor overflow. "", "0" and
  // "x" are refused.
  if (wanted.empty() || wanted.find_first_not_of("0123456789") != std::string::npos ||
      wanted.size() > 6 || std::stoi(wanted) < 1) {
    return common::Fail("--match takes a match number from 1, not \"" + wanted + "\"");
  }
  auto matches = findText(api, session, options.Value("doc", "0"), text);
  if (!matches) return std::unexpected(matches.error());
  const size_t number = static_cast<size_t>(std::stoi(wanted));
  if (matches->size() < number) {
    return common::Fail("the document has " + std::to_string(matches->size()) + " match(es) of \"" +
                        text + "\", not " + wanted);
  }
  const nlohmann::json& match = (*matches)[number - 1];
  // The seal's width and height come from the listed entry whose id equals --seal.
  auto list = api.Call("/sealList", {{"u", session}, {"sp", options.Value("provider")}});
  // A failed call is turned into a failed decode, so both cases report through one message.
  auto seals =
      list ? protocol::DecodeSealList(*list)
           : common::Result<std::vector<protocol::SealListEntry>>(common::Fail(list.error().text));
  if (!seals) return common::Fail("cannot learn the seal's size: " + seals.error().text);
  auto seal = std::find_if(seals->begin(), seals->end(), [&options](const auto& entry) {
    return entry.id == options.Value("seal");
  });
  if (seal == seals->end())
    return common::Fail("the provider lists no seal " + options.Value("seal"));
  // Centres the seal on the match along one axis and rounds to whole millimetres, clamped at 0. A
  // match at 10 with length 20 and a 40 mm seal gives 10+10-20 = 0; at 50 it gives 40.
  auto corner = [](double start, double length, double seal_length) {
    return std::to_string(std::max(0L, std::lround(start + length / 2 - seal_length / 2)));
  };
  // A missing field of the match becomes an empty page or 0.
  return Placement{match.value("page", ""),
                   corner(match.value("x", 0.0), match.value("w", 0.0), seal->width),
                   corner(match.value("y", 0.0), match.value("h", 0.0), seal->height)};
}

void showProgress(int progress, bool terminal) {
  if (terminal) {
    // Twenty cells of 5% each, so 45% fills 9. A negative progress draws an empty bar.
    const int filled = std::max(0, progress) / 5;
    std::cerr << "\r[" << std::string(filled, '#') << std::string(20 - filled, ' ') << "] "
              << progress << "%" << std::flush;
  } else {
    // Without a terminal, each change goes on its own line instead of redrawing with carriage
    // returns.
    std::cerr << "progress " << progress << '\n';
  }
}

// Why a signing failed, as the service says it.
std::string explainFailure(const ApiClient& api, const std::string& session,
                           const std::string& task, int progress) {
  // A progress of -2 is read as the provider's failure; any other negative value is a general
  // failure.
  const std::string what =
      progress == -2 ? "the provider could not sign the document" : "the signing failed";
  auto status = api.Call("/signStatus", {{"u", session}, {"t", task}});
  // If /signStatus cannot be reached or parsed, or gives no string reason, the message points to
  // the service's log.
  const nlohmann::json parsed =
      status ? nlohmann::json::parse(*status, nullptr, false) : nlohmann::json();
  const std::string reason =
      parsed.is_object() && parsed.contains("reason") && parsed["reason"].is_string()
          ? parsed["reason"].get<std::string>()
          : "";
  if (reason.empty()) {
    return what + " (progress " + std::to_string(progress) + "); the service's log tells why";
  }
  return what + " (progress " + std::to_string(progress) + "): " + reason;
}

}  // namespace

// Prints each provider's p and pn separated by a tab, or the raw answer with --json.
int Providers(const Options& options, const ApiClient& api) {
  auto list = api.Call("/oesList", {});
  if (!list) return failed(list.error().text);
  if (options.Switch("json")) {
    std::cout << *list << '\n';
    return 0;
  }
  const nlohmann::json providers = nlohmann::json::parse(*list, nullptr, false);
  // Null is accepted as no provider configured; any other value that is not an array is refused.
  if (providers.is_discarded() || !(providers.is_null() || providers.is_array())) {
    return failed("the provider list does not read as one: a wrong --key?");
  }
  if (providers.is_null()) {
    std::cout << "no provider is configured\n";
    return 0;
  }
  for (const auto& provider : providers) {
    // Entries that are not objects are skipped, and missing fields print as empty.
    if (!provider.is_object()) continue;
    std::cout << provider.value("p", "") << '\t' << provider.value("pn", "") << '\n';
  }
  return 0;
}

int Seals(const Options& options, const ApiClient& api) {
  if (options.positional.size() != 1)
    return failed("usage: qv-sign seals PROVIDER [--save-images DIR] [--json]");
  // /sealList wants a session: any id serves, the list does not depend on it.
  auto list = api.Call("/sealList", {{"u", "qv-sign"}, {"sp", options.positional[0]}});
  if (!list)
    return failed("cannot list the seals of " + options.positional[0] + ": " + list.error().text);
  auto seals = protocol::DecodeSealList(*list);
  if (!seals) return failed("the seal list is not readable: " + seals.error().text);
  // Each image is read as a data URL such as data:image/png;base64,.... The text between the first
  // '/' and ';' becomes the extension, giving DIR/ID.png. Entries lacking a marker, or with bad
  // Base64, are skipped silently, while a failed write stops the command.
  if (options.Has("save-images")) {
    const std::string folder = options.Value("save-images");
    std::filesystem::create_directories(folder);
    for (const auto& seal : *seals) {
      const size_t comma = seal.img.find(',');
      const size_t slash = seal.img.find('/');
      const size_t semicolon = seal.img.find(';');
      if (comma == std::string::npos || slash == std::string::npos ||
          semicolon == std::string::npos)
        continue;
      auto image = common::Base64Decode(seal.img.substr(comma + 1));
      if (!image) continue;
      const std::string path =
          folder + "/" + seal.id + "." + seal.img.substr(slash + 1, semicolon - slash - 1);
      if (auto written = common::WriteFile(path, *image); !written)
        return failed(written.error().text);
    }
  }
  // With --json, the list is printed as received, after any images were saved.
  if (options.Switch("json")) {
    std::cout << *list << '\n';
    return 0;
  }
  if (seals->empty()) std::cout << "the provider has no seal\n";
  for (const auto& seal : *seals) {
    std::cout << seal.id << '\t' << seal.name << '\t' << seal.width << " x " << seal.height << '\n';
  }
  return 0;
}

int Sign(const Options& options, const ApiClient& api) {
  const bool cross_page = options.Switch("cross-page");
  const bool at_text = options.Has("at-text");
  // The three bools add up to the number of placement modes chosen. Only exactly one passes the
  // check below, so two modes or none print the usage.
  const bool at_point = options.Has("page") && options.Has("x") && options.Has("y");
  if (options.positional.size() != 1 || !options.Has("provider") || !options.Has("seal") ||
      (cross_page + at_text + at_point) != 1) {
    return failed(
        "usage: qv-sign sign IN.ofd --provider P --seal ID (--page ID --x N --y N | "
        "--at-text TEXT [--match N] | --cross-page) [--doc N] [--out OUT.ofd | --in-place]");
  }
  const std::string& input = options.positional[0];
  auto session = openDocument(api, input);
  if (!session) return failed(session.error().text);
  // The point mode's values as given. In the other modes, --at-text replaces them, and
  // --cross-page sends these defaults along with b=true.
  Placement placement{options.Value("page", "0"), options.Value("x", "0"), options.Value("y", "0")};
  if (at_text) {
    auto found = placementAtText(options, api, *session);
    if (!found) return failed(found.error().text);
    placement = std::move(*found);
    if (!options.Switch("json")) {
      std::cerr << "placing the seal on page " << placement.page << " at x " << placement.x
                << " mm, y " << placement.y << " mm\n";
    }
  }
  // Starts the signing in the service; the answer is the task id that /signProgress and
  // /signStatus take.
  auto task = api.Call("/signSeal", {{"u", *session},
                                     {"d", options.Value("doc", "0")},
                                     {"p", placement.page},
                                     {"i", options.Value("seal")},
                                     {"x", placement.x},
                                     {"y", placement.y},
                                     {"b", cross_page ? "true" : "false"},
                                     {"sp", options.Value("provider")}});
  if (!task) return failed("cannot start the signing: " + task.error().text);
  // A bar is drawn only when stderr is a terminal and --json is off. --json also silences the
  // plain progress lines.
  const bool terminal = ::isatty(STDERR_FILENO) != 0 && !options.Switch("json");
  int progress = 0;
  // shown starts at -100 so that any first reading from 0 to 100 differs from it and is shown.
  for (int shown = -100;;) {
    auto read = api.Call("/signProgress", {{"u", *session}, {"t", *task}});
    if (!read) return failed("cannot follow the signing: " + read.error().text);
    // The answer is read as a decimal integer. Polling stops at 100, meaning done, or at any
    // negative value, meaning failed, and waits 100 ms between reads.
    progress = std::stoi(*read);
    if (progress != shown && !options.Switch("json")) showProgress(progress, terminal);
    shown = progress;
    if (progress == 100 || progress < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Ends the line the bar was redrawn on.
  if (terminal) std::cerr << '\n';
  if (progress < 0) return failed(explainFailure(api, *session, *task, progress));

  std::string output;
  // /save answers "0" on success; anything else, or a failed call, is reported as not saved.
  if (options.Switch("in-place")) {
    auto saved = api.Call("/save", {{"u", *session}});
    if (!saved || *saved != "0")
      return failed("the service could not save " + input +
                    (saved ? "" : ": " + saved.error().text));
    output = input;
  } else {
    std::filesystem::path path(input);
    // By default the copy sits beside the input with "-signed" before the extension: docs/a.ofd
    // gives docs/a-signed.ofd.
    output = options.Value(
        "out", (path.parent_path() / (path.stem().string() + "-signed" + path.extension().string()))
                   .string());
    auto package = api.Call("/download", {{"u", *session}});
    if (!package) return failed("cannot download the signed document: " + package.error().text);
    if (auto written = common::WriteFile(output, *package, 0644); !written)
      return failed(written.error().text);
  }
  (void)api.Call("/close", {{"u", *session}});
  if (options.Switch("json")) {
    // In --json mode the placement note and the progress lines were suppressed, so stdout holds
    // only this object.
    std::cout << nlohmann::json{{"task", *task}, {"progress", progress}, {"output", output}}.dump()
              << '\n';
  } else {
    std::cout << "signed: " << output << '\n';
  }
  return 0;
}

int FindText(const Options& options, const ApiClient& api) {
  if (options.positional.size() != 2)
    return failed("usage: qv-sign find DOCUMENT TEXT [--doc N] [--json]");
  auto session = openDocument(api, options.positional[0]);
  if (!session) return failed(session.error().text);
  // The session is closed right after the search, before its result is checked, so it is closed on
  // both paths.
  auto matches = findText(api, *session, options.Value("doc", "0"), options.positional[1]);
  (void)api.Call("/close", {{"u", *session}});
  if (!matches) return failed(matches.error().text);
  if (options.Switch("json")) {
    std::cout << matches->dump() << '\n';
  } else {
    for (const auto& match : *matches) {
      std::cout << "page " << match.value("page", "") << "\tx " << match.value("x", 0.0) << "\ty "
                << match.value("y", 0.0) << "\tw " << match.value("w", 0.0) << "\th "
                << match.value("h", 0.0) << "\t" << match.value("text", "") << '\n';
    }
  }
  // Exits 1 when the text has no match, so a script can test for one by the exit code.
  return matches->empty() ? 1 : 0;
}

int Entries(const Options& options, const ApiClient& api) {
  if (options.positional.size() != 1) return failed("usage: qv-sign entries DOCUMENT [--json]");
  auto session = openDocument(api, options.positional[0]);
  if (!session) return failed(session.error().text);
  // The listing is made locally from the downloaded package bytes, not by the service.
  auto package = api.Call("/download", {{"u", *session}});
  if (!package) return failed("cannot fetch the document: " + package.error().text);
  auto entries = ofd::PackageContents::FromBytes(*package);
  if (!entries) return failed("the document is not a readable package: " + entries.error().text);
  if (options.Switch("json")) {
    nlohmann::json list = nlohmann::json::array();
    // Find is called only with names that Names returned, and its result is used directly.
    for (const auto& name : entries->Names())
      list.push_back({{"name", name}, {"size", entries->Find(name)->size()}});
    std::cout << list.dump() << '\n';
    return 0;
  }
  for (const auto& name : entries->Names())
    std::cout << entries->Find(name)->size() << '\t' << name << '\n';
  return 0;
}

int Read(const Options& options, const ApiClient& api) {
  if (options.positional.size() != 2)
    return failed("usage: qv-sign read DOCUMENT ENTRY [--out FILE]");
  auto session = openDocument(api, options.positional[0]);
  if (!session) return failed(session.error().text);
  // The entry's bytes go unchanged to --out or to stdout, with no newline added.
  auto content = api.Call("/read", {{"u", *session}, {"f", options.positional[1]}});
  if (!content) return failed("cannot read " + options.positional[1] + ": " + content.error().text);
  if (options.Has("out")) {
    if (auto written = common::WriteFile(options.Value("out"), *content, 0644); !written)
      return failed(written.error().text);
  } else {
    std::cout << *content;
  }
  return 0;
}

int Write(const Options& options, const ApiClient& api) {
  // Exactly one source and one destination are needed: equal flags in either pair mean both or
  // neither were given.
  if (options.positional.size() != 2 || (options.Has("from") == options.Has("text")) ||
      (options.Has("out") == options.Switch("in-place"))) {
    return failed(
        "usage: qv-sign write DOCUMENT ENTRY (--from FILE | --text TEXT) (--out OUT.ofd | "
        "--in-place)");
  }
  std::string content = options.Value("text");
  if (options.Has("from")) {
    auto read = common::ReadAll(options.Value("from"));
    if (!read) return failed(read.error().text);
    content = std::move(*read);
  }
  // An empty file or text is refused before any session is opened.
  if (content.empty()) return failed("the content to write is empty");
  auto session = openDocument(api, options.positional[0]);
  if (!session) return failed(session.error().text);
  // The service answers /write with an empty envelope whether or not it wrote: read back to know.
  (void)api.Call("/write", {{"u", *session},
                            {"f", options.positional[1]},
                            {"v", "BASE64" + common::Base64Encode(content)}});
  // Reads the entry back and compares it byte for byte with what was sent: the only way to know
  // the write took.
  auto written = api.Call("/read", {{"u", *session}, {"f", options.positional[1]}});
  if (!written || *written != content)
    return failed("the service did not take the entry " + options.positional[1]);
  if (options.Switch("in-place")) {
    auto saved = api.Call("/save", {{"u", *session}});
    if (!saved || *saved != "0") return failed("the service could not save the document");
  } else {
    auto package = api.Call("/download", {{"u", *session}});
    if (!package) return failed(package.error().text);
    if (auto stored = common::WriteFile(options.Value("out"), *package, 0644); !stored)
      return failed(stored.error().text);
  }
  return 0;
}

namespace {

// One signature as a line of the check, and under it what failed, what could not be checked and
// what the signature does not cover.
void printSignature(const ofd::SignatureCheck& check, size_t document, bool several_documents) {
  // Prints one line per signature with id, location, status and the facts known, then indented
  // detail lines.
  std::cout << check.id << " " << check.location;
  if (several_documents) std::cout << " (document " << document << ")";
  std::cout << ": " << verify::StatusText(check.status);
  if (check.seal) std::cout << ", seal \"" << check.seal->name << "\"";
  if (!check.signer.empty()) std::cout << ", signer " << check.signer;
  // A signing time is labelled "time-stamped" when its source is "timestamp", else "claimed". The
  // plain time is shown only when no signing time is set.
  if (!check.signing_time.empty()) {
    std::cout << ", " << check.signing_time
              << (check.time_source == "timestamp" ? " (time-stamped)" : " (claimed)");
  } else if (!check.time.empty()) {
    std::cout << ", " << check.time;
  }
  if (check.certificate && check.certificate->expired)
    std::cout << ", certificate expired " << check.certificate->not_after;
  std::cout << '\n';
  // kIntact is a signature that holds while its issuer is not in the trust material, so that is
  // spelled out.
  if (check.status == verify::Status::kIntact)
    std::cout << "  intact, but the seal's issuer is not trusted here\n";
  // Passed checks are not printed. An indeterminate one says whether it lacked trust or was not
  // checked.
  for (const auto& item : check.checks) {
    if (item.result == verify::Outcome::kFailed) {
      std::cout << "  failed " << item.name << ": " << item.detail << '\n';
    } else if (item.result == verify::Outcome::kIndeterminate) {
      std::cout << "  " << (item.untrusted ? "not trusted " : "not checked ") << item.name << ": "
                << item.detail << '\n';
    }
  }
  if (!check.changed_after.empty()) {
    std::cout << "  not covered by this signature (added or changed after it):";
    for (const auto& entry : check.changed_after) std::cout << ' ' << entry;
    std::cout << '\n';
  }
}

}  // namespace

int Verify(const Options& options) {
  if (options.positional.size() != 1) {
    return failed(
        "usage: qv-sign verify DOCUMENT.ofd [--doc N] [--certificate CERT] [--trust FILE|DIR]... "
        "[--intact-is-enough] [--json]");
  }
  // The package is read from the local file; verify never calls the service.
  auto bytes = common::ReadAll(options.positional[0]);
  if (!bytes) return failed(bytes.error().text);
  auto contents = ofd::PackageContents::FromBytes(*bytes);
  if (!contents) return failed("not a readable package: " + contents.error().text);
  const ofd::PackageReader package = contents->Reader();
  std::vector<size_t> documents;
  if (options.Has("doc")) {
    const std::string document = options.Value("doc");
    // Only digits are accepted as a document number.
    if (document.empty() || document.find_first_not_of("0123456789") != std::string::npos)
      return failed("--doc takes a document number, not \"" + document + "\"");
    documents.push_back(std::stoul(document));
  } else {
    // Without --doc every document is checked, and document 0 is tried even when the count is 0.
    for (size_t i = 0; i < std::max<size_t>(ofd::DocumentCount(package), 1); ++i)
      documents.push_back(i);
  }
  auto sources = FindTrustSources(options);
  if (!sources) return failed(sources.error().text);
  auto trust = verify::TrustMaterial::Load(*sources);
  if (!trust) return failed("cannot read what to trust: " + trust.error().text);
  // Checks are made against the current time. The pointer refers to the local trust, which lives
  // until every check below is done.
  ofd::CheckOptions check_options{
      .now = std::time(nullptr), .known_certificates = {}, .trust = &*trust};
  if (options.Has("certificate")) {
    auto certificate = readCertificate(options.Value("certificate"));
    if (!certificate) return failed(certificate.error().text);
    // A certificate given with --certificate is passed as DER in the known certificates.
    check_options.known_certificates.push_back(std::move(*certificate));
  }
  nlohmann::ordered_json report = nlohmann::ordered_json::array();
  size_t signatures = 0;
  bool enough = true;
  const bool intact_is_enough = options.Switch("intact-is-enough");
  for (size_t document : documents) {
    auto checks = ofd::CheckSignatures(package, document, check_options);
    if (!checks) return failed("cannot read the document's signatures: " + checks.error().text);
    signatures += checks->size();
    for (const auto& check : *checks) {
      // Success needs every signature trusted, or with --intact-is-enough at least intact. One
      // weaker signature makes the exit 1.
      enough = enough && (check.status == verify::Status::kTrusted ||
                          (intact_is_enough && check.status == verify::Status::kIntact));
    }
    if (options.Switch("json")) {
      // Each signature's object is tagged with its document number, so entries from several
      // documents stay apart.
      for (auto& object : ofd::SignatureReportJson(*checks)) {
        object["document"] = document;
        report.push_back(std::move(object));
      }
    } else {
      // The document number is printed only when more than one document was checked.
      for (const auto& check : *checks) printSignature(check, document, documents.size() > 1);
    }
  }
  if (options.Switch("json")) std::cout << common::MarshalJson(report) << '\n';
  // Checked after printing, so --json still shows the empty report; then no signature at all is an
  // error.
  if (signatures == 0) return failed("the document has no signature");
  return enough ? 0 : 1;
}

}  // namespace qv::cli
