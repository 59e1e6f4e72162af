/*
 * Checks an audit trail offline: it reads the current file and its rotated files, in TrailFiles'
 * order, as one chain. It checks that each line's prev is the digest of the line before, that
 * record seqs rise by one, and that each checkpoint names the last seq and verifies under one of
 * the given keys. Problems and notes are collected instead of failing, so one run reports every
 * break; only an unreadable file or a digest error stops it. IsBeingWritten, which probes the
 * writer's shared open lock, decides whether an unfinished last line and an uncovered tail count
 * as problems or as notes.
 */
#include "audit/trail_check.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>

#include "audit/trail_files.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/paths.h"
#include "common/unique_fd.h"

namespace qv::audit {

namespace {

// "record 12 (line 12 of audit/seals.jsonl)" or "the checkpoint after seq 100 (line 101 of ...)".
std::string nameOf(const TrailLine& line, const std::string& file, size_t index) {
  const std::string where = fmt::format("line {} of {}", index + 1, file);
  auto seq = line.Seq();
  if (line.IsCheckpoint()) {
    return seq ? fmt::format("the checkpoint after seq {} ({})", *seq, where)
               : "a checkpoint (" + where + ")";
  }
  return seq ? fmt::format("record {} ({})", *seq, where) : where;
}

// Checks one checkpoint's signature against the keys by their identifiers.
std::string checkpointProblem(const TrailLine& line, int64_t after_seq,
                              const std::map<std::string, const crypto::Sm2Key*>& keys) {
  const auto& value = line.value;
  const std::string key_id = value.value("key", "");
  const std::string time = value.value("time", "");
  const std::string prev = value.value("prev", "");
  auto key = keys.find(key_id);
  // A checkpoint signed by a key that was not passed in is reported, never skipped.
  if (key == keys.end())
    return "is signed by key " + key_id + ", which is not one of the keys given";
  auto signature = common::Base64Decode(value.value("signature", ""));
  // A signature that is not valid Base64 is reported the same way as one that fails to verify. The
  // message is rebuilt from the line's own after_seq, prev and time, so a change to any of them
  // breaks the signature.
  if (!signature || !key->second->Verify(CheckpointMessage(after_seq, prev, time), *signature)) {
    return "does not verify: its signature is not the key's over what it says";
  }
  return "";
}

}  // namespace

common::Result<TrailCheck> CheckTrail(const std::string& path,
                                      const std::vector<crypto::Sm2Key>& keys) {
  TrailCheck check;
  auto files = TrailFiles(path);
  if (!files) return std::unexpected(files.error());
  check.files = *files;
  check.being_written = IsBeingWritten(path);

  std::map<std::string, const crypto::Sm2Key*> keys_by_id;
  for (const auto& key : keys) {
    auto pem = key.PublicPem();
    auto id = pem ? KeyId(*pem) : common::Result<std::string>(std::unexpected(pem.error()));
    // A key whose public PEM or id cannot be made is left out without a message; its checkpoints
    // then report an unknown key.
    if (id) keys_by_id[*id] = &key;
  }

  // The digest chain runs across files, so the first line of each file must name the last line of
  // the file before it.
  std::string previous_digest = kNoPrevious;
  std::string previous_name = "the start of the trail";
  const TrailLine* last_line = nullptr;
  FileLines last_file;
  for (const auto& file : check.files) {
    auto read = ReadTrailFile(file);
    if (!read) return std::unexpected(read.error());
    int64_t first_in_file = 0, last_in_file = 0;
    for (size_t index = 0; index < read->lines.size(); ++index) {
      const TrailLine& line = read->lines[index];
      const std::string name = nameOf(line, file, index);
      auto digest = LineDigest(line.text);
      if (!digest) return std::unexpected(digest.error());
      auto seq = line.Seq();
      // The conditions are tested in order and only the first one that fails is reported, so each
      // bad line gives at most one problem.
      if (!line.IsRecord() && !line.IsCheckpoint()) {
        check.problems.push_back(name + " is not a record or a checkpoint of the trail");
      } else if (line.value.value("prev", "") != previous_digest) {
        check.problems.push_back(name + " does not follow " + previous_name +
                                 ": one of them was changed, or lines were removed or reordered "
                                 "between them");
      } else if (!seq) {
        check.problems.push_back(name + " has no seq");
      } else if (line.IsRecord() && *seq != check.last_seq + 1) {
        check.problems.push_back(
            fmt::format("{}: a gap in seq, {} follows {}", name, *seq, check.last_seq));
      } else if (line.IsCheckpoint() && *seq != check.last_seq) {
        check.problems.push_back(
            fmt::format("{} names seq {}, but follows seq {}", name, *seq, check.last_seq));
      } else if (line.IsCheckpoint()) {
        if (auto problem = checkpointProblem(line, *seq, keys_by_id); !problem.empty()) {
          check.problems.push_back(name + " " + problem);
        } else {
          // Only a checkpoint that verifies counts as covering the trail up to its seq.
          check.last_checkpointed_seq = *seq;
        }
      }
      // The counts and last_seq follow each line even when it has a problem, so a single gap is
      // reported once instead of at every later record.
      if (line.IsRecord() && seq) {
        check.records += 1;
        check.last_seq = *seq;
        if (first_in_file == 0) first_in_file = *seq;
        last_in_file = *seq;
      } else if (line.IsCheckpoint()) {
        check.checkpoints += 1;
      }
      // previous_digest takes the line's actual digest whether or not it had a problem, so the
      // chain check starts again from here.
      previous_digest = std::move(*digest);
      previous_name = name;
    }
    if (!read->unfinished.empty()) {
      // A writer may be in the middle of a line of the current file.
      auto& list = check.being_written && file == path ? check.notes : check.problems;
      list.push_back(
          fmt::format("{} ends in {} bytes of an unfinished line", file, read->unfinished.size()));
    }
    if (file != path) {
      auto range = RotatedRange(file);
      // A name that RotatedRange cannot parse is not compared. A file with no records compares as
      // 0 to 0.
      if (range && (range->first != first_in_file || range->second != last_in_file)) {
        check.problems.push_back(fmt::format("{} holds records {} to {}, not what its name says",
                                             file, first_in_file, last_in_file));
      }
    }
    if (!read->lines.empty()) {
      // Moving the vector leaves its elements where they are, so last_line stays valid inside
      // last_file.
      last_file = std::move(*read);
      last_line = &last_file.lines.back();
    }
  }

  if (last_line == nullptr) {
    check.notes.push_back("the trail holds no record yet");
    return check;
  }
  // Closed requires the last line to be a closing checkpoint that also verified and covers the
  // last record.
  const bool closed = last_line->IsCheckpoint() &&
                      last_line->value.value("why", "") == kClosingCheckpoint &&
                      check.last_checkpointed_seq == check.last_seq;
  if (check.being_written) {
    if (check.last_checkpointed_seq < check.last_seq) {
      check.notes.push_back(fmt::format(
          "records after seq {} are not covered by a checkpoint yet: the trail is being written",
          check.last_checkpointed_seq));
    }
  } else if (!closed) {
    check.problems.push_back(fmt::format(
        "the trail ends at seq {} without a closing checkpoint (the last verified one covers seq "
        "{}): records may have been cut from its end, or its writer stopped without closing it",
        check.last_seq, check.last_checkpointed_seq));
  }
  return check;
}

common::Result<std::vector<crypto::Sm2Key>> LoadCheckKeys(const std::vector<std::string>& paths) {
  std::vector<crypto::Sm2Key> keys;
  for (const auto& path : paths) {
    auto pem = common::ReadAll(path);
    if (!pem) return std::unexpected(pem.error());
    // A file that contains "PRIVATE KEY" is read as a private key; KeyId of its public half gives
    // the same id the writer puts on its checkpoints.
    auto key = pem->find("PRIVATE KEY") != std::string::npos ? crypto::Sm2Key::FromPrivatePem(*pem)
                                                             : crypto::Sm2Key::FromPublicPem(*pem);
    if (!key) return common::Fail(path + ": " + key.error().text);
    keys.push_back(std::move(*key));
  }
  return keys;
}

bool IsBeingWritten(const std::string& path) {
  // The file is opened without O_CREAT, so a checker never creates the lock file; when it is
  // missing, the answer is false.
  common::UniqueFd fd(::open(OpenLockPathFor(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  // Getting the exclusive lock means no writer holds it shared, and it is released at once so that
  // a writer starting now is not blocked.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd.Get(), LOCK_UN);
    return false;
  }
  // Only EWOULDBLOCK, a lock held by someone else, counts as being written; any other flock error
  // answers false.
  return errno == EWOULDBLOCK;
}

}  // namespace qv::audit
