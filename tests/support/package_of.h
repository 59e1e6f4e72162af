#pragma once

#include <map>
#include <string>
#include <vector>

#include "ofd/package_reader.h"

namespace qv::testing {

// A package whose entries are `entries` (which must outlive the reader), as the document model
// reads it.
inline ofd::PackageReader PackageOf(const std::map<std::string, std::string>& entries) {
  std::vector<std::string> names;
  for (const auto& [name, content] : entries) names.push_back(name);
  return ofd::PackageReader(std::move(names),
                            [&entries](const std::string& name) -> common::Result<std::string> {
                              auto entry = entries.find(name);
                              if (entry == entries.end()) return common::Fail("no entry " + name);
                              return entry->second;
                            });
}

}  // namespace qv::testing
