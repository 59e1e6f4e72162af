/*
 * Keeps one OFD package, a zip archive, open for reading and editing. NewFileOp fixes the local
 * path; a network document gets a temporary name under the application directory that OpenOfdFile
 * downloads into before opening and listing the archive. Reads fill a content cache, and writes go
 * only into that cache with a pending mark. A save rebuilds the package from the source archive
 * plus pending entries into a temporary file, then flushes and renames it over the target.
 * archive_mutex_ guards the archive and its listing, pending_mutex_ the pending marks, and
 * save_mutex_ lets one save run at a time.
 */
#include "server/package/file_op.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <utility>

#include "common/application_dir.h"
#include "common/crypto/sm2.h"
#include "common/files.h"
#include "common/gbk.h"
#include "common/paths.h"
#include "common/random_id.h"
#include "common/remove_on_exit.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "protocol/service.h"
#include "server/package/network_document.h"

namespace qv::package {

namespace {

using ofd::BuiltPackage;
using ofd::EntryToWrite;
using ofd::LocateEntry;
using ofd::OpenZipBytes;
using ofd::OpenZipFile;
using ofd::ReadArchive;
using ofd::ReadEntry;

// This is the name of an optional archive in the application directory. Its entries, matched by
// base name, can stand in for a whole package in OpenOfdFile and answer FindFile.
constexpr char kOverrideArchive[] = ".tool";

std::unexpected<common::Error> notOpen() { return common::Fail(kNotOpen); }

// The names to try for `key`: itself, then its base name in lower and in upper case.
std::vector<std::string> readCandidates(const std::string& key) {
  // Only the base name changes case. For example, Doc/Page_1.Xml gives Doc/Page_1.Xml,
  // Doc/page_1.xml and Doc/PAGE_1.XML.
  const size_t slash = key.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : key.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? key : key.substr(slash + 1);
  return {key, directory + common::ToLowerAscii(base), directory + common::ToUpperAscii(base)};
}

// Flushes a folder's entries, so that a file renamed into it is there after a crash.
common::Status syncFolder(const std::string& folder) {
  // O_DIRECTORY makes the open fail on anything but a folder. The error carries the errno of
  // whichever of open or fsync failed.
  common::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid() || ::fsync(fd.Get()) != 0) {
    return std::unexpected(common::SystemError("fsync", folder, errno));
  }
  return {};
}

// Renames `from` over `to` and flushes the folder: the old or the new file after a crash.
common::Status renameFlushed(const std::string& from, const std::string& to) {
  // rename replaces the target atomically within one file system. This is why the temporary file
  // is always built in the target's own folder.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(common::SystemError("rename", from, errno));
  }
  return syncFolder(common::ParentFolder(to));
}

}  // namespace

bool IsNetworkOfdFile(std::string_view path) { return protocol::IsNetworkLocation(path); }

common::Result<std::shared_ptr<FileOp>> FileOp::NewFileOp(const std::string& path,
                                                          const ofd::PackageLimits& limits) {
  std::shared_ptr<FileOp> op(new FileOp(limits));
  // The application directory is needed both for the override archive and for a network document's
  // local path. Its failure only stops the network case.
  auto directory = common::ApplicationDirectory();
  if (directory) {
    const std::string override_path = *directory + "/" + kOverrideArchive;
    if (common::IsFileExists(override_path)) {
      // An override archive that fails to open is ignored.
      if (auto override_archive = OpenZipFile(override_path)) {
        // Not shared yet; the lock costs nothing and keeps the member's one rule.
        common::MutexLock lock(op->archive_mutex_);
        op->override_archive_ = std::move(*override_archive);
      }
    }
  }
  op->package_path_ = path;
  if (IsNetworkOfdFile(path)) {
    if (!directory) {
      spdlog::error("get application directory error({})", directory.error().text);
      return std::unexpected(directory.error());
    }
    auto id = common::NewUuidHex();
    if (!id) return std::unexpected(id.error());
    op->download_url_ = path;
    // A remote document gets a fresh local name, <app>/tmp/<hex>.ofd. CloseOfdFile unlinks that
    // file because download_url_ is set.
    op->package_path_ = *directory + "/tmp/" + *id + ".ofd";
  }
  return op;
}

