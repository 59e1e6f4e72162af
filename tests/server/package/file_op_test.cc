/*
 * Tests package::FileOp, a handle over one zipped package. NewFileOp names the file, and
 * OpenOfdFile opens it; ReadOfdFile and WriteOfdFile then work through a cache of entries, and
 * SaveOfdFile or Download write the pending entries back out as a zip. Each test builds its own
 * package in a temporary folder with WriteZip and checks the result by reading the zip back with
 * ReadZip. That way the assertions see the entry order, names, compression method and bytes as
 * they are stored. Calls made before the open fail, and the last test shares one handle across
 * threads.
 */
#include "server/package/file_op.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>

#include "common/application_dir.h"
#include "common/files.h"
#include "ofd/zip_access.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace qv::package {
namespace {

using testing::ReadZip;
using testing::ZipEntry;

// These two names are used as a pair: a package stores kGbkName without the UTF-8 flag, and
// callers address that same entry as kUtf8Name.
constexpr char kGbkName[] = "Doc_0/Res/\xc7\xa9\xd5\xc2.xml";           // 签章.xml in GBK
constexpr char kUtf8Name[] = "Doc_0/Res/\xe7\xad\xbe\xe7\xab\xa0.xml";  // the same in UTF-8

// Gives each test its own temporary folder, so tests that count the folder's files see only the
// files they made.
class FileOpTest : public ::testing::Test {
 protected:
  // A package with `entries` in the test's folder.
  std::string package(const std::vector<ZipEntry>& entries, const std::string& name = "doc.ofd") {
    // Every package defaults to doc.ofd, so a test that needs two packages in the same folder must
    // pass a distinct name.
    const std::string path = dir_.File(name);
    testing::WriteZip(path, entries);
    return path;
  }

  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros work only in functions that
  // return void.
  std::shared_ptr<FileOp> open(const std::string& path) {
    auto op = FileOp::NewFileOp(path);
    EXPECT_TRUE(op.has_value());
    auto opened = (*op)->OpenOfdFile();
    // gtest evaluates the streamed text only when the expectation fails, so error() is read only
    // when an error exists.
    EXPECT_TRUE(opened.has_value()) << opened.error().text;
    return *op;
  }

  std::vector<std::string> names(const std::string& path) {
    std::vector<std::string> result;
    for (const auto& entry : ReadZip(path)) result.push_back(entry.name);
    return result;
  }

  testing::TempDir dir_;
};

// The package at `path` with the uncompressed size that both headers of entry `name` state set to
// `size`: a liar, whose data inflates to what it really holds.
void lieAboutSize(const std::string& path, const std::string& name, uint32_t size) {
  // Patches the raw zip bytes in memory and writes them back, leaving the compressed data and CRC
  // as they were, so only the stated size is wrong.
  std::string bytes = common::ReadAll(path).value();
  // Each tuple holds a zip header signature, the offset of its 32-bit uncompressed-size field and
  // the offset where its file name starts. A local file header uses 22 and 30; a central directory
  // record uses 24 and 46.
  for (const auto& [signature, size_at, name_at] :
       {std::tuple{std::string("PK\x03\x04", 4), 22, 30},
        std::tuple{std::string("PK\x01\x02", 4), 24, 46}}) {
    // Visits every occurrence of the signature, resuming the search 4 bytes past each hit.
    for (size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 4)) {
      // Patches a hit only when `name` sits at that header's name offset, so the headers of other
      // entries are left alone.
      if (bytes.compare(at + name_at, name.size(), name) != 0) continue;
      // Stores `size` little-endian, low byte first: 1024 becomes the bytes 00 04 00 00.
      for (int i = 0; i < 4; ++i) bytes[at + size_at + i] = static_cast<char>(size >> (8 * i));
    }
  }
  common::WriteFile(path, bytes);
}

