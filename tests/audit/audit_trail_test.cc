/*
 * Exercises the audit trail end to end. Records are appended as JSON lines numbered by "seq" and
 * linked by "prev", checkpoints are written every anchor_every records, at rotation and at close,
 * and CheckTrail verifies all the files against the key kept beside the trail. The cases cover
 * rotation, reopening, each kind of tampering, a writer killed mid-run, a failed append, two
 * writers on one file and a trail that is off. Each test builds its trail in a fresh temporary
 * folder through the fixture, and a log capture lets tests look for what the trail reported.
 */
#include "audit/audit_trail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "audit/trail_check.h"
#include "audit/trail_files.h"
#include "common/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qv::audit {
namespace {

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void writeLines(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::trunc);
  for (const auto& line : lines) out << line << '\n';
}

class AuditTrailTest : public ::testing::Test {
 protected:
  std::string trailPath() const { return dir_.File("audit/seals.jsonl"); }

  // Opens the trail with instance port "8099" and host "host-a". The defaults of 3 records between
  // checkpoints and a 64 MiB size limit keep rotation out of most tests. A failed open is reported
  // and gives null.
  std::unique_ptr<AuditTrail> open(int64_t anchor_every = 3, int64_t max_size = 64 << 20) {
    auto trail = AuditTrail::Open({trailPath(), anchor_every, max_size}, {"8099", "host-a"});
    EXPECT_TRUE(trail.has_value()) << trail.error().text;
    return trail ? std::move(*trail) : nullptr;
  }

  // `count` records, each with its number in "n".
  void appendRecords(AuditTrail& trail, int count) {
    for (int i = 0; i < count; ++i) {
      auto seq = trail.Append({{"event", "signing"}, {"n", i}});
      ASSERT_TRUE(seq.has_value()) << seq.error().text;
    }
  }

  // Loads the public key found beside the trail and checks the trail with it. value() makes a load
  // or read error end the test rather than show up as a problem.
  TrailCheck check() {
    auto keys = LoadCheckKeys({KeyPathFor(trailPath())}).value();
    return CheckTrail(trailPath(), keys).value();
  }

  testing::LogCapture log_;
  testing::TempDir dir_;
};

