/*
 * Writes the audit trail as a hash chain of JSON lines: each record and each checkpoint carries
 * the digest of the line before it, and checkpoints are signed with the instance's SM2 key, which
 * Open loads or makes. Open takes the shared open lock, then under the mutex and the exclusive
 * append lock calls refresh, which learns the head of the chain from the file's last line, or from
 * the newest rotated file when the current one is empty. Every Append, Close and rotation calls
 * refresh again under both locks, because another process may have appended or rotated in the
 * meantime. Each write builds its new head on a copy and stores it in head_ only after the bytes
 * are on disk.
 */
#include "audit/audit_trail.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audit/trail_files.h"
#include "common/base64.h"
#include "common/fd_io.h"
#include "common/files.h"
#include "common/json_text.h"
#include "common/paths.h"

namespace qv::audit {

namespace {

// Holds an exclusive lock on a file for its lifetime.
class ExclusiveFileLock {
 public:
  // Retries flock while a signal interrupts it; any other failure is kept in error_, so callers
  // must check Error() before relying on the lock.
  explicit ExclusiveFileLock(int fd) : fd_(fd) {
    while ((error_ = ::flock(fd_, LOCK_EX) == 0 ? 0 : errno) == EINTR) {
    }
  }
  // Unlocks only a lock that was actually taken; the descriptor stays open and belongs to the
  // caller.
  ~ExclusiveFileLock() {
    if (error_ == 0) ::flock(fd_, LOCK_UN);
  }
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  int Error() const { return error_; }

 private:
  const int fd_;
  int error_ = 0;
};

// Flushes the folder of `path`, so that a file made or renamed in it stays after a crash.
common::Status syncFolderOf(const std::string& path) {
  const std::string folder = common::ParentFolder(path);
  // Fails when the folder cannot be opened as a directory or when its fsync fails; errno holds the
  // cause from whichever call failed.
  common::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid() || ::fsync(fd.Get()) != 0) {
    return std::unexpected(common::SystemError("fsync", folder, errno));
  }
  return {};
}

common::Result<common::UniqueFd> openLockFile(const std::string& path) {
  // A lock file holds no data, and only its flock state matters, so an existing one is reused as
  // it is.
  common::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.Valid()) return std::unexpected(common::SystemError("open", path, errno));
  return fd;
}

void warnWhenOthersMayRead(const std::string& path, mode_t wanted) {
  struct stat status {};
  // Any group or other permission bit counts: mode 0640 warns, while 0600 and 0700 do not. A
  // failed stat is ignored without a warning.
  if (::stat(path.c_str(), &status) == 0 && (status.st_mode & 077) != 0) {
    spdlog::warn("audit trail: {} has mode {:o}; {:o} keeps it to the service's user", path,
                 status.st_mode & 07777, wanted);
  }
}

// The instance's checkpoint key: read, or made with its public half beside it.
common::Result<crypto::Sm2Key> loadOrCreateKey(const std::string& path) {
  // Only a missing file leads to a new key; an existing file that cannot be read or parsed fails
  // below and is never replaced.
  if (!common::IsFileExists(path)) {
    auto key = crypto::Sm2Key::Generate();
    if (!key) return std::unexpected(key.error());
    auto pem = key->PrivatePem();
    auto public_pem = key->PublicPem();
    if (!pem || !public_pem) return std::unexpected(!pem ? pem.error() : public_pem.error());
    // O_EXCL makes creation atomic: when two instances start together, exactly one writes the key,
    // and the other gets EEXIST and reads it.
    common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.Valid()) {
      // On a failed write or fsync the half-written file is removed, so the next start makes a
      // fresh key instead of failing on a truncated PEM.
      if (int error = common::WriteAll(fd.Get(), *pem); error != 0 || ::fsync(fd.Get()) != 0) {
        const int code = error != 0 ? error : errno;
        ::unlink(path.c_str());
        return std::unexpected(common::SystemError("write", path, code));
      }
      // For a path ending in ".pem", the last four characters are replaced: "audit-key.pem"
      // becomes "audit-key.pub.pem".
      const std::string public_path = path.substr(0, path.size() - 4) + ".pub.pem";
      if (auto written = common::WriteFileAtomically(public_path, *public_pem, 0644); !written) {
        return std::unexpected(written.error());
      }
      spdlog::info("audit trail: made the checkpoint key {}", path);
      return std::move(*key);
    }
    // EEXIST falls through to reading the key the other instance made; any other open error fails.
    if (errno != EEXIST) return std::unexpected(common::SystemError("open", path, errno));
    // Another instance made it first.
  }
  warnWhenOthersMayRead(path, 0600);
  auto pem = common::ReadAll(path);
  if (!pem) return std::unexpected(pem.error());
  auto key = crypto::Sm2Key::FromPrivatePem(*pem);
  // The parse error is prefixed with the path, which names the file to inspect.
  if (!key) return common::Fail(path + ": " + key.error().text);
  return key;
}