// What a package declares is bounded at the open, what an entry inflates to at its read: the work
// stops at the bound and says why.
TEST_F(FileOpTest, WhatAPackageDeclaresAndInflatesToIsBounded) {
  // The first field is the bound for one entry (1 MiB, as the expected message states) and the
  // second is the bound for the whole package (3 MiB).
  const ofd::PackageLimits limits{1 << 20, 3 << 20};
  auto entries = testing::OfdSkeleton();
  // Adds one zero-filled entry to the skeleton and names the package after the entry's base name:
  // "Doc_0/Res/two.bin" gives "two.bin.ofd".
  auto withEntry = [&](const std::string& name, size_t size) {
    auto bigger = entries;
    bigger.push_back({name, std::string(size, '\0')});
    return package(bigger, name.substr(name.rfind('/') + 1) + ".ofd");
  };
  const struct {
    std::string name, path, opened;  // opened: empty, or the reason the open fails
  } kCases[] = {
      {"an entry over its limit", withEntry("Doc_0/Res/two.bin", 2 << 20),
       "entry Doc_0/Res/two.bin declares 2097152 bytes, which exceeds the limit of 1048576 bytes "
       "for one entry"},
      {"entries over the package's limit",
       [&] {
         // Four entries of exactly 1 MiB each: none is over the per-entry bound, but together they
         // total 4 MiB, which is past the 3 MiB bound for the package.
         auto many = entries;
         for (int i = 0; i < 4; ++i)
           many.push_back({"Doc_0/Res/" + std::to_string(i) + ".bin", std::string(1 << 20, 'x')});
         return package(many, "many.ofd");
       }(),
       "the entries declare"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto op = FileOp::NewFileOp(c.path, limits).value();
    auto opened = op->OpenOfdFile();
    ASSERT_FALSE(opened.has_value());
    // Only a prefix is compared, because the message for the package total goes on past "the
    // entries declare" with figures.
    EXPECT_TRUE(opened.error().text.starts_with(c.opened)) << opened.error().text;
    EXPECT_FALSE(op->ReadOfdFile("OFD.xml").has_value());  // the handle stays unopened
  }

  // An entry that says 1024 bytes and inflates to 512 KiB opens, and fails its read with a reason.
  const std::string liar = withEntry("Doc_0/Res/liar.bin", 512 << 10);
  // The header now says 1024 bytes while the data holds 512 KiB. 1024 is under both bounds, so the
  // open succeeds and the lie shows only when the entry is read.
  lieAboutSize(liar, "Doc_0/Res/liar.bin", 1024);
  auto op = FileOp::NewFileOp(liar, limits).value();
  ASSERT_TRUE(op->OpenOfdFile().has_value());
  const auto read = op->ReadOfdFile("Doc_0/Res/liar.bin");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().text, "read Doc_0/Res/liar.bin: it inflates past its declared 1024 bytes");
  // The failed read leaves the handle open, so the other entries can still be read.
  EXPECT_TRUE(op->ReadOfdFile("OFD.xml").has_value());
}

TEST_F(FileOpTest, OpensAFixtureListsAndReadsIt) {
  auto op = open(testing::CopyFixture("one-page.ofd", dir_.path()));
  EXPECT_EQ(op->GetFileList().value(),
            (std::vector<std::string>{"Doc_0/Document.xml", "Doc_0/Pages/Page_0/Content.xml",
                                      "Doc_0/PublicRes.xml", "OFD.xml"}));
  const std::string ofd = op->ReadOfdFile("OFD.xml").value();
  EXPECT_NE(ofd.find("DocBody"), std::string::npos);
  // A leading slash is dropped, so "/OFD.xml" reads the same entry as "OFD.xml".
  EXPECT_EQ(op->ReadOfdFile("/OFD.xml").value(), ofd);
}

