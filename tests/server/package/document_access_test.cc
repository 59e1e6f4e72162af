#include "server/package/document_access.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qv::package {
namespace {

namespace fs = std::filesystem;

// A root folder with a document, a folder beside it, and links across the boundary both ways.
class DocumentAccessTest : public ::testing::Test {
 protected:
  DocumentAccessTest() {
    fs::create_directories(dir_.path() / "root/sub");
    fs::create_directories(dir_.path() / "outside");
    dir_.Write("root/in.ofd", "x");
    dir_.Write("outside/secret.ofd", "x");
    fs::create_symlink(dir_.path() / "outside/secret.ofd", dir_.path() / "root/link-out.ofd");
    fs::create_symlink(dir_.path() / "outside", dir_.path() / "root/folder-out");
    fs::create_symlink(dir_.path() / "root/in.ofd", dir_.path() / "outside/link-in.ofd");
    // A dangling link inside the root whose target, outside it, could be created later.
    fs::create_symlink(dir_.path() / "outside/not-yet.ofd", dir_.path() / "root/dangling.ofd");
  }
  std::string at(const std::string& name) const { return dir_.File(name); }

  testing::TempDir dir_;
  testing::LogCapture log_;
};

TEST_F(DocumentAccessTest, LocalPathsMustResolveInsideARoot) {
  // The same root spelled with a trailing slash or through "sub/.." must give the same answers, so
  // roots are normalised before comparing.
  for (const std::string& root : {at("root"), at("root") + "/", at("root/sub/..")}) {
    SCOPED_TRACE("root " + root);
    const DocumentAccess access({root}, {});
    const struct {
      std::string name, path;
      bool allowed;
    } kCases[] = {
        {"inside", at("root/in.ofd"), true},
        {"a save target not yet existing", at("root/sub/new.ofd"), true},
        {"outside", at("outside/secret.ofd"), false},
        {".. out of the root", at("root/sub/../../outside/secret.ofd"), false},
        {"a symlink from inside pointing out", at("root/link-out.ofd"), false},
        {"a file under a linked folder pointing out", at("root/folder-out/secret.ofd"), false},
        {"a new file under a linked folder pointing out", at("root/folder-out/new.ofd"), false},
        {"a dangling symlink inside", at("root/dangling.ofd"), false},
        {"a symlink from outside pointing in", at("outside/link-in.ofd"), true},
        {"the root's name as a prefix of another folder", at("root-other/x.ofd"), false},
        {"a relative path", "relative.ofd", false},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      // A link from outside pointing in is allowed, so the resolved target counts. A new file is
      // judged by its resolved folder, which is why one under folder-out is refused. "root-other"
      // fails because whole components are compared, and a relative path fails once roots are set.
      EXPECT_EQ(access.Check(c.path).has_value(), c.allowed);
      if (!c.allowed) {
        EXPECT_TRUE(log_.Contains("[error] path " + c.path + " is outside the document roots"));
      }
    }
  }
}

TEST_F(DocumentAccessTest, AddressesMustBePlainHttpToAListedHost) {
  // A listed host without a port allows any port. A listed host with a port allows only that port,
  // so the default port does not match it. Hosts compare case-insensitively, and only the part
  // after any "user@" is the host.
  const DocumentAccess access({at("root")}, {"docs.example", "127.0.0.1:8080", "[::1]:81"});
  const struct {
    std::string name, address, refusal;  // refusal empty: allowed
  } kCases[] = {
      {"listed host, any port", "http://docs.example:9000/a.ofd", ""},
      {"listed host, default port", "http://DOCS.example/a.ofd", ""},
      {"listed host and port", "http://127.0.0.1:8080/a.ofd?x=1", ""},
      {"listed IPv6 host and port", "http://[::1]:81/a.ofd", ""},
      {"a listed host on another port", "http://127.0.0.1:8081/a.ofd", "is not an allowed host"},
      {"a listed host on the default port", "http://127.0.0.1/a.ofd", "is not an allowed host"},
      {"unlisted host", "http://intranet.example/a.ofd", "is not an allowed host"},
      {"a listed name in the user part", "http://docs.example@evil.example/a.ofd",
       "is not an allowed host"},
      {"file scheme", "file://" + at("outside/secret.ofd") + "?x=http://",
       "is not an http:// address"},
      {"dict scheme", "dict://127.0.0.1:11211/stats?http://", "is not an http:// address"},
      {"gopher scheme", "gopher://docs.example/_x?http://", "is not an http:// address"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto checked = access.Check(c.address);
    EXPECT_EQ(checked.has_value(), c.refusal.empty());
    if (!c.refusal.empty()) {
      EXPECT_EQ(checked.error().text, "address " + c.address + " " + c.refusal);
      EXPECT_TRUE(log_.Contains("[error] address " + c.address + " " + c.refusal));
    }
  }
}

TEST_F(DocumentAccessTest, WithoutListsAnyPathAndHostButOnlyPlainHttp) {
  // With empty lists there is no root or host restriction, but the scheme rule still applies.
  const DocumentAccess access({}, {});
  EXPECT_TRUE(access.Check(at("outside/secret.ofd")).has_value());
  EXPECT_TRUE(access.Check("relative.ofd").has_value());
  EXPECT_TRUE(access.Check("http://anywhere.example:1/a.ofd").has_value());
  EXPECT_FALSE(access.Check("file:///etc/passwd?http://").has_value());
  // Upper case does not contain "http://": a local path, as a document location always was.
  EXPECT_TRUE(access.Check("HTTP://docs.example/a.ofd").has_value());
}

}  // namespace
}  // namespace qv::package
