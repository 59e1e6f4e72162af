#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "audit/trail_settings.h"
#include "common/crypto/sm2.h"
#include "common/error.h"
#include "common/mutex.h"
#include "common/unique_fd.h"

namespace qv::audit {

// Who writes the records: "instance" in every line.
struct InstanceName {
  std::string port;
  std::string host;
};

// The writer of an audit trail (see trail_files.h for its lines). A record is appended with one
// write of its whole line and flushed to disk before Append returns; every `anchor_every` records,
// at a rotation and at Close, a checkpoint signed with the instance's SM2 key (audit-key.pem beside
// the file, made on first use, mode 0600) follows. The file rotates to
// "<stem>-<first>-<last>.jsonl" when the next line would take it past `max_size`; nothing is ever
// deleted.
//
// Thread-safe: appends are serialised by `mutex_`, and with other processes that write the same
// trail by an exclusive lock on "<file>.lock"; each running writer holds "<file>.open" shared, so
// a checker can tell a trail being written from one that was left.
class AuditTrail {
 public:
  // A trail that records nothing.
  static std::unique_ptr<AuditTrail> Off();
  // Opens the trail of `settings.file`, a path as it is (creating its folder, mode 0700, and the
  // file, mode 0600). A trail left without its closing checkpoint (a process that was killed) gets
  // one now; bytes after the last complete line (a line cut short by a crash) are moved to
  // "<file>.partial-<time>". Fails when the folder, the key or the trail cannot be read or made,
  // or its last line is not one the trail writes.
  static common::Result<std::unique_ptr<AuditTrail>> Open(const TrailSettings& settings,
                                                          const InstanceName& instance);
  AuditTrail(const AuditTrail&) = delete;
  AuditTrail& operator=(const AuditTrail&) = delete;
  ~AuditTrail();

  bool IsOn() const { return !settings_.file.empty(); }
  const std::string& Path() const { return settings_.file; }

  // Appends a record of `fields` (an object; "seq", "time", "instance" and "prev" are set here),
  // on disk when this returns. Answers its seq, or 0 for a trail that is off. Fails with the
  // reason the record could not be kept; the trail is then as it was.
  common::Result<int64_t> Append(const nlohmann::ordered_json& fields);

  // Writes the closing checkpoint (unless the trail is empty or closed already); appends fail
  // afterwards.
  common::Status Close();

 private:
  // The end of the chain: the last record's seq and the digest of the last line.
  struct Head {
    int64_t seq = 0;
    std::string digest;
    bool checkpointed = true;  // the last line is a checkpoint (or there is none)
    bool closed = false;       // the last line is a closing checkpoint
    int64_t first_seq = 0;     // the first record of the current file; 0 for none
  };
  AuditTrail(TrailSettings settings, InstanceName instance)
      : settings_(std::move(settings)), instance_(std::move(instance)) {}
  common::Status openFiles();
  // The current file open for appending, and the head it ends with (read again when another
  // writer changed it since this one wrote last).
  common::Status refresh() QV_REQUIRES(mutex_);
  // The line of a checkpoint after the head, and the head that follows it.
  common::Result<std::string> checkpointLine(const std::string& why, Head& head)
      QV_REQUIRES(mutex_);
  // Writes `text` (whole lines) at the file's end in one write and flushes it; on failure the file
  // is cut back to what it was.
  common::Status appendText(const std::string& text) QV_REQUIRES(mutex_);
  common::Status rotate() QV_REQUIRES(mutex_);
  // The line of a record of `fields` after the head.
  std::string recordLine(const nlohmann::ordered_json& fields) const QV_REQUIRES(mutex_);
  common::Status closeWithCheckpoint(const std::string& why) QV_REQUIRES(mutex_);

  const TrailSettings settings_;
  const InstanceName instance_;
  std::optional<crypto::Sm2Key> key_;  // set by Open
  std::string key_id_;
  common::UniqueFd open_lock_;    // "<file>.open", held shared while this writer lives
  common::UniqueFd append_lock_;  // "<file>.lock", taken exclusively for each append

  mutable common::Mutex mutex_;
  common::UniqueFd file_ QV_GUARDED_BY(mutex_);
  ino_t file_inode_ QV_GUARDED_BY(mutex_) = 0;
  off_t file_size_ QV_GUARDED_BY(mutex_) = -1;  // as this writer left it; -1: read it again
  Head head_ QV_GUARDED_BY(mutex_);
  bool closed_ QV_GUARDED_BY(mutex_) = false;
};

}  // namespace qv::audit