TEST_F(FileOpTest, ReadFallsBackToTheBaseNameInLowerOrUpperCase) {
  // The package stores the base names only as "OFD.XML" (upper case) and "document.xml" (lower
  // case), so each read below has to reach them through the fallback.
  auto upper = open(package({{"OFD.XML", "upper"}, {"Doc_0/document.xml", "lower"}}));
  EXPECT_EQ(upper->ReadOfdFile("OFD.xml").value(), "upper");
  EXPECT_EQ(upper->ReadOfdFile("Doc_0/Document.xml").value(), "lower");
  EXPECT_FALSE(upper->ReadOfdFile("DOC_0/Document.xml").has_value());  // only the base name varies

  // The fallback tries the base name all in lower case and all in upper case. For "ofd.xml" that
  // gives "ofd.xml" and "OFD.XML", and neither equals the stored "OFD.xml", so the read fails and
  // the error names the path as it was requested.
  auto exact = open(package({{"OFD.xml", "x"}}, "exact.ofd"));
  auto missing = exact->ReadOfdFile("ofd.xml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "open ofd.xml: file does not exist");
}

TEST_F(FileOpTest, ExistenceFollowsTheReadOnlyViewRules) {
  auto op =
      open(package({{"Doc_0/Pages/Page_0/Content.xml", "c"}, {"Res/", ""}, {"OFD.xml", "o"}}));
  // Adds an entry that exists only in the cache, not in the package on disk.
  op->WriteOfdFile("New.xml", "n");
  const struct {
    std::string name;
    bool exists;
  } kCases[] = {
      {"OFD.xml", true},
      {"/OFD.xml", true},  // the view drops the slash
      {"Doc_0/Pages", true},
      {"Doc_0", true},  // implied directories
      {"Res", true},
      {"New.xml", true},  // a directory entry; a cached entry
      {"Doc_0/Pages/P", false},
      {"ofd.xml", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // "Doc_0/Pages/P" being false shows that a prefix counts only up to a '/' boundary. "ofd.xml"
    // being false shows that IsExist does not use the case fallback that ReadOfdFile applies.
    EXPECT_EQ(op->IsExist(c.name), c.exists);
  }
}

TEST_F(FileOpTest, GbkNamesAreListedAndReadByTheirUtf8Names) {
  auto op = open(testing::CopyFixture("names-gbk-noflag.ofd", dir_.path()));
  auto listed = op->GetFileList().value();
  auto utf8 = open(testing::CopyFixture("names-utf8.ofd", dir_.path()));
  auto utf8_listed = utf8->GetFileList().value();
  // Both lists are sorted first because the two packages need not list their entries in the same
  // order.
  std::sort(listed.begin(), listed.end());
  std::sort(utf8_listed.begin(), utf8_listed.end());
  EXPECT_EQ(listed, utf8_listed);  // the same names, once converted
  for (const auto& name : listed) {
    SCOPED_TRACE(name);
    // Each entry is read by its UTF-8 name from both packages, so the GBK package must map that
    // name back to its stored entry.
    EXPECT_EQ(op->ReadOfdFile(name).value(), utf8->ReadOfdFile(name).value());
  }
}

TEST_F(FileOpTest, AWriteAfterAReadReplacesTheGbkEntryUnderItsGbkName) {
  const std::string path = package({{kGbkName, "old"}, {"OFD.xml", "o"}});
  auto op = open(path);
  // This read comes first, so the handle knows that kUtf8Name refers to the stored GBK entry.
  ASSERT_EQ(op->ReadOfdFile(kUtf8Name).value(), "old");
  ASSERT_TRUE(op->WriteOfdFile(kUtf8Name, "new").has_value());
  ASSERT_TRUE(op->SaveOfdFile("").has_value());
  const auto saved = ReadZip(path);
  // Two entries: the GBK entry, replaced in place and written first, and OFD.xml. No UTF-8
  // duplicate is added.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].name, kGbkName);
  EXPECT_EQ(saved[0].content, "new");
  EXPECT_FALSE(saved[0].utf8_flag);
}

TEST_F(FileOpTest, AWriteBeforeAnyReadAddsAUtf8Entry) {
  const std::string path = package({{kGbkName, "old"}, {"OFD.xml", "o"}});
  auto op = open(path);
  // No read came first, so the write cannot tie kUtf8Name to the GBK entry and is treated as a new
  // entry.
  ASSERT_TRUE(op->WriteOfdFile(kUtf8Name, "new").has_value());
  ASSERT_TRUE(op->SaveOfdFile("").has_value());
  const auto saved = ReadZip(path);
  // Three entries: the new UTF-8 entry first, then both original entries, the GBK one included,
  // unchanged.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].name, kUtf8Name);
  EXPECT_TRUE(saved[0].utf8_flag);
  EXPECT_EQ(saved[1].name, kGbkName);
  EXPECT_FALSE(saved[1].utf8_flag);
}

// Written entries are deflated; the others keep the method they had: deflated or stored.
TEST_F(FileOpTest, SaveWritesWrittenEntriesFirstDeflatedAndTheOthersAsTheyWere) {
  // The third field set to true marks an entry as stored rather than deflated; the save below
  // shows photo.jpg still stored.
  const std::string path = package({{"OFD.xml", "o"},
                                    {"Doc_0/", ""},
                                    {"Doc_0/Document.xml", "d", true},
                                    {"Doc_0/Res/img.png", std::string(5000, 'p')},
                                    {"Doc_0/Res/photo.jpg", std::string(6000, 'j'), true}});
  ::chmod(path.c_str(), 0640);
  auto op = open(path);
  // The leading slash is dropped, so this replaces the existing Doc_0/Document.xml instead of
  // adding a second copy.
  ASSERT_TRUE(op->WriteOfdFile("/Doc_0/Document.xml", "written").has_value());
  ASSERT_TRUE(op->WriteOfdFile("Doc_0/Signs/Sign_0/Seal.esl", "seal").has_value());
  ASSERT_TRUE(op->SaveOfdFile("").has_value());

  const auto saved = ReadZip(path);
  // Six entries: the five original ones, with Document.xml replaced, plus the new Seal.esl.
  // Written entries come first in the order they were written, and the rest follow in their
  // original order.
  ASSERT_EQ(saved.size(), 6u);
  EXPECT_EQ(saved[0].name, "Doc_0/Document.xml");
  EXPECT_EQ(saved[0].content, "written");
  EXPECT_EQ(saved[1].name, "Doc_0/Signs/Sign_0/Seal.esl");
  EXPECT_EQ(
      (std::vector<std::string>{saved[2].name, saved[3].name, saved[4].name, saved[5].name}),
      (std::vector<std::string>{"OFD.xml", "Doc_0/", "Doc_0/Res/img.png", "Doc_0/Res/photo.jpg"}));
  EXPECT_EQ(saved[4].content, std::string(5000, 'p'));
  EXPECT_EQ(saved[5].content, std::string(6000, 'j'));
  for (const auto& entry : saved) {
    // Directory entries are skipped, since they hold no data whose method matters.
    if (entry.name.ends_with('/')) continue;
    // Document.xml was stored in the package, but it was written here, so it is now deflated.
    // Photo.jpg was not written and keeps its stored method.
    EXPECT_EQ(entry.method, entry.name == "Doc_0/Res/photo.jpg" ? ZIP_CM_STORE : ZIP_CM_DEFLATE)
        << entry.name;
  }
  struct stat status {};
  ::stat(path.c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0640u);  // the package keeps its permission bits
  // The count of 1 is the package itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);  // no debris

  // The pending set is empty now: a second save leaves the file as it is.
  const std::string bytes = common::ReadAll(path).value();
  // Saving again in place with nothing pending must leave the bytes identical.
  ASSERT_TRUE(op->SaveOfdFile("").has_value());
  EXPECT_EQ(common::ReadAll(path).value(), bytes);
  // Entries not cached come from the saved package.
  EXPECT_EQ(op->ReadOfdFile("Doc_0/Res/img.png").value(), std::string(5000, 'p'));
}

// A save to another path writes that path only: the opened package stays as it was, and what is
// pending stays pending for a save in place. It writes the target also when nothing is pending.
TEST_F(FileOpTest, ASaveToAnotherPathWritesThatPathOnly) {
  const std::string path = package({{"OFD.xml", "o"}, {"Doc_0/Document.xml", "d"}});
  const std::string bytes = common::ReadAll(path).value();
  auto op = open(path);
  ASSERT_TRUE(op->SaveOfdFile("").has_value());  // in place, nothing cached: nothing done
  EXPECT_EQ(common::ReadAll(path).value(), bytes);
  // A save to another path writes a full copy even with nothing pending: 2 entries.
  ASSERT_TRUE(op->SaveOfdFile(dir_.File("copy.ofd")).has_value());
  EXPECT_EQ(ReadZip(dir_.File("copy.ofd")).size(), 2u);

  op->WriteOfdFile("OFD.xml", "changed");
  ASSERT_TRUE(op->SaveOfdFile(dir_.File("copy.ofd")).has_value());
  EXPECT_EQ(common::ReadAll(path).value(), bytes);  // the original is untouched
  // The written entry comes first, so index 0 holds it.
  EXPECT_EQ(ReadZip(dir_.File("copy.ofd"))[0].content, "changed");
  // The count of 2 is doc.ofd and copy.ofd.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2)
      << "a temporary file was left";

  ASSERT_TRUE(op->SaveOfdFile("").has_value());  // still pending: the save in place writes it
  EXPECT_EQ(ReadZip(path)[0].content, "changed");

  // A target that cannot be written fails the save and loses nothing.
  op->WriteOfdFile("OFD.xml", "again");
  // The save does not create the missing folder, so it fails, and its error text names the path.
  const auto failed = op->SaveOfdFile(dir_.File("missing-folder/copy.ofd"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().text.find("missing-folder"), std::string::npos) << failed.error().text;
  // The write from before the failed save is still pending and reaches the package here.
  ASSERT_TRUE(op->SaveOfdFile("").has_value());
  EXPECT_EQ(ReadZip(path)[0].content, "again");
}

TEST_F(FileOpTest, ASaveTargetNamingThePackageItselfIsNotCopied) {
  const std::string path = package({{"OFD.xml", "o"}});
  // Together with the literal path and the "./" spelling, this link gives three different paths to
  // the same file.
  std::filesystem::create_symlink(path, dir_.File("link.ofd"));
  auto op = open(path);
  op->WriteOfdFile("OFD.xml", "changed");
  // Each target counts as a save in place, so the package keeps one entry holding the written
  // content.
  for (const std::string& target : {path, dir_.File("./doc.ofd"), dir_.File("link.ofd")}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(op->SaveOfdFile(target).has_value());
    const auto saved = ReadZip(path);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].content, "changed");
  }
}

TEST_F(FileOpTest, AFailedSaveKeepsThePendingWrites) {
  const std::string path = package({{"OFD.xml", "o"}});
  const std::string bytes = common::ReadAll(path).value();
  auto op = open(path);
  op->WriteOfdFile("OFD.xml", "changed");
  // Corrupts the package behind the handle. The save needs the package to copy the entries that
  // were not written, so it fails.
  common::WriteFile(path, "not a zip any more");
  EXPECT_FALSE(op->SaveOfdFile("").has_value());
  EXPECT_EQ(common::ReadAll(path).value(), "not a zip any more");  // not destroyed further

  // Restoring the original bytes lets the same pending write land on the next save.
  common::WriteFile(path, bytes);
  ASSERT_TRUE(op->SaveOfdFile("").has_value());
  EXPECT_EQ(ReadZip(path)[0].content, "changed");
}

// Download returns the zip bytes in memory with the pending writes applied, and leaves the package
// on disk unchanged.
TEST_F(FileOpTest, DownloadAppliesPendingWritesAndChangesNothing) {
  const std::string path = package({{"OFD.xml", "o"}, {"Doc_0/Document.xml", "d"}});
  const std::string bytes = common::ReadAll(path).value();
  auto op = open(path);
  EXPECT_EQ(op->Download().value(), bytes);  // nothing pending: the file as it is

  op->WriteOfdFile("Doc_0/Document.xml", "changed");
  const std::string downloaded = op->Download().value();
  EXPECT_EQ(common::ReadAll(path).value(), bytes);
  // The bytes are written to a file only because ReadZip reads from a path.
  common::WriteFile(dir_.File("downloaded.zip"), downloaded);
  const auto listing = ReadZip(dir_.File("downloaded.zip"));
  ASSERT_EQ(listing.size(), 2u);
  // As with saves, the written entry comes first.
  EXPECT_EQ(listing[0].name, "Doc_0/Document.xml");
  EXPECT_EQ(listing[0].content, "changed");
  // Still pending: a save writes it.
  ASSERT_TRUE(op->SaveOfdFile("").has_value());
  EXPECT_EQ(ReadZip(path)[0].content, "changed");
}

TEST_F(FileOpTest, ARemovedCacheEntryIsNotSaved) {
  const std::string path = package({{"OFD.xml", "o"}, {"A.xml", "a"}});
  auto op = open(path);
  op->WriteOfdFile("OFD.xml", "changed");
  op->WriteOfdFile("A.xml", "changed too");
  // Dropping OFD.xml from the cache discards its pending write, so the saved OFD.xml keeps "o".
  ASSERT_TRUE(op->RemoveFileCache("OFD.xml").has_value());
  ASSERT_TRUE(op->SaveOfdFile("").has_value());
  const auto saved = ReadZip(path);
  // Two entries: A.xml, written, comes first; OFD.xml follows with its original content.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].name, "A.xml");
  EXPECT_EQ(saved[1].content, "o");
}

TEST_F(FileOpTest, RefusesWhatItCannotDo) {
  auto op = FileOp::NewFileOp(package({{"OFD.xml", "o"}})).value();
  EXPECT_EQ(op->ReadOfdFile("OFD.xml").error().text, "target file not open");
  EXPECT_EQ(op->WriteOfdFile("OFD.xml", "x").error().text, "target file not open");
  EXPECT_EQ(op->SaveOfdFile("").error().text, "target file not open");
  EXPECT_EQ(op->GetFileList().error().text, "target file not open");
  EXPECT_EQ(op->RemoveFileCache("OFD.xml").error().text, "target file not open");
  // On an unopened handle, Download returns an empty string rather than an error, and IsExist
  // reports false.
  EXPECT_EQ(op->Download().value(), "");
  EXPECT_FALSE(op->IsExist("OFD.xml"));

  ASSERT_TRUE(op->OpenOfdFile().has_value());
  // A handle opens only once; a second OpenOfdFile is refused.
  EXPECT_EQ(op->OpenOfdFile().error().text, "target file is already opened");
  // Empty content is refused as a write.
  EXPECT_EQ(op->WriteOfdFile("OFD.xml", "").error().text, "target file content is empty");
  EXPECT_EQ(op->ReadOfdFile("OFD.xml").value(), "o");  // the failed write left the cache alone
}

TEST_F(FileOpTest, OpenRefusesFilesThatAreNotPackages) {
  std::string truncated = common::ReadAll(package({{"OFD.xml", std::string(100, 'o')}})).value();
  truncated.resize(truncated.size() - 30);  // the central directory is cut
  const struct {
    std::string name, content, error;
  } kCases[] = {
      {"text.ofd", "hello, not a zip", "target file is not well-formed ofd"},
      {"empty.ofd", "", "target file is not well-formed ofd"},
      {"truncated.ofd", truncated, "zip: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto op = FileOp::NewFileOp(dir_.Write(c.name, c.content)).value();
    auto opened = op->OpenOfdFile();
    ASSERT_FALSE(opened.has_value());
    // rfind with position 0 tests for a prefix. The truncated zip fails with a message starting
    // "zip: ", and the other two files fail with the generic message.
    EXPECT_EQ(opened.error().text.rfind(c.error, 0), 0u) << opened.error().text;
    EXPECT_EQ(op->ReadOfdFile("OFD.xml").error().text, "target file not open");
  }
  // NewFileOp succeeds on a path that does not exist; the failure shows only at the open, with the
  // generic message.
  auto missing = FileOp::NewFileOp(dir_.File("missing.ofd")).value();
  EXPECT_EQ(missing->OpenOfdFile().error().text, "target file is not well-formed ofd");
}

TEST_F(FileOpTest, CloseKeepsCachedEntriesReadable) {
  auto op = open(package({{"OFD.xml", "o"}, {"A.xml", "a"}}));
  // Only OFD.xml is read, and so cached, before the close.
  op->ReadOfdFile("OFD.xml");
  op->CloseOfdFile();
  EXPECT_EQ(op->ReadOfdFile("OFD.xml").value(), "o");
  // A.xml was never cached, and the package is closed, so it cannot be read.
  EXPECT_FALSE(op->ReadOfdFile("A.xml").has_value());
  // A closed handle still counts as opened, so it cannot be reopened.
  EXPECT_EQ(op->OpenOfdFile().error().text, "target file is already opened");
}

TEST_F(FileOpTest, TheOverrideArchiveSuppliesThePackageContent) {
  // Writes an archive named ".tool" into the folder that will hold the invocation path, with an
  // entry named "doc.ofd" that is itself a package.
  testing::WriteZip(
      dir_.File(".tool"),
      {{"doc.ofd", common::ReadAll(package({{"OFD.xml", "from override"}}, "inner.ofd")).value()}});
  const std::string path = package({{"OFD.xml", "from file"}});
  // Points the invocation path into dir_, so the open looks for the override archive there.
  common::SetInvocationPath(dir_.File("qv-signature-server"));
  auto op = open(path);
  // The path is reset right after the open, yet the reads below still see the override content, so
  // the override must have been taken at the open.
  common::SetInvocationPath("");
  EXPECT_EQ(op->ReadOfdFile("OFD.xml").value(), "from override");
  // FindFile matches on the base name only, whatever folder the requested path names.
  EXPECT_EQ(op->FindFile("/any/where/doc.ofd").value(),
            common::ReadAll(dir_.File("inner.ofd")).value());
  // Listing reports the handle as not open even though reads are served from the override.
  EXPECT_EQ(op->GetFileList().error().text, "target file not open");
}

// Requests of one session, its signing run and digest workers share one handle: every call
// succeeds and sees either an entry's original content or one that was written.
TEST_F(FileOpTest, ConcurrentReadsWritesSavesDownloadsAndCloseAreSafe) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 20; ++i)
    entries.push_back({"Doc_0/E" + std::to_string(i) + ".xml", std::string(2000, 'a' + i)});
  const std::string path = package(entries);
  auto op = open(path);
  std::mutex mutex;
  std::vector<std::string> faults;
  auto fault = [&](std::string what) {
    std::lock_guard lock(mutex);
    faults.push_back(std::move(what));
  };
  auto plausible = [](const std::string& content, int entry) {
    // Valid content is either the entry's original content or something a thread wrote.
    return content == std::string(2000, 'a' + entry) || content.starts_with("written by ");
  };
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread holds its own copy of the shared_ptr to the handle.
    threads.emplace_back([&, op, t] {
      for (int i = 0; i < 40; ++i) {
        // (i + t) % 20 makes the four threads walk the same 20 entries from different starting
        // offsets, so they collide on entries.
        const int entry = (i + t) % 20;
        const std::string name = "Doc_0/E" + std::to_string(entry) + ".xml";
        auto content = op->ReadOfdFile(name);
        if (!content || !plausible(*content, entry))
          fault("read " + name + ": " + (content ? content->substr(0, 40) : content.error().text));
        if (!op->IsExist(name)) fault(name + " does not exist");
        // i % 4 == t holds for 10 of the 40 iterations, so each thread writes on 10 of them.
        if (i % 4 == t && !op->WriteOfdFile(name, "written by " + std::to_string(t)))
          fault("write " + name);
        // Every tenth iteration drops the entry from the cache, which discards any pending write
        // and forces later reads back to the package.
        if (i % 10 == 0 && !op->RemoveFileCache(name)) fault("uncache " + name);
      }
    });
  }
  // A fifth thread saves, downloads and lists five times while the other four read and write.
  threads.emplace_back([&, op] {
    for (int i = 0; i < 5; ++i) {
      if (auto saved = op->SaveOfdFile(""); !saved) fault("save: " + saved.error().text);
      auto downloaded = op->Download();
      if (!downloaded) {
        fault("download: " + downloaded.error().text);
      } else if (auto archive =
                     ofd::OpenZipBytes(std::make_shared<const std::string>(std::move(*downloaded)));
                 !archive || zip_get_num_entries(archive->handle.get(), 0) != 20) {
        fault("the download is not the 20-entry package");
      }
      if (auto listed = op->GetFileList(); !listed || listed->size() != 20) fault("list");
    }
  });
  // Destroying the jthreads joins them, so the faults are read only after every thread has
  // finished.
  threads.clear();
  // faults.front() is evaluated only when the expectation fails, and that happens only when faults
  // is not empty.
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << faults.front();
  op->CloseOfdFile();
  // The pending writes are still saved after the close.
  ASSERT_TRUE(op->SaveOfdFile("").has_value());
  const auto saved = ReadZip(path);
  ASSERT_EQ(saved.size(), 20u);
  for (const auto& entry : saved) {
    // std::stoi parses the digits that follow "Doc_0/E" and stops at ".xml".
    const int index = std::stoi(entry.name.substr(std::string("Doc_0/E").size()));
    EXPECT_TRUE(plausible(entry.content, index)) << entry.name;
  }
}

}  // namespace
}  // namespace qv::package
