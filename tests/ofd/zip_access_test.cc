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

// A save writes the package straight to its file; a download and the audit trail's digest build it
// in memory. Both must be the same bytes: entries small and large (past the write buffer, so that
// a local header is completed after its bytes have gone to the file), stored and deflated,
// written and carried over.
TEST(WritePackageTo, WritesWhatTheBuildInMemoryMakes) {
  testing::TempDir dir;
  const std::string source_path = dir.File("source.ofd");
  testing::WriteZip(source_path, {{"OFD.xml", "<ofd/>"},
                                  {"Doc_0/Res/big.bin", randomBytes(6 << 20), true},
                                  {"Doc_0/Res/text.xml", std::string(100000, 'x')},
                                  {"Doc_0/Res/", ""}});
  auto source = OpenZipFile(source_path).value();
  const std::vector<EntryToWrite> written = {
      {"OFD.xml", std::make_shared<const std::string>("<ofd changed=\"1\"/>")},
      {"Doc_0/Res/new.bin", std::make_shared<const std::string>(randomBytes(5 << 20))}};
  const time_t now = 1765000000;

  const std::string in_memory =
      BuiltPackage::Build(source.handle.get(), written, now).value().Bytes().value();
  const std::string target = dir.File("target.ofd");
  {
    common::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(fd.Valid());
    auto wrote = WritePackageTo(fd.Get(), source.handle.get(), written, now);
    ASSERT_TRUE(wrote.has_value()) << wrote.error().text;
  }
  const std::string on_disk = common::ReadAll(target).value();
  EXPECT_EQ(on_disk.size(), in_memory.size());
  EXPECT_TRUE(on_disk == in_memory);
  EXPECT_EQ(testing::ReadZip(target).size(), 5u);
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
