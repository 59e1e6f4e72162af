/*
 * Turns a location into a slash-joined entry name by walking its segments from the base folder,
 * then matches that name against stored names. Matching is exact first, then through a lower-cased
 * index built once at construction. Locate adds a retry from the package top for misplaced
 * relative locations, and ReadAt reads whatever Locate settles on.
 */
#include "ofd/package_reader.h"

#include <algorithm>

#include "common/text.h"

namespace qv::ofd {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Appends the segments of `path` to `segments`, climbing for "..": false when it climbs out.
bool walk(std::string_view path, std::vector<std::string_view>& segments) {
  size_t at = 0;
  // The bound `<=` makes the last segment after the final separator get processed. A trailing
  // separator yields an empty segment, which is dropped.
  while (at <= path.size()) {
    size_t end = at;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    const std::string_view segment = path.substr(at, end - at);
    // Segments from the base folder are already on the stack. So "../x" written in
    // "Doc_0/Document.xml" pops "Doc_0" and gives "x", while "../../x" climbs out and fails.
    if (segment == "..") {
      if (segments.empty()) return false;
      segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    at = end + 1;
  }
  return true;
}

std::string joined(const std::vector<std::string_view>& segments) {
  std::string name;
  for (std::string_view segment : segments) {
    if (!name.empty()) name += '/';
    name += segment;
  }
  return name;
}

}  // namespace

std::string FolderOf(std::string_view entry) {
  const size_t slash = entry.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(entry.substr(0, slash + 1));
}

common::Result<std::string> NormaliseLocation(std::string_view base_entry,
                                              std::string_view location) {
  location = common::TrimSpace(location);
  if (location.empty()) return common::Fail("an empty location");
  std::vector<std::string_view> segments;
  const std::string base_folder = FolderOf(base_entry);
  if (!isSeparator(location.front())) walk(base_folder, segments);
  if (!walk(location, segments)) {
    return common::Fail("location " + std::string(location) + " climbs out of the package");
  }
  // A location such as "/" or "." reduces to no segments at all.
  if (segments.empty())
    return common::Fail("location " + std::string(location) + " names no entry");
  return joined(segments);
}

PackageReader::PackageReader(std::vector<std::string> names, ReadEntry read)
    : names_(std::move(names)), read_(std::move(read)) {
  for (const std::string& name : names_) {
    // Duplicate names are indexed once. Each lower-cased key lists every distinct stored name that
    // folds to it.
    if (exact_.insert(name).second) by_folded_name_[common::ToLowerAscii(name)].push_back(name);
  }
}

common::Result<std::string> PackageReader::Read(const std::string& entry) const {
  return read_(entry);
}

common::Result<std::string> PackageReader::match(const std::string& name) const {
  if (exact_.contains(name)) return name;
  auto folded = by_folded_name_.find(common::ToLowerAscii(name));
  if (folded == by_folded_name_.end()) return common::Fail("the package has no entry " + name);
  // With several case variants, such as "Doc_0/Page.xml" and "doc_0/page.xml" for
  // "DOC_0/PAGE.XML", the candidates are sorted so the error message is stable.
  if (folded->second.size() == 1) return folded->second.front();
  std::vector<std::string> candidates = folded->second;
  std::sort(candidates.begin(), candidates.end());
  std::string listed;
  for (const auto& candidate : candidates) listed += (listed.empty() ? "" : ", ") + candidate;
  return common::Fail(name + " matches several entries: " + listed);
}

common::Result<std::string> PackageReader::Locate(std::string_view base_entry,
                                                  std::string_view location) const {
  auto name = NormaliseLocation(base_entry, location);
  if (!name) return name;
  auto found = match(*name);
  // The retry from the top is skipped in four cases: a match was found, the name is ambiguous by
  // case (that error stands), the base is already at the top (the retry would repeat the same
  // lookup), or the location is absolute.
  if (found || by_folded_name_.contains(common::ToLowerAscii(*name)) ||
      FolderOf(base_entry).empty() || isSeparator(common::TrimSpace(location).front())) {
    return found;
  }
  // Written from the top of the package although relative: tried only when the folder of the
  // part that names it holds nothing of that name.
  auto from_top = NormaliseLocation("", location);
  if (!from_top) return found;
  auto at_top = match(*from_top);
  // If the retry also fails, the first error is returned, which names the folder-relative form.
  return at_top ? at_top : found;
}

common::Result<std::string> PackageReader::ReadAt(std::string_view base_entry,
                                                  std::string_view location,
                                                  std::string* entry) const {
  auto located = Locate(base_entry, location);
  if (!located) return located;
  // `entry` is set only after Locate succeeds. It is set even when the read that follows fails.
  if (entry != nullptr) *entry = *located;
  return read_(*located);
}

}  // namespace qv::ofd