nlohmann::ordered_json instanceValue(const InstanceName& instance) {
  return {{"port", instance.port}, {"host", instance.host}};
}

}  // namespace

std::unique_ptr<AuditTrail> AuditTrail::Off() {
  // IsOn tests for an empty file name, so Append and Close on this trail return at once without
  // touching any lock or file.
  return std::unique_ptr<AuditTrail>(new AuditTrail(TrailSettings{.file = ""}, {}));
}

common::Result<std::unique_ptr<AuditTrail>> AuditTrail::Open(const TrailSettings& settings,
                                                             const InstanceName& instance) {
  if (settings.file.empty()) return Off();
  std::unique_ptr<AuditTrail> trail(new AuditTrail(settings, instance));
  const std::string folder = common::ParentFolder(settings.file);
  if (auto made = common::CreateDirIfNotExists(folder, 0700); !made) {
    return std::unexpected(made.error());
  }
  warnWhenOthersMayRead(folder, 0700);
  // The key must be loaded before openFiles, because a trail left unclosed gets a recovery
  // checkpoint there, and that checkpoint has to be signed.
  auto key = loadOrCreateKey(KeyPathFor(settings.file));
  if (!key) return std::unexpected(key.error());
  auto public_pem = key->PublicPem();
  if (!public_pem) return std::unexpected(public_pem.error());
  // The id is kept so that every checkpoint names the key a checker must verify it with.
  auto key_id = KeyId(*public_pem);
  if (!key_id) return std::unexpected(key_id.error());
  trail->key_ = std::move(*key);
  trail->key_id_ = std::move(*key_id);
  if (auto opened = trail->openFiles(); !opened) return std::unexpected(opened.error());
  return trail;
}

AuditTrail::~AuditTrail() = default;

common::Status AuditTrail::openFiles() {
  auto open_lock = openLockFile(OpenLockPathFor(settings_.file));
  if (!open_lock) return std::unexpected(open_lock.error());
  open_lock_ = std::move(*open_lock);
  // This shared lock is held for the writer's whole life, and a checker's non-blocking exclusive
  // attempt fails while any writer holds it; that is how IsBeingWritten tells a live trail from an
  // abandoned one.
  if (::flock(open_lock_.Get(), LOCK_SH) != 0) {
    return std::unexpected(common::SystemError("lock", OpenLockPathFor(settings_.file), errno));
  }
  auto append_lock = openLockFile(AppendLockPathFor(settings_.file));
  if (!append_lock) return std::unexpected(append_lock.error());
  append_lock_ = std::move(*append_lock);

  // The mutex is taken first and the file lock second, the same order as in Append and Close.
  common::MutexLock lock(mutex_);
  ExclusiveFileLock file_lock(append_lock_.Get());
  if (file_lock.Error() != 0) {
    return std::unexpected(
        common::SystemError("lock", AppendLockPathFor(settings_.file), file_lock.Error()));
  }
  if (auto refreshed = refresh(); !refreshed) return refreshed;
  warnWhenOthersMayRead(settings_.file, 0600);
  // An empty trail keeps Head's default checkpointed = true, so only a trail whose last line is a
  // record gets the recovery checkpoint.
  if (!head_.checkpointed) {
    spdlog::warn(
        "audit trail: {} ends at seq {} without a closing checkpoint (a writer stopped without "
        "closing it); it is closed now",
        settings_.file, head_.seq);
    return closeWithCheckpoint("recovery");
  }
  return {};
}

