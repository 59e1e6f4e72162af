/*
 * Tests three units of the signing step: which package entries a new signature protects, the
 * boundary and clip strings of stamp slices, and the two digest variants, one after another and
 * parallel. CountingOperations is a seal provider whose Digest counts its calls, refuses the
 * content "fail", can sleep for a set delay, and answers "d:" plus the entry's bytes. Each digest
 * test writes a zip into a temporary folder, opens it with FileOp, and passes candidate names, a
 * Protection and a progress window to one of the digest functions. The tests then compare the
 * references, the call count and the progress value.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "common/base64.h"
#include "server/signing/protected_digests.h"
#include "server/signing/stamp_geometry.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace qv::signing {
namespace {

TEST(Selection, WhatANewSignatureProtects) {
  // Sign_1 is the signature being added, so its seal is protected while its Signature.xml is not.
  // Entries of Doc_0 and entries outside any Doc_N folder are protected. Other documents, the
  // older Sign_0 entries and the signature list are not.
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

// In these rows the boundary's x is the page width less half the seal (210 − 21 = 189), moved left
// by one slice width (42 / 3 = 14) per index. Its y is (297 − 42) / 2 = 127.5, cut to 127. The
// clip starts at index × 14 across the seal.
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
  // The calls the digest steps do not use return empty or default values.
  common::Result<std::string> SealList(const std::string&) override { return std::string(); }
  common::Result<std::string> Seal(const std::string&, const std::string&) override {
    return std::string();
  }
  common::Result<protocol::OESBaseInfo> BaseInfo(const std::string&, const std::string&) override {
    return protocol::OESBaseInfo{};
  }
  // Each call is counted before the refusal check, so a refused digest still counts.
  common::Result<std::string> Digest(std::string_view data, std::string_view,
                                     const std::string&) override {
    {
      std::lock_guard lock(mutex_);
      ++calls_;
    }
    if (data == "fail") return common::Fail("refused");
    // The delay makes parallel workers overlap, so a failure can reach the others while they are
    // still busy.
    std::this_thread::sleep_for(delay);
    // Echoing the content lets a test tell which entry's bytes a reference was built from.
    return "d:" + std::string(data);
  }
  common::Result<std::string> Sign(protocol::SignParameter) override { return std::string(); }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Set this before the digest step starts, because workers read it without the mutex.
  std::chrono::milliseconds delay{0};

 private:
  std::mutex mutex_;
  int calls_ = 0;
};

// Sixty pages and one seal make 61 protected entries. Signatures.xml is a candidate that is not in
// the zip at all, so the step must skip it as unprotected before it reads anything. Otherwise it
// would fail as Doc_0/Missing.xml does in the next test.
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
  // Here Sign_0 is the new signature, so its seal is one of the protected entries.
  const Protection protection{"Sign_0/Signature.xml", "Doc_0/Signs/Sign_0/Seal.esl", 0};

  // Each variant gets a fresh provider, signature and progress value, so counts do not carry over.
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "parallel" : "one after another");
    CountingOperations operations;
    ofd::Signature signature;
    std::atomic<int> progress = 40;
    const auto digested =
        parallel ? digestProtectedFilesAsync(candidates, protection, signature, operations, "p",
                                             *file_op, {progress, 40, 20}, 30)
                 : digestProtectedFilesSync(candidates, protection, signature, operations, "p",
                                            *file_op, {progress, 40, 20});
    EXPECT_EQ(digested.value(), 61u);
    ASSERT_EQ(signature.ReferenceList.size(), 61u);
    EXPECT_EQ(operations.calls(), 61);
    // The parallel variant must still list the references in candidate order. Because the 61
    // protected candidates come first, reference i matches candidate i.
    for (size_t i = 0; i < 61; ++i)
      EXPECT_EQ(signature.ReferenceList[i].FileRef, "/" + candidates[i]);
    // CheckValue holds the Base64 of the provider's answer, here of "d:page 0".
    EXPECT_EQ(signature.ReferenceList[0].CheckValue, common::Base64Encode("d:page 0"));
    // 61 of 62 candidates: trunc(61 / 62 * 20) = 19 for both variants.
    EXPECT_EQ(progress.load(), 59);
  }
}

// A digest the provider refuses leaves its entry out one after another, and fails the parallel
// step; an entry that does not read fails both.
TEST(Digests, WhatFailsWhere) {
  testing::TempDir dir;
  auto entries = testing::OfdSkeleton();
  entries.push_back({"Doc_0/Refused.xml", "fail"});
  testing::WriteZip(dir.File("doc.ofd"), entries);
  auto file_op = package::FileOp::NewFileOp(dir.File("doc.ofd")).value();
  ASSERT_TRUE(file_op->OpenOfdFile().has_value());
  const Protection protection{"Sign_0/Signature.xml", "Doc_0/Signs/Sign_0/Seal.esl", 0};
  // Refused.xml is refused by the provider, and Document.xml comes from the skeleton and digests
  // normally.
  const std::vector<std::string> refused = {"Doc_0/Refused.xml", "Doc_0/Document.xml"};
  // Doc_0/Missing.xml is protected but is not in the zip, so reading it fails.
  const std::vector<std::string> unreadable = {"Doc_0/Document.xml", "Doc_0/Missing.xml"};
  const struct {
    std::string name;
    // The cases hold references to the two lists above, which outlive the loop.
    const std::vector<std::string>& candidates;
    bool parallel;
    // On success exactly one reference is expected: Document.xml in both lists.
    std::string failure;  // empty: one reference
  } kCases[] = {
      {"a refused digest, one after another", refused, false, ""},
      {"a refused digest, in parallel", refused, true, "refused"},
      {"an entry that does not read, one after another", unreadable, false,
       "open Doc_0/Missing.xml: file does not exist"},
      {"an entry that does not read, in parallel", unreadable, true,
       "open Doc_0/Missing.xml: file does not exist"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CountingOperations operations;
    ofd::Signature signature;
    std::atomic<int> progress = 40;
    const auto digested =
        c.parallel ? digestProtectedFilesAsync(c.candidates, protection, signature, operations, "p",
                                               *file_op, {progress, 40, 20}, 1)
                   : digestProtectedFilesSync(c.candidates, protection, signature, operations, "p",
                                              *file_op, {progress, 40, 20});
    if (c.failure.empty()) {
      EXPECT_EQ(digested.value(), 1u);
      EXPECT_EQ(signature.ReferenceList.size(), 1u);
    } else {
      ASSERT_FALSE(digested.has_value());
      EXPECT_EQ(digested.error().text, c.failure);
    }
  }
}

// When one parallel worker fails, the others stop after the entry they are on, and every worker
// has ended when the step returns: nothing digests after it.
TEST(Digests, AFailedWorkerStopsTheOthersAndAllHaveEndedOnReturn) {
  testing::TempDir dir;
  std::vector<testing::ZipEntry> entries = {{"Doc_0/A.xml", "fail"}};
  // The failing entry comes first, and the 60 others take 5 ms each.
  std::vector<std::string> candidates = {"Doc_0/A.xml"};
  for (int i = 0; i < 60; ++i) {
    const std::string name = "Doc_0/B_" + std::to_string(i) + ".xml";
    entries.push_back({name, "b"});
    candidates.push_back(name);
  }
  testing::WriteZip(dir.File("doc.ofd"), entries);
  auto file_op = package::FileOp::NewFileOp(dir.File("doc.ofd")).value();
  ASSERT_TRUE(file_op->OpenOfdFile().has_value());
  CountingOperations operations;
  operations.delay = std::chrono::milliseconds(5);
  ofd::Signature signature;
  std::atomic<int> progress = 40;
  const auto digested = digestProtectedFilesAsync(
      candidates, {"Sign_0/Signature.xml", "Doc_0/Signs/Sign_0/Seal.esl", 0}, signature, operations,
      "p", *file_op, {progress, 40, 20}, 20);
  ASSERT_FALSE(digested.has_value());
  const int calls = operations.calls();
  // A count below 61 shows that not every entry was digested once A.xml failed.
  EXPECT_LT(calls, 61) << "the other workers went on after the failure";
  // Fifty milliseconds is ten delays. An unchanged count afterwards shows that no worker was still
  // digesting after the step returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(operations.calls(), calls) << "a worker digested after the step returned";
}

}  // namespace
}  // namespace qv::signing
