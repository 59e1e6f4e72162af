#pragma once

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/mutex.h"
#include "common/pieces.h"
#include "common/remove_on_exit.h"
#include "common/safe_map.h"
#include "common/thread_annotations.h"
#include "ofd/package_reader.h"
#include "ofd/zip_access.h"

namespace qv::package {

// The texts of the two shared failures of a handle.
inline constexpr char kNotOpen[] = "target file not open";
inline constexpr char kContentEmpty[] = "target file content is empty";

// The handle on one open OFD package. Entries are read from the archive or the content cache;
// writes go to the cache and are marked pending until a save rewrites the package file.
//
// Thread-safe: shared by the requests of a session, its signing run and that run's digest
// workers. The caches are SafeMaps; the archive (libzip is not thread-safe) is guarded by
// `archive_mutex_`; saves are serialised by `save_mutex_`; `pending_mutex_` makes a write's
// (cache, pending) pair and a save's clearing of what it saved atomic with respect to each other.
// Lock order: save_mutex_, then pending_mutex_, then archive_mutex_, then the three caches' own
// locks, each of which is taken alone and only for one call of its map.
class FileOp {
 public:
  using Content = std::shared_ptr<const std::string>;

  // A handle for `path`: a local path, or an address containing "http://" whose local copy is
  // <application directory>/tmp/<32 hex>.ofd. The package may hold no more than `limits`. Fails
  // (and logs) when the application directory cannot be determined for a network document.
  static common::Result<std::shared_ptr<FileOp>> NewFileOp(const std::string& path,
                                                           const ofd::PackageLimits& limits = {});

  // Opens the package: the file is what libzip opens as an archive, wherever its records stand.
  // Fails with "target file is not well-formed ofd" for an empty file or one that neither opens
  // nor begins like a ZIP archive, the ZIP reader's error for one that begins like an archive but
  // does not open, the reason when its central directory declares more than the limits allow, or
  // "target file is already opened" on a second open; the handle then stays unopened. The
  // override archive .tool in the application directory may supply the package's content.
  common::Status OpenOfdFile();

  // The content of entry `name` (one leading "/" dropped): from the cache, else from the archive
  // under the name, its base name in lower case, in upper case, or the name's GBK bytes. An entry
  // that inflates past its declared size or the entry limit fails with a reason.
  common::Result<std::string> ReadOfdFile(std::string_view name);
  // The same content, shared with the cache rather than copied: what a large answer is sent from.
  common::Result<Content> ReadShared(std::string_view name);

  // Stores `content` as entry `name` (one leading "/" dropped) in the cache, pending a save.
  common::Status WriteOfdFile(std::string_view name, std::string content);

  // Whether the cache holds `name` or the package has it (as an entry, a directory entry or a
  // directory implied by entry names; a leading "/" counts as absent).
  bool IsExist(std::string_view name);

  // The names of the package file's entries that are not directories, in central-directory
  // order, GBK names converted to UTF-8.
  common::Result<std::vector<std::string>> GetFileList();

  // Every entry a read finds, files only: the package's (GBK names as UTF-8, also for a package
  // taken from the override archive) and those that only a write has made so far.
  std::vector<std::string> EntryNames();

  // The package as the document model reads it: its entries as of this call.
  ofd::PackageReader Reader();

  // Drops `key` from the content cache; it stays pending, and a save then does not write it.
  common::Status RemoveFileCache(std::string_view key);

  // With an empty `target` (or one that names the package file): writes the pending entries into
  // the package file (written entries first, then the others in their former order) by way of a
  // temporary file flushed and renamed over it, and uploads it where an earlier save to an
  // address said; nothing happens while the content cache is empty, and the pending set is
  // cleared only for what a successful save wrote.
  // With a local `target`: writes the package with the pending entries applied to that path only,
  // by way of a temporary file in its folder renamed over it, also when nothing is pending; the
  // package file stays as it was and the pending entries stay pending, for a later save in place.
  // With an http:// `target`: uploads that package there, likewise, and remembers the address
  // for later saves in place. A save fails whenever its target is not written.
  // A save in place hands what still holds the replaced package file to `replaced`, when given:
  // freeing a large file's blocks takes a while, which the caller may let happen after it has
  // answered.
  common::Status SaveOfdFile(const std::string& target,
                             std::shared_ptr<const void>* replaced = nullptr);

  // The package as a save would make it, without touching the package file or the pending set.
  // Before the open: empty content and no error.
  common::Result<std::string> Download();
  // The same bytes, handed out in pieces: the package file as it is when nothing is pending (read
  // from a descriptor opened now), else the package built in memory. No whole copy is made.
  common::Result<common::PieceSource> DownloadPieces();
  // The SM3 of those bytes, hexadecimal: the same for a download and a save that follow, while
  // nothing is written in between.
  common::Result<std::string> DigestSm3();