common::Status FileOp::OpenOfdFile() {
  if (!download_url_.empty()) {
    // Only network documents are downloaded, into package_path_, and only when the package is
    // opened.
    if (auto downloaded = DownloadDocument(download_url_, package_path_); !downloaded) {
      return downloaded;
    }
  }
  // The package is what libzip opens as an archive, wherever its records are: its first bytes
  // need not be a local header. What libzip cannot open is no package, unless it begins like
  // one: a damaged archive is refused with the archive's own error.
  common::Result<ReadArchive> archive = OpenZipFile(package_path_);
  std::error_code size_error;
  // A zero-byte file is refused outright, before any other check.
  if (std::filesystem::file_size(package_path_, size_error) == 0 ||
      (!archive && !common::IsZip(package_path_))) {
    return common::Fail("target file is not well-formed ofd");
  }
  if (!archive) return std::unexpected(archive.error());
  common::MutexLock lock(archive_mutex_);
  // A second open fails while the package file's archive is held. After an open served from the
  // override archive, archive_is_package_ stays false, so this check does not stop another open.
  if (archive_is_package_) return common::Fail("target file is already opened");

  bool from_file = true;
  std::optional<common::Result<std::string>> override_content;
  if (override_archive_) {
    if (auto index =
            LocateEntry(*override_archive_, std::string(common::BaseName(package_path_)))) {
      override_content = ReadEntry(*override_archive_, *index, common::BaseName(package_path_),
                                   limits_.max_package_size);
    }
  }
  // An override entry that was found but does not read is ignored, and the package file is used
  // instead.
  if (override_content && *override_content) {
    archive = OpenZipBytes(std::make_shared<const std::string>(std::move(**override_content)));
    from_file = false;
  }
  if (!archive) return std::unexpected(archive.error());
  // What the central directory declares is refused before anything is inflated.
  std::vector<ofd::ArchiveEntry> listing = ofd::ListEntries(*archive);
  if (auto bounded = ofd::CheckDeclaredSizes(listing, limits_); !bounded) return bounded;

  // State is replaced only after every check has passed, so a failed open leaves the previous
  // members untouched.
  archive_ = std::move(*archive);
  archive_is_package_ = from_file;
  listing_ = std::move(listing);
  directories_.clear();
  // Every prefix that ends before a slash is recorded, so viewOpens can answer folders that have
  // no entry of their own. For example, Doc_0/Pages/Page_0/Content.xml adds Doc_0, Doc_0/Pages and
  // Doc_0/Pages/Page_0.
  for (const auto& entry : listing_) {
    const std::string& raw = entry.raw_name;
    for (size_t slash = raw.find('/'); slash != std::string::npos;
         slash = raw.find('/', slash + 1)) {
      directories_.insert(raw.substr(0, slash));
    }
  }
  // opened_ is set last. Reads, writes and saves check it before doing anything.
  opened_ = true;
  return {};
}

std::string FileOp::cacheKey(std::string_view name) const {
  // Once a read has found a name only in its GBK spelling, the name maps to that GBK key. Later
  // reads, writes and existence checks then reach the same cache entry.
  if (gbk_named_.Check(std::string(name))) {
    if (auto gbk = common::ConvertUtf8ToGBK(name)) return std::move(*gbk);
  }
  return std::string(name);
}

std::optional<common::Result<std::string>> FileOp::readFromArchive(const std::string& raw_name) {
  if (!archive_)
    return common::Result<std::string>(common::Fail("open " + raw_name + ": file already closed"));
  const auto index = LocateEntry(*archive_, raw_name);
  // nullopt means no such entry, which lets the caller try the next spelling.
  if (!index) return std::nullopt;
  return ReadEntry(*archive_, *index, raw_name, limits_.max_entry_size);
}

common::Result<std::string> FileOp::ReadOfdFile(std::string_view name) {
  auto content = ReadShared(name);
  if (!content) return std::unexpected(content.error());
  // The shared content is copied into a string the caller owns.
  return **content;
}

