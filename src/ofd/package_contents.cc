/*
 * Builds an in-memory package from a copy of the archive bytes. Declared entry sizes are checked
 * against the limits before any entry is read. Each file entry is then read into a name-to-content
 * map, and names_ keeps first-seen archive order. Reader wraps Find in a PackageReader whose read
 * function captures this object.
 */
#include "ofd/package_contents.h"

#include <memory>

#include "common/files.h"
#include "common/gbk.h"
#include "common/text.h"
#include "ofd/zip_access.h"

namespace qv::ofd {

common::Result<PackageContents> PackageContents::FromBytes(const std::string& bytes,
                                                           const PackageLimits& limits) {
  auto archive = OpenZipBytes(std::make_shared<const std::string>(bytes));
  if (!archive) return std::unexpected(archive.error());
  const std::vector<ArchiveEntry> entries = ListEntries(*archive);
  if (auto bounded = CheckDeclaredSizes(entries, limits); !bounded)
    return std::unexpected(bounded.error());
  PackageContents package;
  for (size_t index = 0; index < entries.size(); ++index) {
    const std::string& raw = entries[index].raw_name;
    // Folder entries, which end in '/', and empty names hold no content and are skipped.
    if (raw.empty() || raw.ends_with('/')) continue;
    std::string name = raw;
    // A name is converted from GBK when it lacks the UTF-8 flag or carries the flag but is not
    // valid UTF-8. A failed conversion fails the whole load.
    if (!entries[index].marked_utf8 || !common::IsValidUtf8(raw)) {
      auto converted = common::ConvertGBKToUtf8(raw);
      if (!converted) return std::unexpected(converted.error());
      name = std::move(*converted);
    }
    auto content = ReadEntry(*archive, index, name, limits.max_entry_size);
    if (!content) return std::unexpected(content.error());
    // When two entries end up with the same name, the first content is kept and the name is listed
    // once. The later entry has still been read.
    if (package.contents_.emplace(name, std::move(*content)).second) package.names_.push_back(name);
  }
  return package;
}

common::Result<PackageContents> PackageContents::FromFile(const std::string& path,
                                                          const PackageLimits& limits) {
  auto bytes = common::ReadAll(path);
  if (!bytes) return std::unexpected(bytes.error());
  return FromBytes(*bytes, limits);
}

const std::string* PackageContents::Find(const std::string& name) const {
  auto found = contents_.find(name);
  return found == contents_.end() ? nullptr : &found->second;
}

PackageReader PackageContents::Reader() const {
  // The lambda holds `this`, so moving or destroying this object leaves the reader dangling.
  return PackageReader(names_, [this](const std::string& name) -> common::Result<std::string> {
    if (const std::string* content = Find(name)) return *content;
    return common::Fail("the package has no entry " + name);
  });
}

}  // namespace qv::ofd
