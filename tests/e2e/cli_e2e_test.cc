// Runs qv-sign against the real service with the development seal provider.

#include <gtest/gtest.h>

#include "common/files.h"
#include "dev_service.h"
#include "qv_sign_fixture.h"
#include "support/program.h"
#include "support/zip_builder.h"

namespace qv::e2e {
namespace {

// The service's seal store is issued by a development root that its config.toml's [verify]
// trusts, as scripts/run sets it up.
DevService::Options trustedStore() {
  // Asks DevService to issue its seal store from a development root and to write the matching
  // [verify] anchors.
  DevService::Options options;
  options.trusted_store = true;
  return options;
}

class CliE2eTest : public QvSignFixture {
 protected:
  CliE2eTest() : QvSignFixture(trustedStore()) {}
};

TEST_F(CliE2eTest, EverySubcommand) {
  EXPECT_EQ(run({"providers"}), 0);
  // Plain output is the provider id and name, tab-separated; the JSON form below uses the keys p
  // and pn.
  EXPECT_TRUE(said("dev\tDev\n"));
  EXPECT_EQ(run({"providers", "--json"}), 0);
  EXPECT_TRUE(said(R"({"p":"dev","pn":"Dev"})"));

  EXPECT_EQ(run({"seals", "dev", "--save-images", app_.File("images")}), 0);
  EXPECT_TRUE(said("demo\tQV Demo Seal\t40 x 40"));
  // The saved seal image must be a PNG: bytes 1 to 3 of the PNG signature read "PNG".
  EXPECT_TRUE(common::IsZip(app_.File("images/demo.png")) == false);
  EXPECT_EQ(common::ReadAll(app_.File("images/demo.png")).value().substr(1, 3), "PNG");

  const std::string original = common::ReadAll(document_).value();
  EXPECT_EQ(run({"sign", document_, "--provider", "dev", "--seal", "demo", "--page", "1", "--x",
                 "20", "--y", "30", "--out", app_.File("one.ofd")}),
            0);
  EXPECT_TRUE(said("progress 100"));
  EXPECT_EQ(common::ReadAll(document_).value(), original);  // IN unchanged when OUT is asked for
  // Trusted by the [verify] section of the config.toml beside qv-sign, and time-stamped by the
  // store's authority; intact without the root, which is not enough unless asked.
  EXPECT_EQ(run({"verify", app_.File("one.ofd")}, false), 0) << output_;
  EXPECT_TRUE(said("Doc_0/Signs/Sign_0/Signature.xml: trusted, seal \"QV Demo Seal\"")) << output_;
  EXPECT_TRUE(said("(time-stamped)")) << output_;
  // An empty config has no [verify] anchors, so nothing can be trusted.
  const std::string no_trust = app_.Write("no-trust.toml", "");
  // Exit status 1 when the signatures are only intact; --intact-is-enough, or --trust naming the
  // root, turns that into 0.
  EXPECT_EQ(run({"verify", app_.File("one.ofd"), "--config", no_trust}, false), 1);
  EXPECT_TRUE(said("Doc_0/Signs/Sign_0/Signature.xml: intact")) << output_;
  EXPECT_TRUE(said("intact, but the seal's issuer is not trusted here")) << output_;
  EXPECT_EQ(
      run({"verify", app_.File("one.ofd"), "--config", no_trust, "--intact-is-enough"}, false), 0);
  EXPECT_EQ(run({"verify", app_.File("one.ofd"), "--config", no_trust, "--trust", "root"}, false),
            0);
  EXPECT_TRUE(said(": trusted")) << output_;

  // A second signing by the subprocess provider adds Sign_1. Both signatures must then be valid
  // and trusted.
  EXPECT_EQ(run({"sign", app_.File("one.ofd"), "--provider", "dev-child", "--seal", "demo",
                 "--cross-page", "--in-place"}),
            0);
  EXPECT_EQ(run({"verify", app_.File("one.ofd"), "--json"}, false), 0);
  EXPECT_TRUE(said(R"("loc":"Doc_0/Signs/Sign_1/Signature.xml","type":"Seal")"));
  EXPECT_TRUE(said(R"("valid":true)") && !said(R"("valid":false)")) << output_;
  EXPECT_TRUE(said(R"("status":"trusted")") && !said(R"("status":"intact")")) << output_;

  // entries prints one line per package entry, the name after a tab.
  EXPECT_EQ(run({"entries", app_.File("one.ofd")}), 0);
  EXPECT_TRUE(said("\tDoc_0/Signs/Sign_1/SignedValue.dat\n"));
  EXPECT_EQ(run({"write", document_, "Doc_0/Extra.txt", "--text", "hello", "--out",
                 app_.File("written.ofd")}),
            0);
  EXPECT_EQ(run({"read", app_.File("written.ofd"), "Doc_0/Extra.txt"}), 0);
  // read prints the entry's content exactly, with no trailing newline.
  EXPECT_EQ(output_, "hello");
}

// The service's folder holds its config.toml beside qv-sign: its address and key are found there,
// in a file named by --config, and --server/--key still override both.
TEST_F(CliE2eTest, FindsTheServiceInItsConfiguration) {
  // Without --config or --server, qv-sign finds the service's address and key in the config.toml
  // beside it.
  EXPECT_EQ(run({"providers"}, false), 0) << output_;
  EXPECT_TRUE(said("dev\tDev\n"));

  const std::string other_key =
      app_.Write("other.toml", "[server]\nport = \"1\"\n[AES]\nkey = \"0123456789abcdef\"\n");
  // The second argument false keeps the config's address, port 1, where nothing listens.
  EXPECT_NE(run({"providers", "--config", other_key}, false), 0);
  EXPECT_TRUE(said("cannot reach the service at http://127.0.0.1:1")) << output_;
  // With the service's address supplied, it is reached, but the config's key is refused.
  EXPECT_NE(run({"providers", "--config", other_key}, true), 0);
  EXPECT_TRUE(said("wrong --key")) << output_;
  // --key overrides the config's key with the one the service uses, so the call succeeds.
  EXPECT_EQ(run({"providers", "--config", other_key, "--key", "9081726354453627"}, true), 0)
      << output_;

  // A named config that cannot be opened exits with status 2, and the message starts with the
  // path.
  EXPECT_EQ(run({"providers", "--config", app_.File("missing.toml")}, false), 2);
  EXPECT_TRUE(said("qv-sign: " + app_.File("missing.toml") + ": open ")) << output_;
}

// The seal centred on a text: "OFD" in one-page.ofd stands at x 43.7, y 25.4, 4.5 x 3 mm, so a
// 40 x 40 mm seal goes to x round(45.95 - 20) = 26, y round(26.9 - 20) = 7.
TEST_F(CliE2eTest, ASealAtAText) {
  const std::string document = testing::CopyFixture("one-page.ofd", app_.path());
  // find prints the page, x, y, width and height in mm, then the text line holding the match.
  EXPECT_EQ(run({"find", document, "OFD"}), 0);
  EXPECT_TRUE(said("page 1\tx 43.7\ty 25.4\tw 4.5\th 3\t你好呀，OFD Reader&Writer！\n")) << output_;
  // No match exits with status 1.
  EXPECT_EQ(run({"find", document, "absent"}), 1);

  EXPECT_EQ(run({"sign", document, "--provider", "dev", "--seal", "demo", "--at-text", "OFD",
                 "--out", app_.File("at-text.ofd")}),
            0)
      << output_;
  EXPECT_TRUE(said("placing the seal on page 1 at x 26 mm, y 7 mm"));
  std::string description;
  // Takes the first signature's description out of the signed package.
  for (const auto& entry : testing::ReadZip(app_.File("at-text.ofd"))) {
    if (entry.name == "Doc_0/Signs/Sign_0/Signature.xml") description = entry.content;
  }
  // The Boundary is x y width height in mm, matching the placement printed above.
  EXPECT_NE(description.find("Boundary=\"26 7 40 40\""), std::string::npos) << description;
  EXPECT_EQ(run({"verify", app_.File("at-text.ofd")}, false), 0) << output_;

  // --match picks the n-th occurrence; asking for the 2nd of 1 fails and gives the count.
  EXPECT_NE(run({"sign", document, "--provider", "dev", "--seal", "demo", "--at-text", "OFD",
                 "--match", "2"}),
            0);
  EXPECT_TRUE(said("the document has 1 match(es) of \"OFD\", not 2")) << output_;
  // --at-text together with an explicit --page/--x/--y is a usage error.
  EXPECT_NE(run({"sign", document, "--provider", "dev", "--seal", "demo", "--at-text", "OFD",
                 "--page", "1", "--x", "1", "--y", "1"}),
            0);
  EXPECT_TRUE(said("usage: qv-sign sign"));
}

TEST_F(CliE2eTest, FailuresAreExplained) {
  // Each case gives its arguments, whether the service's address is added to the run, and a text
  // that the output must contain.
  const struct {
    std::string name;
    std::vector<std::string> arguments;
    bool with_server;
    std::string said;
  } kCases[] = {
      {"service down",
       {"providers", "--server", "http://127.0.0.1:1"},
       false,
       "cannot reach the service at http://127.0.0.1:1"},
      {"wrong key", {"providers", "--key", "0123456789abcdef"}, true, "wrong --key"},
      {"unknown provider", {"seals", "nobody"}, true, "refused /sealList (an empty answer)"},
      {"failed signing",
       {"sign", "", "--provider", "dev", "--seal", "nope", "--page", "1", "--x", "1", "--y", "1"},
       true,
       "the signing failed (progress -1)"},
      {"tampered package", {"verify", ""}, false, "does not match"},
      {"usage", {"sign"}, true, "usage: qv-sign sign"},
  };
  // The tampered package: a signed one with a protected page changed afterwards.
  ASSERT_EQ(run({"sign", document_, "--provider", "dev", "--seal", "demo", "--page", "1", "--x",
                 "1", "--y", "1", "--out", app_.File("signed.ofd")}),
            0);
  // Copies every entry of the signed package, appending a space to the page content, which the
  // signature protects.
  std::vector<testing::ZipEntry> entries;
  for (auto& entry : testing::ReadZip(app_.File("signed.ofd"))) {
    entries.push_back({entry.name, entry.name.ends_with("Page_0/Content.xml") ? entry.content + " "
                                                                              : entry.content});
  }
  testing::WriteZip(app_.File("tampered.ofd"), entries);
  // Each case is copied, so an empty argument can be filled in: with the tampered package for its
  // case, otherwise with the document.
  for (auto c : kCases) {
    SCOPED_TRACE(c.name);
    for (auto& argument : c.arguments) {
      if (argument.empty())
        argument = c.name == "tampered package" ? app_.File("tampered.ofd") : document_;
    }
    // Every case must fail with a non-zero status and print its message.
    EXPECT_NE(run(c.arguments, c.with_server), 0);
    EXPECT_TRUE(said(c.said)) << output_;
  }
}

}  // namespace
}  // namespace qv::e2e