common::Status AuditTrail::refresh() {
  const std::string& path = settings_.file;
  struct stat status {};
  const bool exists = ::stat(path.c_str(), &status) == 0;
  // Fast path: the file is still the one this writer opened and no one has appended to it, so the
  // cached head is current. A rotation by another process changes the inode, an append changes the
  // size, and a file_size_ of -1 never matches.
  if (file_.Valid() && exists && status.st_ino == file_inode_ && status.st_size == file_size_) {
    return {};
  }
  file_.Reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  // Set to -1 before anything can fail, so that an early return makes the next call read the file
  // again.
  file_size_ = -1;
  if (!file_.Valid()) return std::unexpected(common::SystemError("open", path, errno));
  if (!exists) {
    // A file that O_CREAT has just made survives a crash only once its folder is flushed.
    if (auto synced = syncFolderOf(path); !synced) return synced;
  }
  // fstat on the opened descriptor gives the inode and size of the file actually being appended
  // to, even if the path was renamed after the stat above.
  if (::fstat(file_.Get(), &status) != 0) {
    return std::unexpected(common::SystemError("stat", path, errno));
  }
  auto read = ReadTrailFile(path);
  if (!read) return std::unexpected(read.error());
  off_t size = status.st_size;
  if (!read->unfinished.empty()) {
    // A line cut short by a crash: never a whole record, so never one that a client was told of.
    const std::string kept = path + ".partial-" + UtcMillisecondsNow();
    if (auto written = common::WriteFile(kept, read->unfinished, 0600); !written) {
      return std::unexpected(written.error());
    }
    // The kept size drops the cut bytes: a 1000-byte file that ends in 37 unfinished bytes is
    // truncated to 963, the end of its last whole line.
    size -= static_cast<off_t>(read->unfinished.size());
    if (::ftruncate(file_.Get(), size) != 0 || ::fsync(file_.Get()) != 0) {
      return std::unexpected(common::SystemError("truncate", path, errno));
    }
    spdlog::warn("audit trail: {} ended in {} bytes of an unfinished line; moved to {}", path,
                 read->unfinished.size(), kept);
  }

  Head head;
  // When this file has no lines, the loop below walks TrailFiles from its end, skipping the
  // current file, until it finds a file that has a line. previous owns that file's lines, which
  // keeps last valid.
  const TrailLine* last = read->lines.empty() ? nullptr : &read->lines.back();
  FileLines previous;
  if (last == nullptr) {
    // A new file continues the chain of the newest rotated one.
    auto files = TrailFiles(path);
    if (!files) return std::unexpected(files.error());
    for (auto file = files->rbegin(); file != files->rend() && last == nullptr; ++file) {
      if (*file == path) continue;
      auto rotated = ReadTrailFile(*file);
      if (!rotated) return std::unexpected(rotated.error());
      previous = std::move(*rotated);
      if (!previous.lines.empty()) last = &previous.lines.back();
    }
  }
  // With no line anywhere, the chain starts from kNoPrevious, which Close also uses to recognise a
  // trail with nothing written.
  if (last == nullptr) {
    head.digest = kNoPrevious;
  } else {
    auto seq = last->Seq();
    if (!seq) {
      return common::Fail("the last line of " + path +
                          " is not a record or a checkpoint of the trail");
    }
    auto digest = LineDigest(last->text);
    if (!digest) return std::unexpected(digest.error());
    head.seq = *seq;
    head.digest = std::move(*digest);
    head.checkpointed = last->IsCheckpoint();
    head.closed = head.checkpointed && last->value.value("why", "") == kClosingCheckpoint;
    // first_seq is looked up only in the current file. A fresh file after a rotation therefore
    // keeps 0 until its first record, which stops Append from rotating an empty file.
    for (const auto& line : read->lines) {
      if (line.IsRecord() && line.Seq()) {
        head.first_seq = *line.Seq();
        break;
      }
    }
  }
  head_ = std::move(head);
  // The inode and size are stored only once the head is known; until then file_size_ stays -1.
  file_inode_ = status.st_ino;
  file_size_ = size;
  return {};
}