common::Result<FileOp::Content> FileOp::ReadShared(std::string_view name) {
  if (!opened_) return notOpen();
  // The cache is consulted before the archive lock is taken, so a cached or written entry never
  // touches the archive.
  const std::string key = cacheKey(common::DropOneSlash(name));
  if (auto cached = content_cache_.Get(key)) return std::move(*cached);

  common::MutexLock lock(archive_mutex_);
  // Candidates are tried in order and the first entry found wins. It is cached under key, not
  // under the spelling that matched.
  for (const std::string& candidate : readCandidates(key)) {
    auto content = readFromArchive(candidate);
    if (!content) continue;
    if (!*content) return std::unexpected(content->error());  // there, but it does not read
    // The archive lock is released before the content is moved into shared storage and cached,
    // which need no archive access.
    lock.Unlock();
    auto shared = std::make_shared<const std::string>(std::move(**content));
    content_cache_.Set(key, shared);
    return shared;
  }
  // As a last resort, the key's GBK spelling is tried, for archives whose entry names are GBK
  // encoded.
  auto gbk = common::ConvertUtf8ToGBK(key);
  if (!gbk) return std::unexpected(gbk.error());
  auto content = readFromArchive(*gbk);
  if (!content) return common::Fail("open " + *gbk + ": file does not exist");
  if (!*content) return std::unexpected(content->error());
  lock.Unlock();
  // Marking the key as GBK makes cacheKey map later requests to the GBK key under which this
  // content is stored.
  gbk_named_.Set(key, true);
  auto shared = std::make_shared<const std::string>(std::move(**content));
  content_cache_.Set(*gbk, shared);
  return shared;
}

common::Status FileOp::WriteOfdFile(std::string_view name, std::string content) {
  if (!opened_) return notOpen();
  // Empty content is refused, so a pending entry always has bytes to save.
  if (content.empty()) return common::Fail(kContentEmpty);
  const std::string key = cacheKey(common::DropOneSlash(name));
  // The cache update and the pending mark are made together under pending_mutex_, which
  // clearSaved, SaveEntryStates and RestoreEntryStates also take.
  common::MutexLock lock(pending_mutex_);
  content_cache_.Set(key, std::make_shared<const std::string>(std::move(content)));
  pending_.Set(key, true);
  // changed_at_ is handed to the package builder on the next save or download.
  changed_at_ = std::time(nullptr);
  return {};
}

bool FileOp::viewOpens(std::string_view name) const {
  while (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) return false;
  common::MutexLock lock(archive_mutex_);
  if (directories_.contains(name)) return true;
  for (const auto& entry : listing_) {
    // A folder stored as its own entry, "name/", also matches.
    if (entry.raw_name == name ||
        (entry.raw_name.size() == name.size() + 1 && entry.raw_name.starts_with(name) &&
         entry.raw_name.ends_with('/'))) {
      return true;
    }
  }
  return false;
}

bool FileOp::IsExist(std::string_view name) {
  if (!opened_) return false;
  const std::string key = cacheKey(name);
  // A written or cached entry counts as existing even when the archive lacks it.
  if (content_cache_.Check(key) || viewOpens(key)) return true;
  auto gbk = common::ConvertUtf8ToGBK(key);
  return gbk && viewOpens(*gbk);
}

common::Result<std::vector<std::string>> FileOp::GetFileList() {
  common::MutexLock lock(archive_mutex_);
  // Only a package opened from its file is listed. Override-archive content or a closed package
  // answers kNotOpen.
  if (!archive_is_package_) return notOpen();
  std::vector<std::string> names;
  for (const auto& entry : listing_) {
    if (entry.raw_name.ends_with('/')) continue;
    // A name is kept as is only when it is valid UTF-8 and its entry carries the UTF-8 flag. Any
    // other name is read as GBK, and one that does not convert fails the whole list.
    if (common::IsValidUtf8(entry.raw_name) && entry.marked_utf8) {
      names.push_back(entry.raw_name);
      continue;
    }
    auto converted = common::ConvertGBKToUtf8(entry.raw_name);
    if (!converted) return std::unexpected(converted.error());
    names.push_back(std::move(*converted));
  }
  return names;
}

std::vector<std::string> FileOp::EntryNames() {
  std::vector<std::string> names;
  std::set<std::string, std::less<>> listed;
  {
    common::MutexLock lock(archive_mutex_);
    for (const auto& entry : listing_) {
      if (entry.raw_name.ends_with('/')) continue;
      std::string name = entry.raw_name;
      if (!entry.marked_utf8 || !common::IsValidUtf8(name)) {
        auto converted = common::ConvertGBKToUtf8(entry.raw_name);
        if (!converted) continue;  // no read can name it
        name = std::move(*converted);
      }
      // The set drops duplicates that different raw names can produce after conversion.
      if (listed.insert(name).second) names.push_back(std::move(name));
    }
  }
  // Written entries only: a read may cache an entry under another spelling of its name.
  for (const std::string& key : pending_.Keys()) {
    if (listed.contains(key) || !common::IsValidUtf8(key) || !content_cache_.Check(key))
      continue;  // GBK keys are listed
    listed.insert(key);
    names.push_back(key);
  }
  return names;
}