  // The content of the override archive's entry named like the base name of `path`.
  common::Result<std::string> FindFile(std::string_view path);

  // What the cache and the pending set hold for some entries, to put back after a failed change.
  struct EntryState {
    std::string key;
    std::optional<Content> cached;
    bool pending = false;
  };
  std::vector<EntryState> SaveEntryStates(const std::vector<std::string>& names);
  void RestoreEntryStates(const std::vector<EntryState>& states);

  // Closes the package's archive; cached entries stay readable, a further open is refused.
  void CloseOfdFile();

  const std::string& PackagePath() const { return package_path_; }
  // The document as it was opened: the address of a network document, else the path.
  const std::string& Location() const {
    return download_url_.empty() ? package_path_ : download_url_;
  }

  // Whether a signing of this service has sealed the document since it was opened: its saves and
  // downloads are then recorded in the audit trail.
  bool IsSealedHere() const { return sealed_here_.load(); }
  void NoteSealedHere() { sealed_here_ = true; }

 private:
  explicit FileOp(const ofd::PackageLimits& limits) : limits_(limits) {}
  std::string cacheKey(std::string_view name) const;
  std::vector<ofd::EntryToWrite> pendingEntries() const;
  // The package file with `entries` applied, built in memory.
  common::Result<ofd::BuiltPackage> buildPackage(
      const std::vector<ofd::EntryToWrite>& entries) const;
  // The same, written straight to a new file in `folder` in large pieces and flushed; its path. The
  // caller renames it into place, or it is removed when `remove` ends.
  common::Result<std::string> writePackage(const std::string& folder,
                                           const std::vector<ofd::EntryToWrite>& entries,
                                           std::optional<common::RemoveOnExit>& remove) const;
  common::Status saveInPlace(std::shared_ptr<const void>* replaced) QV_REQUIRES(save_mutex_);
  common::Status saveToPath(const std::string& target);
  common::Status saveToAddress(const std::string& address);
  void clearSaved(const std::vector<ofd::EntryToWrite>& entries);
  std::optional<common::Result<std::string>> readFromArchive(const std::string& raw_name)
      QV_REQUIRES(archive_mutex_);
  bool viewOpens(std::string_view name) const;
  // Opens the package file again after a save replaced it; what held the former file goes to
  // `replaced` when given, else it is let go here (outside the archive's lock).
  common::Status reopenArchive(std::shared_ptr<const void>* replaced = nullptr);

  const ofd::PackageLimits limits_;
  // Set by NewFileOp, read-only afterwards.
  std::string package_path_;  // the package file: the local path, or the local copy of an address
  std::string download_url_;  // the address a network document came from; empty for a local one

  // Held by a save from its first write to its upload's end, up to a minute for a slow peer: two
  // saves must not rewrite the package file at once, and the peer must receive the versions in
  // the order they were made. Reads, writes and downloads never wait for it.
  common::Mutex save_mutex_;
  std::string upload_url_
      QV_GUARDED_BY(save_mutex_);  // where saves upload; the latest address given

  std::atomic<bool> opened_ = false;       // set once by a successful open, never cleared
  std::atomic<bool> sealed_here_ = false;  // set by a signing that succeeded, never cleared
  // When the content last changed: the time of the entries a save or a download writes, so that
  // the package they make does not depend on the moment it is made.
  std::atomic<time_t> changed_at_ = std::time(nullptr);
  // libzip is not thread-safe: one archive handle serves one call at a time, so reads from the
  // archive (decompressing an entry) hold this lock. The content cache keeps them to one per entry.
  mutable common::Mutex archive_mutex_ QV_ACQUIRED_AFTER(save_mutex_, pending_mutex_);
  std::optional<ofd::ReadArchive> archive_
      QV_GUARDED_BY(archive_mutex_);                               // what entries are read from
  bool archive_is_package_ QV_GUARDED_BY(archive_mutex_) = false;  // archive_ is the package file
  std::optional<ofd::ReadArchive> override_archive_
      QV_GUARDED_BY(archive_mutex_);                                      // the .tool archive
  std::vector<ofd::ArchiveEntry> listing_ QV_GUARDED_BY(archive_mutex_);  // the entries as opened
  std::set<std::string, std::less<>> directories_ QV_GUARDED_BY(archive_mutex_);

  // Makes a write's (cache, pending) pair and a save's clearing of what it saved atomic.
  common::Mutex pending_mutex_ QV_ACQUIRED_AFTER(save_mutex_);
  common::SafeMap<std::string, Content> content_cache_;  // entries read or written, by name
  common::SafeMap<std::string, bool> gbk_named_;  // names whose entries the package holds in GBK
  common::SafeMap<std::string, bool> pending_;    // written entries that a save has yet to write
};

// True when `path` names a network document: it contains "http://" anywhere.
bool IsNetworkOfdFile(std::string_view path);

}  // namespace qv::package
