#include "ofd/package_contents.h"

#include <memory>

#include "common/files.h"
#include "common/gbk.h"
#include "common/text.h"
#include "ofd/zip_access.h"

namespace qv::ofd {

common::Result<PackageContents> PackageContents::FromBytes(const std::string& bytes) {
  auto archive = OpenZipBytes(std::make_shared<const std::string>(bytes));
  if (!archive) return std::unexpected(archive.error());
  PackageContents package;
  zip_t* handle = archive->handle.get();
  const zip_int64_t count = zip_get_num_entries(handle, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string raw = RawEntryName(handle, index);
    if (raw.empty() || raw.ends_with('/')) continue;
    std::string name = raw;
    if (!NameMarkedUtf8(handle, index) || !common::IsValidUtf8(raw)) {
      auto converted = common::ConvertGBKToUtf8(raw);
      if (!converted) return std::unexpected(converted.error());
      name = std::move(*converted);
    }
    auto content = ReadEntry(handle, index, name);
    if (!content) return std::unexpected(content.error());
    if (package.contents_.emplace(name, std::move(*content)).second) package.names_.push_back(name);
  }
  return package;
}

common::Result<PackageContents> PackageContents::FromFile(const std::string& path) {
  auto bytes = common::ReadAll(path);
  if (!bytes) return std::unexpected(bytes.error());
  return FromBytes(*bytes);
}

const std::string* PackageContents::Find(const std::string& name) const {
  auto found = contents_.find(name);
  return found == contents_.end() ? nullptr : &found->second;
}

PackageReader PackageContents::Reader() const {
  return PackageReader(names_, [this](const std::string& name) -> common::Result<std::string> {
    if (const std::string* content = Find(name)) return *content;
    return common::Fail("the package has no entry " + name);
  });
}

}  // namespace qv::ofd
