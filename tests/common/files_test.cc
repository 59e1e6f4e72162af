/*
 * Tests the file helpers from common/files.h and DirectoryOfInvocation from
 * common/application_dir.h, each test in a fresh TempDir. They cover existence checks, recursive
 * directory creation with explicit modes, and whole-file read, write and copy with their error
 * texts. They also cover zip detection by leading bytes, the home directory, and the absolute
 * folder of a program path. Failures arrive in an expected-like value whose error carries a text.
 */
#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/application_dir.h"
#include "support/temp_dir.h"

namespace qv::common {
namespace {

using testing::TempDir;

// Returns only the permission, set-id and sticky bits (mask 07777) so modes compare directly with
// octal literals; the stat result itself is not checked.
mode_t modeOf(const std::string& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

TEST(Files, ExistenceTests) {
  TempDir dir;
  const std::string file = dir.Write("f", "x");
  EXPECT_TRUE(IsFileExists(file));
  EXPECT_TRUE(IsFileExists(dir.path()));  // a directory counts
  EXPECT_FALSE(IsDirExists(file));
  EXPECT_TRUE(IsDirExists(dir.path()));
  EXPECT_FALSE(IsFileExists(dir.File("missing")));
  EXPECT_FALSE(IsDirExists(dir.File("missing")));
}

TEST(Files, CreateDirIfNotExists) {
  TempDir dir;
  // Three missing levels at once, so creation has to make every parent as well.
  const std::string nested = dir.File("a/b/c");
  ASSERT_TRUE(CreateDirIfNotExists(nested).has_value());
  EXPECT_TRUE(IsDirExists(nested));
  EXPECT_EQ(modeOf(nested), 0777u);                       // not narrowed by the creation mask
  EXPECT_TRUE(CreateDirIfNotExists(nested).has_value());  // exists: nothing to do

  // An explicit mode replaces the 0777 used when none is given.
  ASSERT_TRUE(CreateDirIfNotExists(dir.File("private"), 0700).has_value());
  EXPECT_EQ(modeOf(dir.File("private")), 0700u);

  const std::string file = dir.Write("plain", "x");
  auto failed = CreateDirIfNotExists(file);
  ASSERT_FALSE(failed.has_value());
  // rfind(prefix, 0) == 0 tests that the text starts with the prefix naming the path; the system's
  // reason that follows is not pinned.
  EXPECT_EQ(failed.error().text.rfind("创建目录" + file + "失败, 原因: ", 0), 0u)
      << failed.error().text;
}

TEST(Files, ReadWriteAndCopy) {
  TempDir dir;
  // The explicit length of 4 keeps the embedded NUL and the 0xff byte; a plain literal would stop
  // at the NUL.
  const std::string content("a\0b\xff", 4);
  ASSERT_TRUE(WriteFile(dir.File("w"), content).has_value());
  EXPECT_EQ(ReadAll(dir.File("w")).value(), content);
  // CopyFile returns the number of bytes copied, 4 here.
  EXPECT_EQ(CopyFile(dir.File("w"), dir.File("copy")).value(), 4u);
  EXPECT_EQ(ReadAll(dir.File("copy")).value(), content);

  auto missing = ReadAll(dir.File("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "open " + dir.File("missing") + ": no such file or directory");

  // The parent folders do not exist, and WriteFile does not create them, so the write fails with
  // the path in its text.
  auto unwritable = WriteFile(dir.File("no/such/dir"), "x");
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().text,
            "写文件" + dir.File("no/such/dir") + "失败, 原因: no such file or directory");
  EXPECT_FALSE(CopyFile(dir.File("missing"), dir.File("copy2")).has_value());
}

TEST(Files, IsZipLooksAtTheFirstFourBytes) {
  TempDir dir;
  const struct {
    std::string name, content;
    bool zip;
  } kCases[] = {
      {"empty", "", false},
      {"three", "PK\x03", false},
      {"zip", std::string("PK\x03\x04rest", 8), true},
      {"central", std::string("PK\x01\x02rest", 8), false},
  };
  // Only the exact four bytes PK\x03\x04 at the start count: three bytes are too few and
  // PK\x01\x02 differs; a file that cannot be opened is not a zip either.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsZip(dir.Write(c.name, c.content)), c.zip);
  }
  EXPECT_FALSE(IsZip(dir.File("missing")));
}

TEST(Files, HomeIsNotEmpty) {
  auto home = Home();
  ASSERT_TRUE(home.has_value()) << home.error().text;
  EXPECT_FALSE(home->empty());
}

TEST(ApplicationDirectory, IsTheAbsoluteDirectoryOfTheInvocationPath) {
  const std::string cwd = std::filesystem::current_path().string();
  // An absolute path gives its parent, a bare name gives the current directory, a relative path is
  // made absolute with ".." resolved, and an empty path fails.
  EXPECT_EQ(DirectoryOfInvocation("/opt/qv/bin/qv-signature-server").value(), "/opt/qv/bin");
  EXPECT_EQ(DirectoryOfInvocation("qv-signature-server").value(), cwd);  // found on the search path
  EXPECT_EQ(DirectoryOfInvocation("./dist/../dist/qv").value(), cwd + "/dist");
  EXPECT_FALSE(DirectoryOfInvocation("").has_value());
}

}  // namespace
}  // namespace qv::common
