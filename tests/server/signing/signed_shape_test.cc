// The documents of the usual layout (Doc_N/Pages/Page_K/Content.xml, listed in entry order) are
// signed as they were before pages came from the document's own page list: the same references,
// the same stamp annotations with the same boundaries and clips, byte for byte. The descriptions
// in tests/fixtures/signed-before were written by the signing run of that time, with the scripted
// provider below, from the fixtures of tests/fixtures/ofd.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "audit/audit_trail.h"
#include "common/files.h"
#include "ofd/document_model.h"
#include "scripted_operations.h"
#include "server/signing/sign_task.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace qv::signing {
namespace {

constexpr char kBefore[] = QV_SOURCE_DIR "/tests/fixtures/signed-before";

// The signature description a signing of `fixture` adds: page 1 at 10, 20, or across all pages.
std::string signedDescription(const std::string& fixture, bool cross_page) {
  testing::TempDir dir;
  server::Config config;
  config.oes.subprocess.providers = {{"p", "P"}};
  const auto table = oes::InvocationTable::LoadOESProviders(config);
  ScriptedOperations operations;
  operations.seal_width = 42;
  const oes::OesInvoker invoker(table, operations, operations);
  auto file_op = package::FileOp::NewFileOp(testing::CopyFixture(fixture, dir.path())).value();
  EXPECT_TRUE(file_op->OpenOfdFile().has_value());
  auto document = ofd::LoadDocument(file_op->Reader(), 0);
  if (!document) return "no document: " + document.error().text;
  const auto trail = audit::AuditTrail::Off();
  auto task = SignTask::New(config, invoker, *trail).value();
  task->Start({"0", document->pages.front().id, "s", "10", "20", cross_page, "p"}, file_op);
  while (task->IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (task->Progress() != 100) return "progress " + std::to_string(task->Progress());
  auto root = ofd::LocateDocument(file_op->Reader(), 0).value();
  auto list = ofd::ReadSignatures(file_op->ReadOfdFile(root.signature_list).value()).value();
  const std::string newest =
      ofd::FolderOf(root.signature_list) + list.SignatureLocList.back().BaseLoc;
  return file_op->ReadOfdFile(newest).value_or("no description at " + newest);
}

std::vector<std::string> stampsOf(const std::string& description) {
  static const std::regex stamp("<ofd:StampAnnot [^>]*>");
  std::vector<std::string> stamps;
  for (auto it = std::sregex_iterator(description.begin(), description.end(), stamp);
       it != std::sregex_iterator(); ++it) {
    stamps.push_back(it->str());
  }
  return stamps;
}

TEST(SignedShape, TheUsualLayoutIsSignedAsBefore) {
  size_t compared = 0;
  for (const auto& file : std::filesystem::directory_iterator(kBefore)) {
    const std::string name = file.path().filename().string();  // <fixture>.<single|cross>.xml
    const std::string stem = file.path().stem().string();
    const bool cross_page = stem.ends_with(".cross");
    const std::string fixture = stem.substr(0, stem.rfind('.')) + ".ofd";
    SCOPED_TRACE(name);
    const std::string before = common::ReadAll(file.path().string()).value();
    const std::string now = signedDescription(fixture, cross_page);
    ++compared;
    if (fixture == "multi-page-5-noarea.ofd" && cross_page) {
      // Its pages are stored last to first: slices used to follow the entries, and now follow the
      // pages the document lists, 1, 21, 43, 63, 83. Only the order of the slices changes.
      const auto stamps = stampsOf(now);
      ASSERT_EQ(stamps.size(), 5u);
      EXPECT_NE(stamps.front().find("PageRef=\"1\" ID=\"1\" Boundary=\"189 128 42 40\" "
                                    "Clip=\"0 0 8 40\""),
                std::string::npos)
          << stamps.front();
      EXPECT_NE(stamps.back().find("PageRef=\"83\" ID=\"1\" Boundary=\"156 128 42 40\" "
                                   "Clip=\"33 0 8 40\""),
                std::string::npos)
          << stamps.back();
      const auto cut = [](const std::string& text) {
        return text.substr(0, text.find("<ofd:StampAnnot"));
      };
      EXPECT_EQ(cut(now), cut(before));
      continue;
    }
    EXPECT_EQ(now, before);
  }
  EXPECT_EQ(compared, 18u);
}

}  // namespace
}  // namespace qv::signing