TEST_F(AuditTrailTest, RecordsChainAcrossRotationsAndCheckpointsVerify) {
  {
    // A 900-byte limit forces several rotations within ten records.
    auto trail = open(/*anchor_every=*/3, /*max_size=*/900);
    appendRecords(*trail, 10);
    ASSERT_TRUE(trail->Close().has_value());
  }
  const TrailCheck checked = check();
  EXPECT_TRUE(checked.problems.empty()) << checked.problems.front();
  EXPECT_EQ(checked.records, 10);
  EXPECT_EQ(checked.last_seq, 10);
  EXPECT_EQ(checked.last_checkpointed_seq, 10);
  EXPECT_GT(checked.files.size(), 2u);
  EXPECT_FALSE(checked.being_written);

  // The first line of all names no line before it; each rotated file ends in a checkpoint, made
  // for the rotation unless one had just been made.
  const auto first = nlohmann::json::parse(linesOf(checked.files.front()).front());
  EXPECT_EQ(first["seq"], 1);
  EXPECT_EQ(first["prev"], kNoPrevious);
  EXPECT_EQ(first["instance"]["port"], "8099");
  EXPECT_EQ(first["n"], 0);
  for (size_t i = 0; i + 1 < checked.files.size(); ++i) {
    EXPECT_EQ(nlohmann::json::parse(linesOf(checked.files[i]).back())["event"], "checkpoint")
        << checked.files[i];
  }
  // ReadRecords yields only records, not checkpoints, across all files in order. With a count of 2
  // it returns the last two, starting at seq 9.
  auto records = ReadRecords(trailPath()).value();
  ASSERT_EQ(records.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(records[i]["seq"], i + 1);
  EXPECT_EQ(ReadRecords(trailPath(), {}, 2).value().front()["seq"], 9);

  // Files and keys are the service user's alone.
  struct stat status {};
  // The folder must be open to its owner only, and the trail and key files readable and writable
  // by the owner only.
  ASSERT_EQ(::stat(dir_.File("audit").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(trailPath().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(KeyPathFor(trailPath()).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(AuditTrailTest, TheChainGoesOnAfterAReopen) {
  {
    auto trail = open();
    appendRecords(*trail, 4);
    ASSERT_TRUE(trail->Close().has_value());
  }
  {
    auto trail = open();
    // The reopened trail continues the numbering rather than starting again at 1.
    EXPECT_EQ(trail->Append({{"event", "signing"}}).value(), 5);
    ASSERT_TRUE(trail->Close().has_value());
  }
  const TrailCheck checked = check();
  EXPECT_TRUE(checked.problems.empty()) << checked.problems.front();
  EXPECT_EQ(checked.records, 5);
}

// Every change to a closed trail shows, naming where.
TEST_F(AuditTrailTest, EveryTamperingIsFound) {
  const struct {
    const char* name;
    std::function<void(std::vector<std::string>&)> tamper;
    const char* found;  // in the first problem
  } kCases[] = {
      {"one byte edited in the middle",
       [](auto& lines) {
         const size_t at = lines[4].find("\"n\":3");
         lines[4][at + 4] = '7';
       },
       "record 5 (line 6"},
      // Lines: records 1 2 3, checkpoint, records 4 5 6, checkpoint, records 7 8, closing one.
      {"a record removed", [](auto& lines) { lines.erase(lines.begin() + 4); }, "record 5 (line 5"},
      {"two records swapped", [](auto& lines) { std::swap(lines[5], lines[6]); },
       "record 6 (line 6"},
      {"the tail cut after the last checkpoint",
       [](auto& lines) { lines.resize(lines.size() - 2); }, "without a closing checkpoint"},
      {"the tail cut at a periodic checkpoint",
       [](auto& lines) {
         while (lines.back().find("\"why\":\"count\"") == std::string::npos) lines.pop_back();
       },
       "without a closing checkpoint"},
      {"a forged checkpoint",
       [](auto& lines) {
         // The fourth line is the checkpoint after record 3. Adding 20 lands seven characters into
         // its signature value, and that character is flipped between A and B, so the text changes
         // but keeps its length.
         std::string& checkpoint = lines[3];
         const size_t at = checkpoint.find("\"signature\":\"") + 20;
         checkpoint[at] = checkpoint[at] == 'A' ? 'B' : 'A';
       },
       "the checkpoint after seq 3 (line 4"},
      {"a line that is not a record", [](auto& lines) { lines[2] = "{\"hello\":1}"; }, "line 3"},
  };
  // Each case starts from a freshly written trail of 8 records that first checks clean, so any
  // problem found comes from that case's tampering alone.
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    std::filesystem::remove_all(dir_.File("audit"));
    {
      auto trail = open(/*anchor_every=*/3);
      appendRecords(*trail, 8);
      ASSERT_TRUE(trail->Close().has_value());
    }
    ASSERT_TRUE(check().problems.empty());
    auto lines = linesOf(trailPath());
    test.tamper(lines);
    writeLines(trailPath(), lines);
    const TrailCheck checked = check();
    ASSERT_FALSE(checked.problems.empty());
    EXPECT_NE(checked.problems.front().find(test.found), std::string::npos)
        << checked.problems.front();
  }
}

TEST_F(AuditTrailTest, ACheckpointOfAnotherKeyDoesNotVerify) {
  {
    auto trail = open();
    appendRecords(*trail, 2);
    ASSERT_TRUE(trail->Close().has_value());
  }
  auto other = crypto::Sm2Key::Generate().value();
  const std::string other_key = dir_.Write("other.pem", other.PublicPem().value());
  const TrailCheck checked = CheckTrail(trailPath(), LoadCheckKeys({other_key}).value()).value();
  ASSERT_FALSE(checked.problems.empty());
  EXPECT_NE(checked.problems.front().find("not one of the keys given"), std::string::npos);
}

// A writer killed mid-run leaves records after its last checkpoint, perhaps a line cut short:
// the next start keeps the cut bytes aside and closes what is there, and the trail holds again.
TEST_F(AuditTrailTest, AKilledWriterIsClosedByTheNextStart) {
  {
    // With 100 records between checkpoints, none is written for the three records, and dropping
    // the trail without Close leaves no closing checkpoint.
    auto trail = open(/*anchor_every=*/100);
    appendRecords(*trail, 3);
    // No Close: killed.
  }
  {
    // Appends an unfinished line, as a write cut short would leave.
    std::ofstream out(trailPath(), std::ios::app);
    out << "{\"seq\":4,\"time\":\"2026";
  }
  // With the writer gone, the trail is not reported as being written, and the check fails for the
  // missing close.
  EXPECT_FALSE(IsBeingWritten(trailPath()));
  EXPECT_FALSE(check().problems.empty());
  {
    auto trail = open(/*anchor_every=*/100);
    EXPECT_TRUE(IsBeingWritten(trailPath()));
    // The cut line took no number, so the next record is 4.
    EXPECT_EQ(trail->Append({{"event", "signing"}}).value(), 4);
    const TrailCheck live = check();
    EXPECT_TRUE(live.problems.empty()) << live.problems.front();
    EXPECT_TRUE(live.being_written);
    ASSERT_TRUE(trail->Close().has_value());
  }
  const TrailCheck checked = check();
  EXPECT_TRUE(checked.problems.empty()) << checked.problems.front();
  EXPECT_EQ(checked.records, 4);
  EXPECT_TRUE(log_.Contains("without a closing checkpoint"));
  EXPECT_TRUE(log_.Contains("unfinished line"));
  // The cut bytes are kept in a file beside the trail whose name starts with
  // "seals.jsonl.partial-".
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.File("audit"))) {
    kept = kept || entry.path().filename().string().starts_with("seals.jsonl.partial-");
  }
  EXPECT_TRUE(kept);
}

// A record that cannot be written leaves the trail as it was.
TEST_F(AuditTrailTest, AFailedAppendLeavesTheTrailAsItWas) {
  auto trail = open();
  appendRecords(*trail, 2);
  const auto before = common::ReadAll(trailPath()).value();
  // The file replaced by a folder: nothing can be appended to it.
  std::filesystem::rename(trailPath(), dir_.File("kept.jsonl"));
  std::filesystem::create_directory(trailPath());
  auto failed = trail->Append({{"event", "signing"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().text.find("seals.jsonl"), std::string::npos) << failed.error().text;
  std::filesystem::remove(trailPath());
  // After the file is restored its bytes are unchanged. The failed append used no number, so the
  // next one gets 3.
  std::filesystem::rename(dir_.File("kept.jsonl"), trailPath());
  EXPECT_EQ(common::ReadAll(trailPath()).value(), before);
  EXPECT_EQ(trail->Append({{"event", "signing"}}).value(), 3);
}

// Appends from many tasks, through two writers of one trail (as two instances would), make one
// chain without a gap.
TEST_F(AuditTrailTest, ConcurrentAppendsMakeOneChain) {
  // Two writers of one file, each with its own state, stand for two instances.
  auto first = open(/*anchor_every=*/7);
  auto second = open(/*anchor_every=*/7);
  {
    std::vector<std::jthread> tasks;
    for (int t = 0; t < 4; ++t) {
      // Even tasks write through the first writer and odd ones through the second, 25 records
      // each. The jthreads join at the end of the block, before either writer is closed.
      tasks.emplace_back([&, t] {
        AuditTrail& trail = t % 2 == 0 ? *first : *second;
        for (int i = 0; i < 25; ++i) EXPECT_TRUE(trail.Append({{"task", t}, {"i", i}}));
      });
    }
  }
  ASSERT_TRUE(first->Close().has_value());
  ASSERT_TRUE(second->Close().has_value());
  const TrailCheck checked = check();
  EXPECT_TRUE(checked.problems.empty()) << checked.problems.front();
  EXPECT_EQ(checked.records, 100);
}

TEST_F(AuditTrailTest, AnOffTrailRecordsNothing) {
  // An off trail accepts appends, returns seq 0 and creates no folder.
  auto trail = AuditTrail::Off();
  EXPECT_FALSE(trail->IsOn());
  EXPECT_EQ(trail->Append({{"event", "signing"}}).value(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("audit")));
}

}  // namespace
}  // namespace qv::audit
