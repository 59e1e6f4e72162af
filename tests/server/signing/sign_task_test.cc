#include "server/signing/sign_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/crypto/sm2.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace qv::signing {
namespace {

// A provider that answers everything and fails where a case says.
class ScriptedOperations : public oes::SealOperations {
 public:
  bool fail_sign = false;
  bool empty_seal = false;
  common::Result<std::string> SealList(const std::string&) override { return std::string("null"); }
  common::Result<std::string> Seal(const std::string&, const std::string&) override {
    return std::string(empty_seal ? "" : "SEAL");
  }
  common::Result<protocol::OESBaseInfo> BaseInfo(const std::string&, const std::string&) override {
    protocol::OESBaseInfo info;
    info.provider.PuchName = "Scripted";
    info.seal_width = 40;
    info.seal_height = 40;
    info.signature_datetime = "20261216000000Z";
    return info;
  }
  common::Result<std::string> Digest(std::string_view data, std::string_view,
                                     const std::string&) override {
    return crypto::Sm3(data);
  }
  common::Result<std::string> Sign(protocol::SignParameter) override {
    if (fail_sign) return common::Fail("the seal refused");
    return std::string("SIGNED");
  }
};

class SignTaskTest : public ::testing::Test {
 protected:
  SignTaskTest() {
    config_.oes.subprocess.providers = {{"p", "P"}};
    table_ = oes::InvocationTable::LoadOESProviders(config_);
    std::vector<testing::ZipEntry> entries;
    for (auto& entry : testing::ReadZip(testing::CopyFixture("one-page.ofd", dir_.path()))) {
      entries.push_back({entry.name, entry.content});
    }
    testing::WriteZip(dir_.File("doc.ofd"), entries);
    file_op_ = package::FileOp::NewFileOp(dir_.File("doc.ofd")).value();
    EXPECT_TRUE(file_op_->OpenOfdFile().has_value());
  }

  int run(const std::string& doc_index = "0") {
    const oes::OesInvoker invoker(table_, operations_, operations_);
    auto task = SignTask::New(config_, invoker).value();
    task->Start({doc_index, "1", "s", "10", "20", false, "p"}, file_op_);
    while (task->IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(task->ReadSignProgress("other").error().text, "unknown task id");
    return std::stoi(task->ReadSignProgress(task->Id()).value());
  }

  testing::LogCapture log_;
  testing::TempDir dir_;
  server::Config config_;
  oes::InvocationTable table_;
  ScriptedOperations operations_;
  std::shared_ptr<package::FileOp> file_op_;
};

TEST_F(SignTaskTest, ProgressOfEveryOutcome) {
  const struct {
    std::string name;
    bool fail_sign, empty_seal;
    std::string document_index;
    int progress;
    std::string logged;
  } kCases[] = {
      {"the provider refuses to sign", true, false, "0", -2,
       "write sign file error(the seal refused)"},
      {"an empty seal", false, true, "0", -1,
       "write seal file error(target file content is empty)"},
      {"a document index that is no number", false, false, "x", -1, "parse docIndex(x) error("},
      {"a document the package does not have", false, false, "1", -1, "invalid doc index"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    operations_.fail_sign = c.fail_sign;
    operations_.empty_seal = c.empty_seal;
    EXPECT_EQ(run(c.document_index), c.progress);
    EXPECT_TRUE(log_.Contains(c.logged));
  }
  // None of the failed runs left anything to save.
  ASSERT_TRUE(file_op_->SaveOfdFile("").has_value());
  for (const auto& entry : testing::ReadZip(dir_.File("doc.ofd")))
    EXPECT_EQ(entry.name.find("Signs"), std::string::npos);
  operations_ = ScriptedOperations();
  EXPECT_EQ(run(), 100);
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
  auto task = SignTask::New(config_, invoker).value();
  std::atomic<bool> stop = false;
  std::atomic<bool> polling = false;
  std::vector<int> seen;
  std::thread poller([&] {
    do {
      auto progress = task->ReadSignProgress(task->Id());
      EXPECT_TRUE(progress.has_value());
      const int value = std::stoi(progress.value_or("-100"));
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
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "progress went back";
  EXPECT_EQ(task->Progress(), 100);
}

}  // namespace
}  // namespace qv::signing
