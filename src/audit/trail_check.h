#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/crypto/sm2.h"
#include "common/error.h"

namespace qv::audit {

// What a check of a whole trail found.
struct TrailCheck {
  std::vector<std::string> files;  // oldest first
  int64_t records = 0;
  int64_t checkpoints = 0;
  int64_t last_seq = 0;
  int64_t last_checkpointed_seq = 0;  // the seq the last verified checkpoint covers
  bool being_written = false;         // a writer holds the trail open
  std::vector<std::string> problems;  // in the order found; empty when the trail holds
  std::vector<std::string> notes;
};

// Checks the trail whose current file is `path`: every line is a record or a checkpoint, names
// the digest of the line before it (across the rotated files, the first of all names zeros),
// records count 1, 2, 3, ... without a gap, a rotated file holds the records its name says, every
// checkpoint follows the record it names and is signed by one of `keys`, and a trail that no
// writer holds open ends in a closing checkpoint (records after it may have been cut otherwise).
// Fails only when a file cannot be read.
common::Result<TrailCheck> CheckTrail(const std::string& path,
                                      const std::vector<crypto::Sm2Key>& keys);

// The keys of the PEM files `paths`: private keys (the instance's audit-key.pem) or public ones.
common::Result<std::vector<crypto::Sm2Key>> LoadCheckKeys(const std::vector<std::string>& paths);

// Whether a running writer holds the trail of `path` open.
bool IsBeingWritten(const std::string& path);

}  // namespace qv::audit
