#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "ofd/package_reader.h"

namespace qv::ofd {

// A whole package read into memory from its bytes, for the programs that look at a package
// without the service: its entries (files only) in the archive's order, named as UTF-8 (a name
// stored in GBK without the UTF-8 flag is converted, as the service lists it). Immutable.
class PackageContents {
 public:
  // Fails with the archive's error, or an entry's read error.
  static common::Result<PackageContents> FromBytes(const std::string& bytes);
  static common::Result<PackageContents> FromFile(const std::string& path);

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
