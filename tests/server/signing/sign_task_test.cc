/*
 * Tests SignTask, which runs a signing in the background. Each run builds a task from the config,
 * an OesInvoker over ScriptedOperations and an audit trail, starts it on a shared FileOp, polls
 * IsRunning and reads the final SignStatus. Outcomes map to a progress of 100, -1 or -2 together
 * with a reason and a logged line, and failed runs must leave the package without a signature. The
 * audit tests break the trail file and expect the signing to be undone; a threaded test reads the
 * progress while the run writes it.
 */
#include "server/signing/sign_task.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "audit/audit_trail.h"
#include "audit/trail_files.h"
#include "common/crypto/sm2.h"
#include "scripted_operations.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace qv::signing {
namespace {

class SignTaskTest : public ::testing::Test {
 protected:
  SignTaskTest() {
    // Registers provider "p", the provider that every run in this file asks for.
    config_.oes.subprocess.providers = {{"p", "P"}};
    table_ = oes::InvocationTable::LoadOESProviders(config_);
    std::vector<testing::ZipEntry> entries;
    for (auto& entry : testing::ReadZip(testing::CopyFixture("one-page.ofd", dir_.path()))) {
      entries.push_back({entry.name, entry.content});
    }
    // Rebuilds the fixture through WriteZip as doc.ofd, and each test then works on that copy.
    testing::WriteZip(dir_.File("doc.ofd"), entries);
    file_op_ = package::FileOp::NewFileOp(dir_.File("doc.ofd")).value();
    EXPECT_TRUE(file_op_->OpenOfdFile().has_value());
  }