common::Result<std::string> AuditTrail::checkpointLine(const std::string& why, Head& head) {
  const std::string time = UtcMillisecondsNow();
  // The signature covers the seq, the digest of the previous line and the time, the same three
  // values the checker rebuilds from the line's after_seq, prev and time.
  auto signature = key_->Sign(CheckpointMessage(head.seq, head.digest, time));
  if (!signature) return std::unexpected(signature.error());
  const nlohmann::ordered_json line = {{"event", kCheckpointEvent},
                                       {"time", time},
                                       {"instance", instanceValue(instance_)},
                                       {"after_seq", head.seq},
                                       {"why", why},
                                       {"key", key_id_},
                                       {"signature", common::Base64Encode(*signature)},
                                       {"prev", head.digest}};
  std::string text = common::MarshalJson(line);
  auto digest = LineDigest(text);
  if (!digest) return std::unexpected(digest.error());
  // The checkpoint is itself a link in the chain: the next line's prev is this line's digest.
  // head.seq does not change, because a checkpoint takes no seq of its own.
  head.digest = std::move(*digest);
  head.checkpointed = true;
  head.closed = why == kClosingCheckpoint;
  return text + "\n";
}

common::Status AuditTrail::appendText(const std::string& text) {
  int error = common::WriteAll(file_.Get(), text);
  // fdatasync makes the bytes durable before success is reported, so any seq returned to a caller
  // is already on disk.
  if (error == 0 && ::fdatasync(file_.Get()) != 0) error = errno;
  if (error != 0) {
    // Nothing of a line that is not on disk whole stays behind it.
    if (::ftruncate(file_.Get(), file_size_) != 0) {
      spdlog::error("audit trail: truncate {} error({})", settings_.file,
                    common::SystemError("truncate", settings_.file, errno).text);
    }
    // -1 makes the next refresh read the file again, whether or not the truncate worked.
    file_size_ = -1;
    return std::unexpected(common::SystemError("write", settings_.file, error));
  }
  file_size_ += static_cast<off_t>(text.size());
  return {};
}

common::Status AuditTrail::closeWithCheckpoint(const std::string& why) {
  // Works on a copy, so head_ changes only once the checkpoint is on disk.
  Head head = head_;
  auto line = checkpointLine(why, head);
  if (!line) return std::unexpected(line.error());
  if (auto appended = appendText(*line); !appended) return appended;
  head_ = std::move(head);
  return {};
}

common::Status AuditTrail::rotate() {
  // A rotated file always ends with a checkpoint, so its records are covered by a signature before
  // its name is fixed.
  if (!head_.checkpointed) {
    if (auto closed = closeWithCheckpoint("rotation"); !closed) return closed;
  }
  // The name carries the file's first and last seq, for example records 101 to 250, and the
  // checker compares them with the contents.
  const std::string target = RotatedPath(settings_.file, head_.first_seq, head_.seq);
  // An existing file is refused rather than overwritten, so no part of the trail is lost.
  if (common::IsFileExists(target)) return common::Fail("rotate: " + target + " exists already");
  if (::rename(settings_.file.c_str(), target.c_str()) != 0) {
    return std::unexpected(common::SystemError("rename", settings_.file, errno));
  }
  if (auto synced = syncFolderOf(target); !synced) return synced;
  spdlog::info("audit trail: {} rotated to {}", settings_.file, target);
  // Closing the descriptor makes refresh create a new empty file at the path. Its head then comes
  // from the file just rotated, so the chain carries on across files.
  file_.Reset();
  return refresh();
}

