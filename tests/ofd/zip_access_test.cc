#include "ofd/zip_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "common/files.h"
#include "common/unique_fd.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace qv::ofd {
namespace {

std::string randomBytes(size_t size) {
  std::mt19937 random(11);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

std::string writtenTo(const std::string& path, zip_t* source,
                      const std::vector<EntryToWrite>& written, time_t now) {
  common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  EXPECT_TRUE(fd.Valid());
  auto wrote = WritePackageTo(fd.Get(), source, written, now);
  EXPECT_TRUE(wrote.has_value()) << wrote.error().text;
  return common::ReadAll(path).value();
}

// A save writes the package straight to its file; a download and the audit trail's digest build it
// in memory. Both read the package in one pass, and must make the same bytes as a build from the
// package read whole: entries small and large (past the write buffer, so that a local header is
// completed after its bytes have gone to the file, and past the read window), stored and
// deflated, written and carried over.
TEST(WritePackageTo, WritesWhatTheBuildInMemoryMakes) {
  testing::TempDir dir;
  const std::string source_path = dir.File("source.ofd");
  testing::WriteZip(source_path, {{"OFD.xml", "<ofd/>"},
                                  {"Doc_0/Res/big.bin", randomBytes(6 << 20), true},
                                  {"Doc_0/Res/text.xml", std::string(100000, 'x')},
                                  {"Doc_0/Res/more.bin", randomBytes(5 << 20)},
                                  {"Doc_0/Res/", ""}});
  const std::vector<EntryToWrite> written = {
      {"OFD.xml", std::make_shared<const std::string>("<ofd changed=\"1\"/>")},
      {"Doc_0/Res/new.bin", std::make_shared<const std::string>(randomBytes(5 << 20))}};
  const time_t now = 1765000000;

  auto whole =
      OpenZipBytes(std::make_shared<const std::string>(common::ReadAll(source_path).value()));
  ASSERT_TRUE(whole.has_value()) << whole.error().text;
  const std::string expected =
      BuiltPackage::Build(whole->handle.get(), written, now).value().Bytes().value();

  auto for_download = OpenZipFileForOnePass(source_path).value();
  ASSERT_TRUE(for_download.has_value());
  EXPECT_TRUE(
      BuiltPackage::Build(for_download->handle.get(), written, now).value().Bytes().value() ==
      expected);

  auto for_save = OpenZipFileForOnePass(source_path).value();
  ASSERT_TRUE(for_save.has_value());
  const std::string target = dir.File("target.ofd");
  const std::string on_disk = writtenTo(target, for_save->handle.get(), written, now);
  EXPECT_EQ(on_disk.size(), expected.size());
  EXPECT_TRUE(on_disk == expected);
  EXPECT_EQ(testing::ReadZip(target).size(), 6u);
}

// The one-pass reader reads the file it opened: a package renamed over the path meanwhile (a save
// of another session) changes nothing, and a file cut short under it fails the write with a
// reason instead of making a package of what was left.
class OnePassOverAChangedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteZip(path_, {{"OFD.xml", "<ofd/>"}, {"Doc_0/Res/big.bin", randomBytes(9 << 20)}});
    opened_ = OpenZipFileForOnePass(path_).value();
    ASSERT_TRUE(opened_.has_value());
  }

  testing::TempDir dir_;
  const std::string path_ = dir_.File("package.ofd");
  const std::string target_ = dir_.File("target.ofd");
  std::optional<ReadArchive> opened_;
};

TEST_F(OnePassOverAChangedFile, APackageRenamedOverThePathIsNotRead) {
  testing::WriteZip(dir_.File("other.ofd"), {{"OFD.xml", "<other/>"}});
  ASSERT_EQ(::rename(dir_.File("other.ofd").c_str(), path_.c_str()), 0);

  writtenTo(target_, opened_->handle.get(), {}, 0);
  const auto listing = testing::ReadZip(target_);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].content, "<ofd/>");
  EXPECT_EQ(listing[1].content.size(), size_t{9} << 20);
}

TEST_F(OnePassOverAChangedFile, AFileCutShortFailsTheWrite) {
  ASSERT_EQ(::truncate(path_.c_str(), 1 << 20), 0);

  common::UniqueFd fd(::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  auto wrote = WritePackageTo(fd.Get(), opened_->handle.get(), {}, 0);
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().text, "zip: premature end of file");
}

TEST(OpenZipFileForOnePass, AnEmptyFileIsNoArchiveAndAMissingOneIsAnError) {
  testing::TempDir dir;
  const std::string empty = dir.File("empty.ofd");
  common::UniqueFd(::open(empty.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  auto opened = OpenZipFileForOnePass(empty);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  EXPECT_FALSE(opened->has_value());

  auto missing = OpenZipFileForOnePass(dir.File("missing.ofd"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text.rfind("open " + dir.File("missing.ofd"), 0), 0u)
      << missing.error().text;
}

TEST(WritePackageTo, AFailedWriteIsReported) {
  common::UniqueFd read_only(::open("/dev/null", O_RDONLY));
  auto wrote =
      WritePackageTo(read_only.Get(), nullptr,
                     {{"OFD.xml", std::make_shared<const std::string>(randomBytes(5 << 20))}}, 0);
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().text.rfind("write: ", 0), 0u) << wrote.error().text;
}

}  // namespace
}  // namespace qv::ofd