  // The run's final status; a client reads the same progress from either route.
  SignStatus run(const std::string& doc_index = "0", const std::string& page_id = "1") {
    const oes::OesInvoker invoker(table_, operations_, operations_);
    auto task = SignTask::New(config_, invoker, *trail_).value();
    task->Start({doc_index, page_id, "s", "10", "20", false, "p"}, file_op_);
    while (task->IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Only the task's own id is known to it; any other id is rejected.
    EXPECT_EQ(task->ReadSignProgress("other").error().text, "unknown task id");
    EXPECT_EQ(task->ReadSignStatus("other").error().text, "unknown task id");
    auto status = task->ReadSignStatus(task->Id()).value();
    // The progress route returns the same number as the status route, written as a decimal string.
    EXPECT_EQ(std::to_string(status.progress), task->ReadSignProgress(task->Id()).value());
    return status;
  }

  testing::LogCapture log_;
  testing::TempDir dir_;
  server::Config config_;
  oes::InvocationTable table_;
  ScriptedOperations operations_;
  std::shared_ptr<package::FileOp> file_op_;
  // Runs use a trail that is off unless a test replaces it with an open one.
  std::unique_ptr<audit::AuditTrail> trail_ = audit::AuditTrail::Off();
};

TEST_F(SignTaskTest, ProgressOfEveryOutcome) {
  const struct {
    std::string name;
    bool fail_sign, empty_seal;
    std::string document_index, page_id;
    int progress;
    std::string logged, reason;
  } kCases[] = {
      {"the provider refuses to sign", true, false, "0", "1", -2,
       "write sign file error(the seal refused)", "the seal refused"},
      {"an empty seal", false, true, "0", "1", -1,
       "write seal file error(target file content is empty)", "target file content is empty"},
      {"a document index that is no number", false, false, "x", "1", -1, "parse docIndex(x) error(",
       "parse docIndex(x) error(\"x\" is not a decimal integer)"},
      {"a document the package does not have", false, false, "1", "1", -1, "invalid doc index",
       "invalid doc index"},
      {"a page the document does not list", false, false, "0", "7", -1,
       "build signature error(the document lists no page with ID 7)",
       "the document lists no page with ID 7"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // operations_ is shared by every run, so each case sets both switches explicitly.
    operations_.fail_sign = c.fail_sign;
    operations_.empty_seal = c.empty_seal;
    const SignStatus status = run(c.document_index, c.page_id);
    EXPECT_EQ(status.progress, c.progress);
    EXPECT_EQ(status.reason, c.reason);
    EXPECT_TRUE(log_.Contains(c.logged));
  }
  // None of the failed runs left anything to save.
  ASSERT_TRUE(file_op_->SaveOfdFile("").has_value());
  for (const auto& entry : testing::ReadZip(dir_.File("doc.ofd")))
    EXPECT_EQ(entry.name.find("Signs"), std::string::npos);
  // Resets the switches so that the final run succeeds.
  operations_ = ScriptedOperations();
  const SignStatus done = run();
  EXPECT_EQ(done.progress, 100);
  EXPECT_EQ(done.reason, "");
}

// Every signing writes one record before its end shows; one whose record cannot be kept fails and
// leaves the document as it was.
TEST_F(SignTaskTest, EverySigningIsRecordedAndOneThatCannotBeIsUndone) {
  const std::string path = dir_.File("audit/seals.jsonl");
  // A real trail file; every run after this point writes to it.
  trail_ = audit::AuditTrail::Open({path, 100, 64 << 20}, {"99", "host"}).value();
  EXPECT_EQ(run().progress, 100);
  operations_.fail_sign = true;
  EXPECT_EQ(run().progress, -2);
  operations_.fail_sign = false;

  // Two records, one for each run: the successful one first, then the refused one.
  auto records = audit::ReadRecords(path).value();
  ASSERT_EQ(records.size(), 2u);
  const auto& signed_record = records[0];
  EXPECT_EQ(signed_record["event"], "signing");
  EXPECT_EQ(signed_record["outcome"], "signed");
  EXPECT_EQ(signed_record["seal"]["id"], "s");
  EXPECT_EQ(signed_record["provider"]["id"], "p");
  EXPECT_EQ(signed_record["mode"], "single");
  EXPECT_EQ(signed_record["pages"], nlohmann::ordered_json::array({"1"}));
  EXPECT_EQ(signed_record["signature"]["entry"], "Doc_0/Signs/Sign_0/Signature.xml");
  // The "after" digest matches the package as it now stands.
  EXPECT_EQ(signed_record["document"]["after"], file_op_->DigestSm3().value());
  EXPECT_NE(signed_record["document"]["before"], signed_record["document"]["after"]);
  EXPECT_EQ(records[1]["outcome"], "provider-failed");
  EXPECT_EQ(records[1]["reason"], "the seal refused");
  // The refused signing changed nothing, so it records no "after" digest.
  EXPECT_EQ(records[1]["document"]["after"], "");

  const struct {
    const char* name;
    std::function<void()> break_trail, mend_trail;
  } kCases[] = {
      {"the file cannot be written",
       [&] {
         // Moves the file aside and puts a directory at its path, so that appending a record
         // fails; the mend step restores the file.
         std::filesystem::rename(path, path + ".kept");
         std::filesystem::create_directory(path);
       },
       [&] {
         std::filesystem::remove(path);
         std::filesystem::rename(path + ".kept", path);
       }},
      {"the disk is full",
       [&] {
         // SIGXFSZ is ignored so that going over the size limit makes the write fail instead of
         // ending the process.
         std::signal(SIGXFSZ, SIG_IGN);
         // The limit equals the file's current size, so any appended record goes past it.
         const rlimit full{static_cast<rlim_t>(std::filesystem::file_size(path)), RLIM_INFINITY};
         ::setrlimit(RLIMIT_FSIZE, &full);
       },
       [] {
         const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
         ::setrlimit(RLIMIT_FSIZE, &unlimited);
       }},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    // The package digest before the run, which must come back unchanged once the record fails.
    const std::string before = file_op_->DigestSm3().value();
    test.break_trail();
    const SignStatus status = run();
    test.mend_trail();
    EXPECT_EQ(status.progress, -1);
    EXPECT_TRUE(status.reason.starts_with("audit trail error(")) << status.reason;
    EXPECT_TRUE(log_.Contains("audit trail error("));
    // The signature written by the failed run was undone.
    EXPECT_EQ(file_op_->DigestSm3().value(), before);
  }
  // The failed runs added no records.
  EXPECT_EQ(audit::ReadRecords(path).value().size(), 2u);
  // Once the trail is mended, signing works again.
  EXPECT_EQ(run().progress, 100);
}

TEST(SigningOutcome, MapsToTheProgressClientsSee) {
  EXPECT_EQ(ProgressOf(SigningOutcome::kDone), 100);
  EXPECT_EQ(ProgressOf(SigningOutcome::kFailed), -1);
  EXPECT_EQ(ProgressOf(SigningOutcome::kSignedValueFailed), -2);
}

// A progress request may come while the task is published and its run starts: it reads the id,
// the progress and the running flag while the run writes them (the TSan build checks this).
TEST_F(SignTaskTest, ProgressIsReadWhileTheRunStartsAndGoes) {
  const oes::OesInvoker invoker(table_, operations_, operations_);
  auto task = SignTask::New(config_, invoker, *trail_).value();
  std::atomic<bool> stop = false;
  std::atomic<bool> polling = false;
  std::vector<int> seen;
  std::thread poller([&] {
    do {
      auto progress = task->ReadSignProgress(task->Id());
      EXPECT_TRUE(progress.has_value());
      // The fallback -100 is used only if the read fails, and the expectation above already flags
      // that case.
      const int value = std::stoi(progress.value_or("-100"));
      // Records only changes of value, so `seen` lists the distinct progress values in the order
      // they were observed.
      if (seen.empty() || seen.back() != value) seen.push_back(value);
      polling = true;
    } while (!stop);
  });
  while (!polling) std::this_thread::yield();  // reading already when the run starts
  EXPECT_TRUE(task->IsRunning());  // from construction: a second signing is refused at once
  task->Start({"0", "1", "s", "10", "20", false, "p"}, file_op_);
  while (task->IsRunning()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  stop = true;
  poller.join();
  ASSERT_FALSE(seen.empty());
  // Progress never decreases while the run goes on.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "progress went back";
  EXPECT_EQ(task->Progress(), 100);
}

}  // namespace
}  // namespace qv::signing