std::string AuditTrail::recordLine(const nlohmann::ordered_json& fields) const {
  nlohmann::ordered_json line = {{"seq", head_.seq + 1},
                                 {"time", UtcMillisecondsNow()},
                                 {"instance", instanceValue(instance_)}};
  for (const auto& [key, value] : fields.items()) line[key] = value;
  // prev is assigned after the fields, so a field with that name cannot replace the chain link.
  line["prev"] = head_.digest;
  return common::MarshalJson(line);
}

common::Result<int64_t> AuditTrail::Append(const nlohmann::ordered_json& fields) {
  if (!IsOn()) return 0;
  common::MutexLock lock(mutex_);
  if (closed_) return common::Fail("the audit trail is closed");
  ExclusiveFileLock file_lock(append_lock_.Get());
  if (file_lock.Error() != 0) {
    return std::unexpected(
        common::SystemError("lock", AppendLockPathFor(settings_.file), file_lock.Error()));
  }
  if (auto refreshed = refresh(); !refreshed) return std::unexpected(refreshed.error());

  std::string line = recordLine(fields);
  // Rotation needs a record in the current file (first_seq > 0), so a single oversized line is
  // written rather than rotated away forever. With max_size 1000, a 950-byte file and a 60-byte
  // line, 950 + 60 + 1 for the newline = 1011 exceeds the limit.
  if (head_.first_seq > 0 &&
      file_size_ + static_cast<off_t>(line.size()) + 1 > settings_.max_size) {
    if (auto rotated = rotate(); !rotated) return std::unexpected(rotated.error());
    // The line is built again because the rotation may have added a checkpoint, which changes the
    // digest this record must name as prev.
    line = recordLine(fields);
  }
  Head head = head_;
  auto digest = LineDigest(line);
  if (!digest) return std::unexpected(digest.error());
  head.seq += 1;
  head.digest = std::move(*digest);
  head.checkpointed = false;
  head.closed = false;
  // The first record after a rotation sets first_seq for the new file.
  if (head.first_seq == 0) head.first_seq = head.seq;
  std::string text = line + "\n";
  // With anchor_every 100, the records with seq 100, 200 and so on are each followed by a count
  // checkpoint in the same write; a value of 0 or less turns these off.
  if (settings_.anchor_every > 0 && head.seq % settings_.anchor_every == 0) {
    auto checkpoint = checkpointLine("count", head);
    if (!checkpoint) return std::unexpected(checkpoint.error());
    text += *checkpoint;
  }
  // The record and its checkpoint go out in one write, and a failure truncates both, leaving head_
  // and the file as they were.
  if (auto appended = appendText(text); !appended) return std::unexpected(appended.error());
  head_ = std::move(head);
  return head_.seq;
}

common::Status AuditTrail::Close() {
  if (!IsOn()) return {};
  common::MutexLock lock(mutex_);
  if (closed_) return {};
  // Set before the lock is tried, so appends fail after Close even when this call itself fails.
  closed_ = true;
  ExclusiveFileLock file_lock(append_lock_.Get());
  if (file_lock.Error() != 0) {
    return std::unexpected(
        common::SystemError("lock", AppendLockPathFor(settings_.file), file_lock.Error()));
  }
  // Another writer may have appended or closed since this one last looked, so the head is read
  // again.
  if (auto refreshed = refresh(); !refreshed) return refreshed;
  if (head_.closed || head_.digest == kNoPrevious) return {};
  return closeWithCheckpoint(kClosingCheckpoint);
}

}  // namespace qv::audit
