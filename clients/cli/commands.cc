#include "cli/commands.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/base64.h"
#include "common/crypto/sm2.h"
#include "common/files.h"
#include "oeshost/oes_library.h"
#include "ofd/ofd_records.h"
#include "ofd/zip_access.h"
#include "protocol/records.h"

namespace qv::cli {

namespace {

int failed(const std::string& text) {
  std::cerr << "qv-sign: " << text << '\n';
  return 1;
}

// What /open takes: an http:// address as given, a local path made absolute (the service
// resolves relative paths against its own working directory).
std::string location(const std::string& document) {
  if (document.find("http://") != std::string::npos) return document;
  return std::filesystem::absolute(document).lexically_normal().string();
}

common::Result<std::string> openDocument(const ApiClient& api, const std::string& document) {
  auto session = api.Call("/open", {{"f", location(document)}});
  if (!session) return common::Fail("cannot open " + document + ": " + session.error().text);
  return session;
}

// The entries of a package given as bytes, in order.
common::Result<std::map<std::string, std::string>> packageEntries(const std::string& bytes,
                                                                  std::vector<std::string>* order) {
  auto archive = ofd::OpenZipBytes(std::make_shared<const std::string>(bytes));
  if (!archive) return std::unexpected(archive.error());
  std::map<std::string, std::string> entries;
  const zip_int64_t count = zip_get_num_entries(archive->handle.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const std::string name = ofd::RawEntryName(archive->handle.get(), static_cast<zip_uint64_t>(i));
    if (name.ends_with('/')) continue;
    auto content = ofd::ReadEntry(archive->handle.get(), static_cast<zip_uint64_t>(i), name);
    if (!content) return std::unexpected(content.error());
    if (order != nullptr) order->push_back(name);
    entries[name] = std::move(*content);
  }
  return entries;
}

void showProgress(int progress, bool terminal) {
  if (terminal) {
    const int filled = std::max(0, progress) / 5;
    std::cerr << "\r[" << std::string(filled, '#') << std::string(20 - filled, ' ') << "] "
              << progress << "%" << std::flush;
  } else {
    std::cerr << "progress " << progress << '\n';
  }
}

std::string explainProgress(int progress) {
  if (progress == -2)
    return "the provider could not sign the document (progress -2); the service's log tells why";
  return "the signing failed (progress " + std::to_string(progress) +
         "); the service's log tells why: an unknown seal or provider, a wrong page or document, "
         "or a document whose "
         "signatures protect their own list";
}

}  // namespace

int Providers(const Options& options, const ApiClient& api) {
  auto list = api.Call("/oesList", {});
  if (!list) return failed(list.error().text);
  if (options.Switch("json")) {
    std::cout << *list << '\n';
    return 0;
  }
  const nlohmann::json providers = nlohmann::json::parse(*list, nullptr, false);
  if (providers.is_discarded() || !(providers.is_null() || providers.is_array())) {
    return failed("the provider list does not read as one: a wrong --key?");
  }
  if (providers.is_null()) {
    std::cout << "no provider is configured\n";
    return 0;
  }
  for (const auto& provider : providers) {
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
  if (options.positional.size() != 1 || !options.Has("provider") || !options.Has("seal") ||
      (!cross_page && (!options.Has("page") || !options.Has("x") || !options.Has("y")))) {
    return failed(
        "usage: qv-sign sign IN.ofd --provider P --seal ID (--page ID --x N --y N | --cross-page) "
        "[--doc N] [--out OUT.ofd | --in-place]");
  }
  const std::string& input = options.positional[0];
  auto session = openDocument(api, input);
  if (!session) return failed(session.error().text);
  auto task = api.Call("/signSeal", {{"u", *session},
                                     {"d", options.Value("doc", "0")},
                                     {"p", options.Value("page", "0")},
                                     {"i", options.Value("seal")},
                                     {"x", options.Value("x", "0")},
                                     {"y", options.Value("y", "0")},
                                     {"b", cross_page ? "true" : "false"},
                                     {"sp", options.Value("provider")}});
  if (!task) return failed("cannot start the signing: " + task.error().text);
  const bool terminal = ::isatty(STDERR_FILENO) != 0 && !options.Switch("json");
  int progress = 0;
  for (int shown = -100;;) {
    auto read = api.Call("/signProgress", {{"u", *session}, {"t", *task}});
    if (!read) return failed("cannot follow the signing: " + read.error().text);
    progress = std::stoi(*read);
    if (progress != shown && !options.Switch("json")) showProgress(progress, terminal);
    shown = progress;
    if (progress == 100 || progress < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (terminal) std::cerr << '\n';
  if (progress < 0) return failed(explainProgress(progress));

  std::string output;
  if (options.Switch("in-place")) {
    auto saved = api.Call("/save", {{"u", *session}});
    if (!saved || *saved != "0")
      return failed("the service could not save " + input +
                    (saved ? "" : ": " + saved.error().text));
    output = input;
  } else {
    std::filesystem::path path(input);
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
    std::cout << nlohmann::json{{"task", *task}, {"progress", progress}, {"output", output}}.dump()
              << '\n';
  } else {
    std::cout << "signed: " << output << '\n';
  }
  return 0;
}

int Entries(const Options& options, const ApiClient& api) {
  if (options.positional.size() != 1) return failed("usage: qv-sign entries DOCUMENT [--json]");
  auto session = openDocument(api, options.positional[0]);
  if (!session) return failed(session.error().text);
  auto package = api.Call("/download", {{"u", *session}});
  if (!package) return failed("cannot fetch the document: " + package.error().text);
  std::vector<std::string> order;
  auto entries = packageEntries(*package, &order);
  if (!entries) return failed("the document is not a readable package: " + entries.error().text);
  if (options.Switch("json")) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& name : order)
      list.push_back({{"name", name}, {"size", entries->at(name).size()}});
    std::cout << list.dump() << '\n';
    return 0;
  }
  for (const auto& name : order) std::cout << entries->at(name).size() << '\t' << name << '\n';
  return 0;
}

int Read(const Options& options, const ApiClient& api) {
  if (options.positional.size() != 2)
    return failed("usage: qv-sign read DOCUMENT ENTRY [--out FILE]");
  auto session = openDocument(api, options.positional[0]);
  if (!session) return failed(session.error().text);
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
  if (content.empty()) return failed("the content to write is empty");
  auto session = openDocument(api, options.positional[0]);
  if (!session) return failed(session.error().text);
  // The service answers /write with an empty envelope whether or not it wrote: read back to know.
  (void)api.Call("/write", {{"u", *session},
                            {"f", options.positional[1]},
                            {"v", "BASE64" + common::Base64Encode(content)}});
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

int Verify(const Options& options, const std::string& default_library) {
  if (options.positional.size() != 1)
    return failed("usage: qv-sign verify DOCUMENT.ofd [--library LIB.so] [--json]");
  auto bytes = common::ReadAll(options.positional[0]);
  if (!bytes) return failed(bytes.error().text);
  auto entries = packageEntries(*bytes, nullptr);
  if (!entries) return failed("not a readable package: " + entries.error().text);
  oeshost::OESBase oes;
  if (auto loaded = oes.LoadOES(options.Value("library", default_library), ""); !loaded) {
    return failed("cannot load the verifying library " + options.Value("library", default_library) +
                  ": " + loaded.error().text);
  }
  int signatures = 0, good = 0;
  nlohmann::json report = nlohmann::json::array();
  for (const auto& [name, value] : *entries) {
    if (!name.ends_with("/SignedValue.dat")) continue;
    ++signatures;
    const std::string folder = name.substr(0, name.size() - std::string("SignedValue.dat").size());
    std::string problem;
    auto description = entries->find(folder + "Signature.xml");
    if (description == entries->end()) {
      problem = "no Signature.xml";
    } else if (auto signature = ofd::ReadSignature(description->second); !signature) {
      problem = "Signature.xml is unreadable: " + signature.error().text;
    } else {
      for (const auto& reference : signature->ReferenceList) {
        auto entry =
            entries->find(reference.FileRef.substr(reference.FileRef.starts_with('/') ? 1 : 0));
        auto digest = entry == entries->end() ? common::Result<std::string>(common::Fail(""))
                                              : crypto::Sm3(entry->second);
        if (!digest || common::Base64Encode(*digest) != reference.CheckValue) {
          problem = "the digest of " + reference.FileRef + " does not match";
          break;
        }
      }
      if (problem.empty()) {
        auto seal = entries->find(folder + "Seal.esl");
        auto verified =
            oes.Verify(seal == entries->end() ? std::string("-") : seal->second,
                       crypto::Sm3(description->second).value_or(""), "", "", "", value, 0);
        if (!verified) problem = "the signed value does not verify: " + verified.error().text;
      }
    }
    if (problem.empty()) ++good;
    report.push_back({{"signature", folder}, {"valid", problem.empty()}, {"problem", problem}});
    if (!options.Switch("json")) {
      std::cout << folder << ": "
                << (problem.empty() ? "valid (references and signed value)" : problem) << '\n';
    }
  }
  if (options.Switch("json")) std::cout << report.dump() << '\n';
  if (signatures == 0) return failed("the document has no signature");
  return good == signatures ? 0 : 1;
}

}  // namespace qv::cli
