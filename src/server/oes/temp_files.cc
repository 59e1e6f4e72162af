#include "server/oes/temp_files.h"

#include <spdlog/spdlog.h>

#include <filesystem>

#include "common/files.h"
#include "common/random_id.h"

namespace qv::oes {

common::Result<std::string> makeTempFilePath(const std::string& suffix) {
  auto home = common::Home();
  if (!home) {
    spdlog::error("get home path error({})", home.error().text);
    return home;
  }
  auto id = common::NewUuidHex();
  if (!id) return id;
  const std::filesystem::path path =
      (std::filesystem::path(*home) / "qv_signature_server" / (*id + "." + suffix)).lexically_normal();
  if (auto created = common::CreateDirIfNotExists(path.parent_path().string(), 0700); !created) {
    spdlog::error("create temp file directory error({})", created.error().text);
    return std::unexpected(created.error());
  }
  return path.string();
}

std::string replaceFileSuffix(const std::string& path, const std::string& suffix) {
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find('.', name_start);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + "." + suffix;
}

}  // namespace qv::oes