ofd::PackageReader FileOp::Reader() {
  // The names are a snapshot, but content is read lazily through ReadOfdFile, so the reader sees
  // later writes. The lambda captures this, so the FileOp must outlive the reader.
  return ofd::PackageReader(EntryNames(),
                            [this](const std::string& name) { return ReadOfdFile(name); });
}

common::Status FileOp::RemoveFileCache(std::string_view key) {
  if (!opened_) return notOpen();
  // Only the cached content is removed; a pending mark stays. Because pendingEntries skips keys
  // without content, such an entry is not written by the next save.
  content_cache_.Delete(std::string(key));
  return {};
}

std::vector<EntryToWrite> FileOp::pendingEntries() const {
  std::vector<EntryToWrite> entries;
  for (const std::string& key : pending_.Keys()) {
    if (auto content = content_cache_.Get(key)) entries.push_back({key, std::move(*content)});
  }
  return entries;
}

void FileOp::clearSaved(const std::vector<EntryToWrite>& entries) {
  common::MutexLock lock(pending_mutex_);
  for (const auto& entry : entries) {
    // A write that came in while the save ran is still pending.
    auto current = content_cache_.Get(entry.name);
    if (current && *current == entry.content) pending_.Delete(entry.name);
  }
}

common::Result<BuiltPackage> FileOp::buildPackage(const std::vector<EntryToWrite>& entries) const {
  // The source archive is opened afresh for one pass. Build receives null when that open yields no
  // archive.
  auto source = ofd::OpenZipFileForOnePass(package_path_);
  if (!source) return std::unexpected(source.error());
  return BuiltPackage::Build(*source ? (*source)->handle.get() : nullptr, entries,
                             changed_at_.load());
}

common::Result<std::string> FileOp::writePackage(
    const std::string& folder, const std::vector<EntryToWrite>& entries,
    std::optional<common::RemoveOnExit>& remove) const {
  auto source = ofd::OpenZipFileForOnePass(package_path_);
  if (!source) return std::unexpected(source.error());
  auto suffix = common::RandomHexId();
  if (!suffix) return std::unexpected(suffix.error());
  // The temporary file is a hidden sibling in the target folder, for example .doc.ofd.qvsave-<12
  // hex>, so the final rename stays within one file system.
  const std::string temporary = folder + "/." + std::string(common::BaseName(package_path_)) +
                                ".qvsave-" + suffix->substr(0, 12);
  // O_EXCL refuses an existing file. Mode 0600 keeps the file private until chmod gives it its
  // final mode.
  common::UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.Valid()) return std::unexpected(common::SystemError("open", temporary, errno));
  // From here on the temporary file is removed on any failure, unless the caller releases the
  // guard after the rename.
  remove.emplace(temporary);
  // Built straight into the file, in large writes.
  if (auto written = ofd::WritePackageTo(out.Get(), *source ? (*source)->handle.get() : nullptr,
                                         entries, changed_at_.load());
      !written) {
    return std::unexpected(written.error());
  }
  // Flushed before it takes a file's place, so that a crash leaves the old file or the new one.
  if (::fsync(out.Get()) != 0 || ::close(out.Release()) != 0) {
    return std::unexpected(common::SystemError("write", temporary, errno));
  }
  return temporary;
}

