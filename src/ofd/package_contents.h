#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "ofd/package_reader.h"
#include "ofd/zip_access.h"

namespace qv::ofd {

// A whole package read into memory from its bytes, for the programs that look at a package
// without the service: its entries (files only) in the archive's order, named as UTF-8 (a name
// stored in GBK without the UTF-8 flag is converted, as the service lists it). Immutable.
class PackageContents {
 public:
  // Fails with the archive's error, an entry's read error, or when the package holds more than
  // `limits` allow.
  static common::Result<PackageContents> FromBytes(const std::string& bytes,
                                                   const PackageLimits& limits = {});
  static common::Result<PackageContents> FromFile(const std::string& path,
                                                  const PackageLimits& limits = {});

  // Entry names in the archive's order.
  const std::vector<std::string>& Names() const { return names_; }
  // The content of `name`, or null.
  const std::string* Find(const std::string& name) const;
  // A reader over these entries; it refers to this object, which must outlive it.
  PackageReader Reader() const;

 private:
  std::vector<std::string> names_;
  std::map<std::string, std::string> contents_;
};

}  // namespace qv::ofd
