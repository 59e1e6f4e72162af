/*
 * Names, lists and reads the files of an audit trail and builds the exact bytes that are hashed
 * and signed. TrailFiles scans the folder of the current file for siblings named
 * "<stem>-<first>-<last><extension>", orders them by first seq and puts the current file last.
 * ReadTrailFile splits one file into complete lines and a cut tail, and ReadRecords walks those
 * files from newest to oldest. RotatedPath and RotatedRange write and read the same naming scheme,
 * so a file that RotatedPath names gives back its two numbers.
 */
#include "audit/trail_files.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>

#include "common/crypto/sm2.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/text.h"

namespace qv::audit {

namespace {

// "seals.jsonl" -> {"seals", ".jsonl"}.
std::pair<std::string, std::string> stemAndExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A name with no dot keeps its whole text as the stem, and so does a leading-dot name such as
  // ".lock": neither has an extension.
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::optional<int64_t> decimal(std::string_view text) {
  int64_t value = 0;
  // The cap rejects digit strings longer than 18 characters before parsing, and the empty check
  // rejects "seals--5.jsonl".
  if (text.empty() || text.size() > 18) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parse must use the whole text, so "12a" or "5000-3" gives nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The first and last seq of a rotated file named "<stem>-<first>-<last><extension>".
std::optional<std::pair<int64_t, int64_t>> rotatedRange(std::string_view name,
                                                        std::string_view stem,
                                                        std::string_view extension) {
  if (!name.starts_with(stem) || !name.ends_with(extension)) return std::nullopt;
  // For stem "seals" and extension ".jsonl", "seals-1-5000.jsonl" leaves "-1-5000". The current
  // file "seals.jsonl" leaves "", fails the dash test, and is never counted as rotated.
  std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - extension.size());
  if (!middle.starts_with('-')) return std::nullopt;
  middle.remove_prefix(1);
  const size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first = decimal(middle.substr(0, dash));
  auto last = decimal(middle.substr(dash + 1));
  if (!first || !last) return std::nullopt;
  return std::pair{*first, *last};
}

// The path of file `name` in the folder of `path`.
std::string beside(const std::string& path, std::string_view name) {
  const std::string folder = common::ParentFolder(path);
  // A file in the root folder would otherwise get "//name".
  return (folder == "/" ? "" : folder) + "/" + std::string(name);
}

}  // namespace

common::Result<std::string> LineDigest(std::string_view line) {
  auto digest = crypto::Sm3(line);
  if (!digest) return std::unexpected(digest.error());
  return common::HexEncode(*digest);
}

std::string CheckpointMessage(int64_t after_seq, std::string_view prev, std::string_view time) {
  // The writer signs these bytes and the checker rebuilds them, so any change to the tag, the
  // order or the newlines breaks every existing signature. For example, after_seq 100 gives
  // "qv-audit-checkpoint\n100\n<prev>\n<time>".
  return fmt::format("qv-audit-checkpoint\n{}\n{}\n{}", after_seq, prev, time);
}

// The id hashes the PEM text byte for byte, so the same key written with other line endings or
// spacing gets another id.
common::Result<std::string> KeyId(std::string_view public_pem) { return LineDigest(public_pem); }

std::string RotatedPath(const std::string& path, int64_t first, int64_t last) {
  auto [stem, extension] = stemAndExtension(common::BaseName(path));
  return beside(path, fmt::format("{}-{}-{}{}", stem, first, last, extension));
}

common::Result<std::vector<std::string>> TrailFiles(const std::string& path) {
  auto [stem, extension] = stemAndExtension(common::BaseName(path));
  const std::string folder = common::ParentFolder(path);
  std::vector<std::pair<int64_t, std::string>> rotated;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // Only a folder that cannot be opened fails. A missing current file with no rotated siblings
  // gives an empty list.
  if (error) return common::Fail("read folder " + folder + ": " + error.message());
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (auto range = rotatedRange(name, stem, extension)) {
      rotated.emplace_back(range->first, beside(path, name));
    }
  }
  // The pairs sort by first seq and then by path, so two files with the same first seq keep a
  // fixed order.
  std::sort(rotated.begin(), rotated.end());
  std::vector<std::string> files;
  for (auto& [first, file] : rotated) files.push_back(std::move(file));
  if (common::IsFileExists(path)) files.push_back(path);
  return files;
}

