#include "verify/trust.h"

#include <algorithm>
#include <filesystem>

#include "common/crypto/certificate.h"
#include "common/crypto/chain.h"
#include "common/files.h"

namespace qv::verify {

namespace {

namespace fs = std::filesystem;

using Reader = common::Result<std::vector<std::string>> (*)(std::string_view);

bool endsWithAny(const std::string& name, std::initializer_list<std::string_view> suffixes) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&name](std::string_view suffix) { return name.ends_with(suffix); });
}

// The files a configured path names: itself, or the files of a folder that `wanted` accepts, in
// the order of their names.
common::Result<std::vector<std::string>> filesOf(const std::string& path,
                                                 std::initializer_list<std::string_view> wanted) {
  if (!common::IsDirExists(path)) return std::vector<std::string>{path};
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(path, error)) {
    const std::string name = entry.path().filename();
    if (entry.is_regular_file(error) && endsWithAny(name, wanted)) files.push_back(entry.path());
  }
  if (error) return common::Fail("the folder " + path + " cannot be read: " + error.message());
  std::sort(files.begin(), files.end());
  return files;
}

// Reads every item of `kind` the files of `paths` hold. A file named on its own must hold some; in
// a folder, a PEM file without a block of `pem_label` (a key beside its certificate) is passed
// over.
common::Status readAll(const std::vector<std::string>& paths,
                       std::initializer_list<std::string_view> wanted, std::string_view pem_label,
                       Reader read, std::string_view kind, std::vector<std::string>& into) {
  for (const auto& path : paths) {
    auto files = filesOf(path, wanted);
    if (!files) return std::unexpected(files.error());
    const bool folder = files->size() != 1 || files->front() != path;
    size_t found = 0;
    for (const auto& file : *files) {
      auto bytes = common::ReadAll(file);
      if (!bytes) return std::unexpected(bytes.error());
      if (folder && bytes->find("-----BEGIN") != std::string::npos &&
          bytes->find("-----BEGIN " + std::string(pem_label) + "-----") == std::string::npos) {
        continue;
      }
      auto items = read(*bytes);
      if (!items) {
        return common::Fail(file + " is not a " + std::string(kind) +
                            " file: " + items.error().text);
      }
      found += items->size();
      for (auto& item : *items) {
        // The same certificate in PEM and in DER beside it counts once.
        if (std::find(into.begin(), into.end(), item) == into.end())
          into.push_back(std::move(item));
      }
    }
    if (found == 0) return common::Fail(path + " holds no " + std::string(kind));
  }
  return {};
}

}  // namespace

common::Result<TrustMaterial> TrustMaterial::Load(const TrustSources& sources) {
  TrustMaterial material;
  const std::initializer_list<std::string_view> certificate_files = {".pem", ".crt", ".cer",
                                                                     ".der"};
  const struct {
    const std::vector<std::string>& paths;
    std::vector<std::string>& into;
  } kCertificates[] = {
      {sources.signer_anchors, material.signer_anchors},
      {sources.seal_maker_anchors, material.seal_maker_anchors},
      {sources.intermediates, material.intermediates},
      {sources.timestamp_anchors, material.timestamp_anchors},
  };
  for (const auto& kind : kCertificates) {
    if (auto read = readAll(kind.paths, certificate_files, "CERTIFICATE", crypto::CertificatesFrom,
                            "certificate", kind.into);
        !read) {
      return std::unexpected(read.error());
    }
  }
  if (auto read =
          readAll(sources.revocation_lists, {".crl", ".pem", ".der"}, "X509 CRL",
                  crypto::RevocationListsFrom, "revocation list", material.revocation_lists);
      !read) {
    return std::unexpected(read.error());
  }
  return material;
}

common::Status DecodeTrustSources(const toml::table& root, const std::string& base_folder,
                                  TrustSources& sources) {
  auto section = common::FindTable(root, "", "verify");
  if (!section) return std::unexpected(section.error());
  if (*section == nullptr) return {};
  const struct {
    const char* key;
    std::vector<std::string>& paths;
  } kKeys[] = {
      {"signer_anchors", sources.signer_anchors},
      {"seal_maker_anchors", sources.seal_maker_anchors},
      {"intermediates", sources.intermediates},
      {"timestamp_anchors", sources.timestamp_anchors},
      {"crls", sources.revocation_lists},
  };
  for (const auto& key : kKeys) {
    std::vector<std::string> paths;
    const toml::node* node = common::FindKey(**section, key.key);
    if (node == nullptr) continue;
    if (const auto* one = node->as_string()) {
      paths.push_back(one->get());
    } else if (auto read = common::DecodeStrings(**section, "verify", key.key, paths); !read) {
      return read;
    }
    for (auto& path : paths) {
      if (!path.starts_with('/') && !base_folder.empty()) path = base_folder + "/" + path;
    }
    key.paths = std::move(paths);
  }
  return {};
}

}  // namespace qv::verify
