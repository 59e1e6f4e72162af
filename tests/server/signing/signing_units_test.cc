#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "common/base64.h"
#include "server/signing/protected_digests.h"
#include "server/signing/stamp_geometry.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace qv::signing {
namespace {

TEST(Selection, WhatANewSignatureProtects) {
  const Protection protection{"Sign_1/Signature.xml", "Doc_0/Signs/Sign_1/Seal.esl", 0};
  const struct {
    std::string name;
    bool protected_;
  } kCases[] = {
      {"OFD.xml", true},
      {"Doc_0/Document.xml", true},
      {"Doc_0/Pages/Page_0/Content.xml", true},
      {"Doc_0/Res/image.png", true},
      {"Doc_0/Signs/Sign_1/Seal.esl", true},  // the new seal
      {"Res/Doc_1.png", true},                // outside any document folder
      {"Doc_0/Signs/Sign_0/Seal.esl", false},
      {"Doc_0/Signs/Sign_0/Signature.xml", false},
      {"Doc_0/Signs/Sign_1/Signature.xml", false},
      {"Doc_0/Signs/Signatures.xml", false},
      {"Doc_0/Other/SignedValue.dat", false},
      {"Doc_1/Document.xml", false},
      {"Doc_x/Document.xml", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsProtected(c.name, protection), c.protected_);
  }
}

TEST(Geometry, SlicesAndSizes) {
  const Size a4{210, 297};
  const struct {
    int index, count, seal;
    std::string boundary, clip;
  } kCases[] = {
      {0, 3, 42, "189 127 42 42", "0 0 14 42"},
      {1, 3, 42, "175 127 42 42", "14 0 14 42"},
      {2, 3, 42, "161 127 42 42", "28 0 14 42"},
      {0, 1, 40, "190 128 40 40", "0 0 40 40"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.boundary);
    EXPECT_EQ(calcStampAnnotBoundary(c.index, c.seal, c.seal, a4, c.count), c.boundary);
    EXPECT_EQ(calcStampAnnotClip(c.index, c.seal, c.seal, c.count), c.clip);
  }
}

// A provider that digests by counting: enough to see which entries went where.
class CountingOperations : public oes::SealOperations {
 public:
  common::Result<std::string> SealList(const std::string&) override { return std::string(); }
  common::Result<std::string> Seal(const std::string&, const std::string&) override {
    return std::string();
  }
  common::Result<protocol::OESBaseInfo> BaseInfo(const std::string&, const std::string&) override {
    return protocol::OESBaseInfo{};
  }
  common::Result<std::string> Digest(std::string_view data, std::string_view,
                                     const std::string&) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (data == "fail") return common::Fail("refused");
    return "d:" + std::string(data);
  }
  common::Result<std::string> Sign(protocol::SignParameter) override { return std::string(); }
  int calls() const { return calls_; }

 private:
  std::mutex mutex_;
  int calls_ = 0;
};

TEST(Digests, BothVariantsGiveReferencesInPackageOrder) {
  testing::TempDir dir;
  std::vector<testing::ZipEntry> entries;
  std::vector<std::string> candidates;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml";
    entries.push_back({name, "page " + std::to_string(i)});
    candidates.push_back(name);
  }
  entries.push_back({"Doc_0/Signs/Sign_0/Seal.esl", "seal"});
  candidates.push_back("Doc_0/Signs/Sign_0/Seal.esl");  // 61 protected entries
  candidates.push_back("Doc_0/Signs/Signatures.xml");   // not protected
  testing::WriteZip(dir.File("doc.ofd"), entries);
  auto file_op = package::FileOp::NewFileOp(dir.File("doc.ofd")).value();
  ASSERT_TRUE(file_op->OpenOfdFile().has_value());
  const Protection protection{"Sign_0/Signature.xml", "Doc_0/Signs/Sign_0/Seal.esl", 0};

  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "one after another");
    CountingOperations operations;
    ofd::Signature signature;
    std::atomic<int> progress = 40;
    const bool digested =
        parallel ? digestProtectedFilesAsync(candidates, protection, signature, operations, "p",
                                             *file_op, {progress, 40, 20}, 30)
                 : digestProtectedFilesSync(candidates, protection, signature, operations, "p",
                                            *file_op, {progress, 40, 20});
    EXPECT_TRUE(digested);
    ASSERT_EQ(signature.ReferenceList.size(), 61u);
    EXPECT_EQ(operations.calls(), 61);
    for (size_t i = 0; i < 61; ++i)
      EXPECT_EQ(signature.ReferenceList[i].FileRef, "/" + candidates[i]);
    EXPECT_EQ(signature.ReferenceList[0].CheckValue, common::Base64Encode("d:page 0"));
    // 61 of 62 candidates: trunc(61 / 62 * 20) = 19 for both variants.
    EXPECT_EQ(progress.load(), 59);
  }
}

TEST(Digests, OneFailureFailsTheParallelVariantOnly) {
  testing::TempDir dir;
  testing::WriteZip(dir.File("doc.ofd"),
                    {{"Doc_0/Pages/Page_0/Content.xml", "fail"}, {"Doc_0/Document.xml", "doc"}});
  auto file_op = package::FileOp::NewFileOp(dir.File("doc.ofd")).value();
  ASSERT_TRUE(file_op->OpenOfdFile().has_value());
  const std::vector<std::string> candidates = {"Doc_0/Pages/Page_0/Content.xml",
                                               "Doc_0/Document.xml"};
  const Protection protection{"Sign_0/Signature.xml", "Doc_0/Signs/Sign_0/Seal.esl", 0};
  CountingOperations operations;
  ofd::Signature signature;
  std::atomic<int> progress = 40;
  EXPECT_TRUE(digestProtectedFilesSync(candidates, protection, signature, operations, "p", *file_op,
                                       {progress, 40, 20}));
  EXPECT_EQ(signature.ReferenceList.size(), 1u);  // the failed page is left out
  ofd::Signature parallel;
  EXPECT_FALSE(digestProtectedFilesAsync(candidates, protection, parallel, operations, "p",
                                         *file_op, {progress, 40, 20}, 1));
}

}  // namespace
}  // namespace qv::signing
