#pragma once

#include <zip.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/pieces.h"

namespace qv::ofd {

struct ZipDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscarder>;

// An archive open for reading, from a file or from bytes in memory (which it keeps alive).
// libzip archives are not thread-safe: the owner serialises every call on one archive.
struct ReadArchive {
  ZipHandle handle;
  std::shared_ptr<const std::string> bytes;  // the archive's bytes when it was opened from memory
  // Stored names as bytes to their first index. libzip's own lookup compares names in the
  // encoding it guesses, which misses GBK names stored without the UTF-8 flag.
  std::unordered_map<std::string, zip_uint64_t> index_by_name;
};

// Opens a ZIP file read-only, wherever in the file the archive's records are (a prefix, a copy of
// the central directory before the entries); fails with libzip's reason (not a ZIP archive,
// inconsistent, ...).
common::Result<ReadArchive> OpenZipFile(const std::string& path);
common::Result<ReadArchive> OpenZipBytes(std::shared_ptr<const std::string> bytes);
// Opens a ZIP file for one pass over its entries in order, such as copying them into a new
// archive: the file is read a few megabytes at a time, as the pass needs it, and never held whole.
// The archive reads the file it opened, whatever is later renamed over `path`. An empty file is
// no archive (nullopt).
common::Result<std::optional<ReadArchive>> OpenZipFileForOnePass(const std::string& path);

// How much a package may hold: what an entry, and all entries together, may inflate to. A
// package of a few megabytes can declare gigabytes (a ZIP bomb, or a large attachment); the work
// on it stops at these bounds.
struct PackageLimits {
  uint64_t max_entry_size = uint64_t{256} << 20;
  uint64_t max_package_size = uint64_t{1} << 30;
};

// An entry as the central directory describes it.
struct ArchiveEntry {
  std::string raw_name;        // the stored name, as bytes
  bool marked_utf8 = false;    // the name carries the UTF-8 flag (bit 11) or is plain ASCII
  uint64_t declared_size = 0;  // what it says it inflates to
};

// Every entry of the archive in central-directory order, folders included (names ending in "/").
std::vector<ArchiveEntry> ListEntries(const ReadArchive& archive);

// Fails naming the entry, or the total, that declares more than `limits` allow.
common::Status CheckDeclaredSizes(const std::vector<ArchiveEntry>& entries,
                                  const PackageLimits& limits);

// The index of the entry whose stored name is exactly `raw_name` (bytes compared as they are).
std::optional<zip_uint64_t> LocateEntry(const ReadArchive& archive, const std::string& raw_name);

// The whole uncompressed content of entry `index`; its CRC is checked. Fails, and reads no
// further, when the entry inflates past its declared size or past `limit` bytes.
common::Result<std::string> ReadEntry(const ReadArchive& archive, zip_uint64_t index,
                                      std::string_view name, uint64_t limit);

// One entry to store with its content, under its key's bytes.
struct EntryToWrite {
  std::string name;
  std::shared_ptr<const std::string> content;
};

// Fills the new archive `target`: first `written` in its order, then every entry of `source`
// (may be null) whose name was not written, in the source's order, each with modification time
// `now`. Written entries are deflated; an untouched entry that is deflated or stored is copied as
// its bytes, with its method, and one of another method is deflated. Names that are valid UTF-8
// and not plain ASCII get the UTF-8 flag; others (GBK keys) are stored as their bytes without it.
// The contents must stay alive until `target` is closed.
common::Status FillPackage(zip_t* target, zip_t* source, const std::vector<EntryToWrite>& written,
                           time_t now);

// Writes the archive FillPackage makes of `written` and `source` (may be null) straight to `fd`, a
// new empty file open for writing, in large pieces; the caller flushes and closes it. Fails with
// the reason of the first failed write; the file's content is then undefined.
common::Status WritePackageTo(int fd, zip_t* source, const std::vector<EntryToWrite>& written,
                              time_t now);

// A new archive built in memory by FillPackage.
class BuiltPackage {
 public:
  // Builds `written` and the untouched entries of `source` (may be null), as FillPackage says.
  static common::Result<BuiltPackage> Build(zip_t* source, const std::vector<EntryToWrite>& written,
                                            time_t now);
  uint64_t Size() const { return size_; }
  common::Result<std::string> Bytes() const;
  // Hands the archive to `sink` in large pieces.
  common::Status ReadPieces(const common::PieceSink& sink) const;

 private:
  struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
  };
  BuiltPackage(std::unique_ptr<zip_source_t, SourceFree> buffer, uint64_t size)
      : buffer_(std::move(buffer)), size_(size) {}
  // Calls `sink` with consecutive pieces of the archive.
  template <typename Sink>
  common::Status read(Sink&& sink) const;

  std::unique_ptr<zip_source_t, SourceFree> buffer_;
  uint64_t size_;
};

// The text of a libzip error code, and of the last error of an archive.
std::string ZipErrorText(int code);
std::string ZipArchiveError(zip_t* archive);

}  // namespace qv::ofd