std::optional<std::pair<int64_t, int64_t>> RotatedRange(const std::string& path) {
  const std::string_view name = common::BaseName(path);
  // With no dot, rfind gives npos, the min clamps it to the size, and the extension is empty.
  const std::string_view extension = name.substr(std::min(name.rfind('.'), name.size()));
  // "<stem>-<first>-<last>": the stem ends at the second dash from the end.
  const std::string_view numbered = name.substr(0, name.size() - extension.size());
  const size_t last_dash = numbered.rfind('-');
  // A dash at position 0 leaves no room for a stem, and this test also keeps last_dash - 1 from
  // wrapping below zero.
  if (last_dash == std::string_view::npos || last_dash == 0) return std::nullopt;
  const size_t first_dash = numbered.rfind('-', last_dash - 1);
  if (first_dash == std::string_view::npos) return std::nullopt;
  // Dashes are counted from the end, so "my-log-3-9.jsonl" yields stem "my-log" and the range (3,
  // 9).
  return rotatedRange(name, name.substr(0, first_dash), extension);
}

std::string KeyPathFor(const std::string& trail_path) {
  return beside(trail_path, "audit-key.pem");
}

std::string AppendLockPathFor(const std::string& trail_path) { return trail_path + ".lock"; }
std::string OpenLockPathFor(const std::string& trail_path) { return trail_path + ".open"; }

std::string UtcMillisecondsNow() {
  const auto now = std::chrono::system_clock::now();
  // This is the millisecond part within the current second, 0 to 999.
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // Flooring to whole seconds stops %S from printing its own fraction, and the milliseconds are
  // added zero-padded: 45 ms gives ".045".
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", std::chrono::floor<std::chrono::seconds>(now),
                     milliseconds);
}

std::optional<int64_t> TrailLine::Seq() const {
  if (!value.is_object()) return std::nullopt;
  // A checkpoint carries after_seq instead of seq. A value such as 3.0 or "3" is not an integer
  // and gives nothing.
  const char* key = IsCheckpoint() ? "after_seq" : "seq";
  auto found = value.find(key);
  if (found == value.end() || !found->is_number_integer()) return std::nullopt;
  return found->get<int64_t>();
}

common::Result<FileLines> ReadTrailFile(const std::string& path) {
  auto bytes = common::ReadAll(path);
  if (!bytes) return std::unexpected(bytes.error());
  FileLines file;
  size_t at = 0;
  // Only '\n' splits lines, so a '\r' stays in the text and in its digest.
  for (size_t end; (end = bytes->find('\n', at)) != std::string::npos; at = end + 1) {
    TrailLine line{bytes->substr(at, end - at), {}};
    // Parsing does not throw. Any text that is not a JSON object ends up as null, so it is neither
    // a record nor a checkpoint, but its text is still kept for the digest chain.
    line.value = nlohmann::ordered_json::parse(line.text, nullptr, false);
    if (!line.value.is_object()) line.value = nullptr;
    file.lines.push_back(std::move(line));
  }
  // This is empty when the file ends in a newline.
  file.unfinished = bytes->substr(at);
  return file;
}

common::Result<std::vector<nlohmann::ordered_json>> ReadRecords(const std::string& path,
                                                                const RecordFilter& keep,
                                                                size_t limit) {
  auto files = TrailFiles(path);
  if (!files) return std::unexpected(files.error());
  std::vector<nlohmann::ordered_json> newest_first;
  // Files and lines are walked newest first so that a limit can stop early. The inner break leaves
  // one loop and the test after it leaves the other.
  for (auto file = files->rbegin(); file != files->rend(); ++file) {
    auto read = ReadTrailFile(*file);
    if (!read) return std::unexpected(read.error());
    for (auto line = read->lines.rbegin(); line != read->lines.rend(); ++line) {
      if (!line->IsRecord() || (keep && !keep(line->value))) continue;
      newest_first.push_back(std::move(line->value));
      if (limit != 0 && newest_first.size() == limit) break;
    }
    if (limit != 0 && newest_first.size() == limit) break;
  }
  // The collected records are reversed back to oldest first.
  return std::vector<nlohmann::ordered_json>(newest_first.rbegin(), newest_first.rend());
}

}  // namespace qv::audit
