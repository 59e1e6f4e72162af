#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.h"

// Finding the entry that a location in an OFD part stands for. Producers write locations in every
// form the format allows and some it does not: absolute ("/Doc_0/Document.xml"), relative to the
// folder of the part that names them, with "./" and "../" segments, with backslashes, and in
// another letter case than the package stores. Everything that reads a part by its location goes
// through here.
namespace qv::ofd {

// The entry name that `location`, written inside the entry `base_entry`, stands for: from the
// package's top when it begins with "/" (or "\"), else from the folder of `base_entry`;
// backslashes are separators, empty and "." segments are dropped, ".." climbs one folder.
// Surrounding white space is no part of it. Fails for an empty location and for one that climbs
// out of the package.
common::Result<std::string> NormaliseLocation(std::string_view base_entry,
                                              std::string_view location);

// The folder part of an entry name with its trailing "/" ("" for an entry at the top).
std::string FolderOf(std::string_view entry);

// A package's entries as the document model reads them: by their stored names, which it lists.
// Immutable once made; safe to share between threads when `read` is.
class PackageReader {
 public:
  using ReadEntry = std::function<common::Result<std::string>(const std::string& name)>;

  // `names`: every entry (not folders), as `read` takes them.
  PackageReader(std::vector<std::string> names, ReadEntry read);

  const std::vector<std::string>& Names() const { return names_; }
  bool Has(const std::string& entry) const { return exact_.contains(entry); }

  // The content of the entry stored as `entry`.
  common::Result<std::string> Read(const std::string& entry) const;

  // The stored entry that `location`, written inside `base_entry`, names: the entry of exactly the
  // normalised name, else the one entry whose name equals it without regard to letter case. A
  // relative location that names nothing from the folder of `base_entry` is tried from the top of
  // the package too, as some producers write them. Fails when no entry matches, when several match
  // without regard to case (naming them), or when the location cannot be normalised.
  common::Result<std::string> Locate(std::string_view base_entry, std::string_view location) const;

  // Locate, then Read.
  common::Result<std::string> ReadAt(std::string_view base_entry, std::string_view location,
                                     std::string* entry = nullptr) const;

 private:
  common::Result<std::string> match(const std::string& name) const;

  std::vector<std::string> names_;
  ReadEntry read_;
  std::unordered_set<std::string> exact_;
  std::unordered_map<std::string, std::vector<std::string>> by_folded_name_;
};

}  // namespace qv::ofd