common::Status FileOp::saveInPlace(std::shared_ptr<const void>* replaced) {
  // With nothing cached there is nothing pending, so the file is left untouched.
  if (content_cache_.Size() == 0) return {};
  const std::vector<EntryToWrite> entries = pendingEntries();
  if (entries.empty()) return {};
  struct stat status {};
  // The original mode is read before writing, so the replacement file keeps it.
  if (::stat(package_path_.c_str(), &status) != 0) {
    return std::unexpected(common::SystemError("stat", package_path_, errno));
  }
  std::optional<common::RemoveOnExit> remove;
  auto written = writePackage(common::ParentFolder(package_path_), entries, remove);
  if (!written) return std::unexpected(written.error());
  // The mask 07777 keeps the permission, set-id and sticky bits and drops the file-type bits.
  if (::chmod(written->c_str(), status.st_mode & 07777) != 0) {
    return std::unexpected(common::SystemError("chmod", *written, errno));
  }
  if (auto renamed = renameFlushed(*written, package_path_); !renamed) return renamed;
  // The temporary file is now the package, so its removal guard is dropped.
  remove->Release();
  if (!upload_url_.empty()) {
    // After a save to an address, every later in-place save uploads the package to that address as
    // well.
    if (auto uploaded = UploadDocument(upload_url_, package_path_); !uploaded) return uploaded;
  }
  // Pending marks are cleared only after the rename and any upload have succeeded; a failure keeps
  // them for the next save.
  clearSaved(entries);
  // Entries that are not cached are read from the saved package from now on.
  return reopenArchive(replaced);
}

common::Status FileOp::saveToPath(const std::string& target) {
  struct stat status {};
  // A target that does not exist yet gets its mode from the umask.
  const bool exists = ::stat(target.c_str(), &status) == 0;
  std::optional<common::RemoveOnExit> remove;
  auto written = writePackage(common::ParentFolder(target), pendingEntries(), remove);
  if (!written) return std::unexpected(written.error());
  // A file saved over keeps its mode; a new one gets what a new file of this process gets.
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  const mode_t mode = exists ? (status.st_mode & 07777) : (0666 & ~umask_now);
  if (::chmod(written->c_str(), mode) != 0) {
    return std::unexpected(common::SystemError("chmod", *written, errno));
  }
  if (auto renamed = renameFlushed(*written, target); !renamed) return renamed;
  remove->Release();
  return {};
}

common::Status FileOp::saveToAddress(const std::string& address) {
  std::optional<common::RemoveOnExit> remove;
  // The package is built next to the working package, uploaded from there and removed on return.
  // Nothing is renamed and the pending marks stay.
  auto written = writePackage(common::ParentFolder(package_path_), pendingEntries(), remove);
  if (!written) return std::unexpected(written.error());
  return UploadDocument(address, *written, {}, package_path_);
}

common::Status FileOp::reopenArchive(std::shared_ptr<const void>* replaced) {
  std::optional<ReadArchive> former;
  {
    common::MutexLock lock(archive_mutex_);
    if (!archive_is_package_ || !archive_)
      return {};  // closed, or the content came from the override archive
    auto reopened = OpenZipFile(package_path_);
    if (!reopened) return std::unexpected(reopened.error());
    // The former archive is handed out through replaced when the caller asks for it. Otherwise it
    // is destroyed on return, after the lock has been released.
    former = std::exchange(archive_, std::move(*reopened));
  }
  if (replaced != nullptr && former) {
    *replaced = std::make_shared<const ReadArchive>(std::move(*former));
  }
  return {};
}

common::Status FileOp::SaveOfdFile(const std::string& target,
                                   std::shared_ptr<const void>* replaced) {
  if (!opened_) return notOpen();
  // Saves run one at a time.
  common::MutexLock save_lock(save_mutex_);
  std::error_code not_the_same;
  // An empty target, or one naming the same file as package_path_, saves in place. equivalent
  // answers false through the error code when either path is missing, and that counts as a
  // different target.
  if (target.empty() || std::filesystem::equivalent(target, package_path_, not_the_same)) {
    return saveInPlace(replaced);
  }
  if (IsNetworkOfdFile(target)) {
    // The address is remembered, so later in-place saves upload to it too.
    upload_url_ = target;
    return saveToAddress(target);
  }
  return saveToPath(target);
}

