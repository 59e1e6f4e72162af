/*
 * Provides helpers for the command files that the OES operations exchange with qv-oes. It makes
 * unique paths in a private folder under the home directory, stages digest input into such a file,
 * replaces a path's suffix, and decodes base-info output with a log line on failure.
 */
#include "server/oes/temp_files.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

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
  // A fresh UUID hex for each call keeps concurrent commands from sharing a file.
  auto id = common::NewUuidHex();
  if (!id) return id;
  const std::filesystem::path path =
      (std::filesystem::path(*home) / "qv_signature_server" / (*id + "." + suffix))
          .lexically_normal();
  if (auto created = common::CreateDirIfNotExists(path.parent_path().string(), 0700); !created) {
    spdlog::error("create temp file directory error({})", created.error().text);
    return std::unexpected(created.error());
  }
  return path.string();
}

std::string replaceFileSuffix(const std::string& path, const std::string& suffix) {
  const size_t slash = path.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  // The dot search starts after the last slash, so dots in folder names are ignored. For example,
  // /a.b/c.tar.gz with suffix x gives /a.b/c.x, and /a/c gives /a/c.x.
  const size_t dot = path.find('.', name_start);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + "." + suffix;
}

common::Result<std::string> StageDigestData(std::string_view data, std::string_view location,
                                            const std::string& suffix) {
  auto path = makeTempFilePath(suffix);
  if (!path) {
    spdlog::error("make digest file path error({})", path.error().text);
    return path;
  }
  spdlog::info("digest file loc({}) length({})", location, data.size());
  // The file is written with kTempFileMode, 0600. On failure the partial file is unlinked so no
  // staged data is left behind.
  if (auto written = common::WriteFile(*path, data, kTempFileMode); !written) {
    spdlog::error("write digest file loc({}) error({})", *path, written.error().text);
    ::unlink(path->c_str());
    return std::unexpected(written.error());
  }
  return path;
}

common::Result<protocol::OESBaseInfo> DecodeBaseInfo(const std::string& content) {
  auto info = protocol::Decode<protocol::OESBaseInfo>(content);
  // The raw content is logged along with the error so an undecodable answer can be inspected.
  if (!info)
    spdlog::error("unmarshal oes base info error({}) baseInfoData({})", info.error().text, content);
  return info;
}

}  // namespace qv::oes
