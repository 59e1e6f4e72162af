#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace qv::audit {

// The audit trail is a file of JSON lines. A record (it has a "seq") says what happened; a
// checkpoint ("event": "checkpoint") signs the chain's head. Every line names the SM3 of the line
// before it in "prev", across rotated files; the first line of all names kNoPrevious.

inline constexpr char kNoPrevious[] =
    "0000000000000000000000000000000000000000000000000000000000000000";
inline constexpr char kCheckpointEvent[] = "checkpoint";
// The "why" of the checkpoint a writer closes the trail with; a trail that no writer holds open
// ends in one.
inline constexpr char kClosingCheckpoint[] = "shutdown";

// The SM3 of one line, without its newline, in lower-case hexadecimal.
common::Result<std::string> LineDigest(std::string_view line);

// The bytes a checkpoint's signature covers: the seq of the last record before it, the digest of
// the line before it and its time.
std::string CheckpointMessage(int64_t after_seq, std::string_view prev, std::string_view time);

// The identifier of a checkpoint key: the SM3 of its public key's PEM text, hexadecimal.
common::Result<std::string> KeyId(std::string_view public_pem);

// The name a full file takes when it rotates: "<stem>-<first seq>-<last seq><extension>" beside
// `path` ("audit/seals.jsonl" -> "audit/seals-1-5000.jsonl").
std::string RotatedPath(const std::string& path, int64_t first, int64_t last);

// The first and last seq that the name of rotated file `path` says it holds.
std::optional<std::pair<int64_t, int64_t>> RotatedRange(const std::string& path);

// The files of the trail whose current file is `path`, oldest first: the rotated files, in the
// order of their first seq, then `path` when it exists.
common::Result<std::vector<std::string>> TrailFiles(const std::string& path);

// Where the instance's checkpoint key lies: audit-key.pem beside the trail.
std::string KeyPathFor(const std::string& trail_path);
// The lock a writer holds while it appends, and the one every running writer holds shared.
std::string AppendLockPathFor(const std::string& trail_path);
std::string OpenLockPathFor(const std::string& trail_path);

// The current moment in UTC with milliseconds: "2026-12-17T03:11:45.123Z".
std::string UtcMillisecondsNow();

// One line of a trail file as read.
struct TrailLine {
  std::string text;              // without the newline
  nlohmann::ordered_json value;  // discarded when the text is not a JSON object
  bool IsRecord() const { return value.is_object() && value.contains("seq"); }
  bool IsCheckpoint() const {
    return value.is_object() && value.value("event", "") == kCheckpointEvent;
  }
  // The record's seq, or the checkpoint's after_seq; nothing when absent or not a number.
  std::optional<int64_t> Seq() const;
};

// The complete lines of a file, and the bytes after its last newline (a line cut short).
struct FileLines {
  std::vector<TrailLine> lines;
  std::string unfinished;
};
common::Result<FileLines> ReadTrailFile(const std::string& path);

// The newest `limit` records of the trail (0: all) that `keep` accepts (none: every record),
// oldest first; checkpoints are left out. Files older than what is needed are not read.
using RecordFilter = std::function<bool(const nlohmann::ordered_json& record)>;
common::Result<std::vector<nlohmann::ordered_json>> ReadRecords(const std::string& path,
                                                                const RecordFilter& keep = {},
                                                                size_t limit = 0);

}  // namespace qv::audit