common::Result<std::string> FileOp::Download() {
  auto pieces = DownloadPieces();
  if (!pieces) return std::unexpected(pieces.error());
  std::string bytes;
  // The buffer is reserved from the declared size, so the appends do not reallocate.
  bytes.reserve(pieces->size);
  auto read = pieces->read([&bytes](std::string_view piece) -> common::Status {
    bytes.append(piece);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return bytes;
}

// Hashes with SM3 the bytes that Download would return, one piece at a time rather than whole, and
// answers the digest hex-encoded.
common::Result<std::string> FileOp::DigestSm3() {
  auto pieces = DownloadPieces();
  if (!pieces) return std::unexpected(pieces.error());
  crypto::Sm3Hasher hasher;
  auto read = pieces->read([&hasher](std::string_view piece) -> common::Status {
    hasher.Update(piece);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  auto digest = hasher.Finish();
  if (!digest) return std::unexpected(digest.error());
  return common::HexEncode(*digest);
}

common::Result<common::PieceSource> FileOp::DownloadPieces() {
  // A package that was never opened yields an empty source of size 0, not an error.
  if (!opened_)
    return common::PieceSource{0, [](const common::PieceSink&) -> common::Status { return {}; }};
  const std::vector<EntryToWrite> entries = pendingEntries();
  // With no pending entries the file itself is streamed. Otherwise a package is built with those
  // entries.
  if (entries.empty()) {
    // The descriptor keeps the bytes of this moment, whatever a save renames over the path later.
    auto file =
        std::make_shared<common::UniqueFd>(::open(package_path_.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file->Valid() || ::fstat(file->Get(), &status) != 0)
      return std::unexpected(common::SystemError("open", package_path_, errno));
    return common::PieceSource{
        static_cast<uint64_t>(status.st_size),
        [file, path = package_path_, size = static_cast<uint64_t>(status.st_size)](
            const common::PieceSink& sink) -> common::Status {
          // Reads use a buffer of at most 4 MiB (4 << 20 bytes), smaller for a smaller file.
          std::string piece(std::min<uint64_t>(size, 4 << 20), '\0');
          for (uint64_t left = size; left > 0;) {
            const ssize_t got =
                ::read(file->Get(), piece.data(), std::min<uint64_t>(left, piece.size()));
            // A read interrupted by a signal is retried.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::unexpected(common::SystemError("read", path, errno));
            // A file that shrinks after the fstat ends the stream with an error, not a short
            // result.
            if (got == 0) return common::Fail("read " + path + ": the file ended early");
            if (auto taken = sink(std::string_view(piece.data(), static_cast<size_t>(got))); !taken)
              return taken;
            left -= static_cast<uint64_t>(got);
          }
          return {};
        }};
  }
  auto built = buildPackage(entries);
  if (!built) return std::unexpected(built.error());
  auto package = std::make_shared<ofd::BuiltPackage>(std::move(*built));
  // The lambda shares ownership of the built package, so its bytes live as long as the source is
  // held.
  return common::PieceSource{package->Size(), [package](const common::PieceSink& sink) {
                               return package->ReadPieces(sink);
                             }};
}

common::Result<std::string> FileOp::FindFile(std::string_view path) {
  // Only the base name is looked up, and only in the override archive.
  const std::string name(common::BaseName(path));
  common::MutexLock lock(archive_mutex_);
  if (override_archive_) {
    if (auto index = LocateEntry(*override_archive_, name)) {
      return ReadEntry(*override_archive_, *index, name, limits_.max_package_size);
    }
  }
  return common::Fail("open " + name + ": file does not exist");
}

std::vector<FileOp::EntryState> FileOp::SaveEntryStates(const std::vector<std::string>& names) {
  common::MutexLock lock(pending_mutex_);
  std::vector<EntryState> states;
  for (const std::string& name : names) {
    // Keys are normalised the way reads and writes normalise them, so a restore reaches the same
    // entries.
    const std::string key = cacheKey(common::DropOneSlash(name));
    states.push_back({key, content_cache_.Get(key), pending_.Check(key)});
  }
  return states;
}

void FileOp::RestoreEntryStates(const std::vector<EntryState>& states) {
  common::MutexLock lock(pending_mutex_);
  for (const auto& state : states) {
    // The restore is exact: a key that had no content is deleted, and one that was not pending
    // loses its mark.
    if (state.cached) {
      content_cache_.Set(state.key, *state.cached);
    } else {
      content_cache_.Delete(state.key);
    }
    if (state.pending) {
      pending_.Set(state.key, true);
    } else {
      pending_.Delete(state.key);
    }
  }
}

void FileOp::CloseOfdFile() {
  {
    common::MutexLock lock(archive_mutex_);
    // An archive that came from override content is left in place.
    if (archive_is_package_) archive_.reset();
  }
  // The downloaded temporary file is deleted; a local package file is left alone.
  if (!download_url_.empty()) ::unlink(package_path_.c_str());
}

}  // namespace qv::package
