/*
 * Checks how InitConfig turns a TOML file and an optional port flag into a Config or an error.
 * Each test goes through the fixture's load helper, which writes the text as config.toml in a
 * temporary directory and passes that path to InitConfig, so every case reads a real file. The
 * tests cover the defaults, case-insensitive section and key names, [verify] paths resolved beside
 * the file, the processor limit clamp, and the leading text of each refusal.
 */
#include "server/config.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.h"

namespace qv::server {
namespace {

using std::chrono::seconds;

class ConfigTest : public ::testing::Test {
 protected:
  // Writes the TOML as config.toml in dir_ and loads it. An empty port leaves the file's port in
  // force, as PortFlagOverridesTheFileWhenNotEmpty shows.
  common::Result<Config> load(const std::string& toml, const std::string& port = "") {
    return InitConfig(dir_.Write("config.toml", toml), port);
  }
  // Owns the directory the configuration file is written into; relative [verify] paths are
  // resolved against its path.
  testing::TempDir dir_;
};

TEST_F(ConfigTest, AFileThatSetsOnlyThePortKeepsEveryOtherDefault) {
  // value() is called directly, so a failed load stops the test at this line instead of letting it
  // read fields of an empty result.
  const Config config = load("[server]\nport = \"8080\"\n").value();
  EXPECT_EQ(config.server.port, "8080");
  EXPECT_EQ(config.server.ip, "0.0.0.0");
  EXPECT_EQ(config.server.read_timeout.Chrono(), seconds(600));
  EXPECT_EQ(config.server.write_timeout.Chrono(), seconds(600));
  EXPECT_EQ(config.aes.key, "9081726354453627");
  EXPECT_EQ(config.log.log_config_file, "log_linux.xml");
  EXPECT_EQ(config.base.digest_method, 0);
  EXPECT_EQ(config.base.digest_per_thread_record_num, 30);
  EXPECT_TRUE(config.oes.daemon.providers.empty());
  // 256 << 20 is 256 MiB per entry and 1 << 30 is 1 GiB per package.
  EXPECT_EQ(config.documents.max_entry_size, 256 << 20);
  EXPECT_EQ(config.documents.max_package_size, 1 << 30);
}

TEST_F(ConfigTest, DecodesEverySectionCaseInsensitively) {
  // Sections are written BASE, Server and oes.SubProcess, and the key MAX_PROC is upper case, so
  // the assertions below show that names match regardless of case. The [unknown] section is
  // ignored rather than refused.
  const Config config = load(R"(
[BASE]
MAX_PROC = 3
digest_method = 1
digest_per_thread_record_num = 7
[Server]
ip = "127.0.0.1"
port = "99"
read_timeout = "30s"
write_timeout = "0"
[log]
log_config_file = "log.xml"
[aes]
key = "0123456789abcdef0123456789abcdef"
[oes.daemon]
providers = [["a", "A"], ["b", "B", "true"]]
[oes.SubProcess]
providers = [["c", "C"]]
[documents]
roots = ["/srv/documents"]
hosts = ["docs.example", "127.0.0.1:8080"]
[unknown]
x = 1
)")
                            .value();
  // MAX_PROC = 3 lies within 1..1024 and so is taken as it is; TheProcessorLimit shows the clamp.
  EXPECT_EQ(config.ProcessorLimit(), 3);
  EXPECT_EQ(config.base.digest_method, 1);
  EXPECT_EQ(config.base.digest_per_thread_record_num, 7);
  EXPECT_EQ(config.server.ip, "127.0.0.1");
  EXPECT_EQ(config.server.read_timeout.Chrono(), seconds(30));
  // "0" is accepted without a unit, while "30" is refused in RefusesBadFilesAndValues; zero gives
  // zero nanoseconds.
  EXPECT_EQ(config.server.write_timeout.Nanoseconds(), 0);
  EXPECT_EQ(config.log.log_config_file, "log.xml");
  EXPECT_EQ(config.aes.key, "0123456789abcdef0123456789abcdef");
  ASSERT_EQ(config.oes.daemon.providers.size(), 2u);
  // A provider row keeps every string given, so a row may have more than two columns.
  EXPECT_EQ(config.oes.daemon.providers[1], (std::vector<std::string>{"b", "B", "true"}));
  ASSERT_EQ(config.oes.subprocess.providers.size(), 1u);
  EXPECT_EQ(config.documents.roots, std::vector<std::string>{"/srv/documents"});
  EXPECT_EQ(config.documents.hosts, (std::vector<std::string>{"docs.example", "127.0.0.1:8080"}));
}

TEST_F(ConfigTest, NewKeysDefaultToTheOpenBehaviour) {
  // An empty file is valid and yields every default.
  const Config defaults = load("").value();
  EXPECT_TRUE(defaults.server.allowed_origins.empty());
  EXPECT_TRUE(defaults.documents.roots.empty());
  EXPECT_TRUE(defaults.documents.hosts.empty());
  EXPECT_EQ(defaults.oes.socket, "/tmp/qv-oes.sock");
  EXPECT_EQ(defaults.audit.file, "audit/seals.jsonl");
  EXPECT_EQ(defaults.audit.anchor_every, 100);
  EXPECT_EQ(defaults.audit.max_size, 64 << 20);

  const Config set = load(
                         "[server]\nallowed_origins = [\"http://127.0.0.1:8098\"]\n"
                         "[oes]\nsocket = \"/run/user/1000/qv-oes.sock\"\n"
                         "[Audit]\nfile = \"\"\nanchor_every = 10\nmax_size = 4096\n")
                         .value();
  EXPECT_EQ(set.server.allowed_origins, std::vector<std::string>{"http://127.0.0.1:8098"});
  EXPECT_EQ(set.oes.socket, "/run/user/1000/qv-oes.sock");
  // An empty audit file name is accepted as a set value, unlike an empty oes socket, which is
  // refused.
  EXPECT_EQ(set.audit.file, "");
  EXPECT_EQ(set.audit.anchor_every, 10);
  EXPECT_EQ(set.audit.max_size, 4096);
}

// [verify]: nothing trusted by default; paths are taken beside the configuration file.
TEST_F(ConfigTest, TrustSourcesLieBesideTheConfiguration) {
  const Config defaults = load("").value();
  // With no [verify] section every trust list is empty.
  EXPECT_TRUE(defaults.trust.signer_anchors.empty() && defaults.trust.seal_maker_anchors.empty() &&
              defaults.trust.timestamp_anchors.empty() && defaults.trust.intermediates.empty() &&
              defaults.trust.revocation_lists.empty());
  // A single string for signer_anchors becomes a one-element list, and the key crls fills
  // trust.revocation_lists.
  const Config set = load(
                         "[Verify]\nsigner_anchors = \"anchors\"\n"
                         "seal_maker_anchors = [\"/etc/qv/makers.pem\", \"makers\"]\n"
                         "crls = [\"crls/a.crl\"]\n")
                         .value();
  // Relative paths are joined to the configuration file's directory and absolute ones are kept.
  // For example, "makers" becomes <dir>/makers, while /etc/qv/makers.pem stays as written.
  const std::string beside = dir_.path().string();
  EXPECT_EQ(set.trust.signer_anchors, std::vector<std::string>{beside + "/anchors"});
  EXPECT_EQ(set.trust.seal_maker_anchors,
            (std::vector<std::string>{"/etc/qv/makers.pem", beside + "/makers"}));
  EXPECT_EQ(set.trust.revocation_lists, std::vector<std::string>{beside + "/crls/a.crl"});
}

TEST_F(ConfigTest, PortFlagOverridesTheFileWhenNotEmpty) {
  // A non-empty flag wins over the file; an empty flag falls back to the file's "1".
  EXPECT_EQ(load("[server]\nport = \"1\"\n", "8080").value().server.port, "8080");
  EXPECT_EQ(load("[server]\nport = \"1\"\n", "").value().server.port, "1");
}

// max_proc above 0 is the limit, up to 1024; 0 or less (the default) leaves the processor count.
TEST_F(ConfigTest, TheProcessorLimit) {
  // The processor count is the expected limit when max_proc is missing, zero or negative.
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  const struct {
    std::string toml;
    int limit;
  } kCases[] = {
      {"", processors},
      {"[base]\nmax_proc = 0\n", processors},
      {"[base]\nmax_proc = -3\n", processors},
      {"[base]\nmax_proc = 3\n", 3},
      {"[base]\nmax_proc = 1024\n", 1024},
      {"[base]\nmax_proc = 5000\n", 1024},
  };
  for (const auto& c : kCases) {
    // Labels any failure with the TOML of the case.
    SCOPED_TRACE(c.toml);
    EXPECT_EQ(load(c.toml).value().ProcessorLimit(), c.limit);
  }
}

// Each expected error is a prefix of the actual message. "not toml" checks only "toml: ", so the
// parser may add any detail after it.
TEST_F(ConfigTest, RefusesBadFilesAndValues) {
  const struct {
    std::string name, toml, error;
  } kCases[] = {
      {"timeout as a number", "[server]\nread_timeout = 30\n",
       "toml: key \"server.read_timeout\": expected a duration string such as \"600s\", found an "
       "integer"},
      {"timeout without a unit", "[server]\nread_timeout = \"30\"\n",
       "toml: key \"server.read_timeout\": time: missing unit in duration \"30\""},
      {"port as a number", "[server]\nport = 8080\n",
       "toml: key \"server.port\": expected a string, found an integer"},
      {"not toml", "[server\n", "toml: "},
      {"no digest workers", "[base]\ndigest_per_thread_record_num = 0\n",
       "digest_per_thread_record_num must be 1 or more, found 0"},
      {"no room for an entry", "[documents]\nmax_entry_size = 0\n",
       "[documents] max_entry_size must be 1 or more, found 0"},
      {"a package limit as text", "[documents]\nmax_package_size = \"1GiB\"\n",
       "toml: key \"documents.max_package_size\": expected an integer, found a string"},
      {"providers not rows", "[oes.daemon]\nproviders = [\"a\"]\n",
       "toml: key \"oes.daemon.providers\": expected an array of strings, found a string"},
      {"origins not strings", "[server]\nallowed_origins = [1]\n",
       "toml: key \"server.allowed_origins\": expected a string, found an integer"},
      {"roots not an array", "[documents]\nroots = \"/srv\"\n",
       "toml: key \"documents.roots\": expected an array of strings, found a string"},
      {"an empty socket path", "[oes]\nsocket = \"\"\n", "[oes] socket must name a path"},
      {"a trail that never rotates", "[audit]\nmax_size = 0\n",
       "[audit] anchor_every must be 0 or more and max_size 1 or more, found 100 and 0"},
      {"a trail file as a number", "[audit]\nfile = 1\n",
       "toml: key \"audit.file\": expected a string, found an integer"},
      {"anchors as a number", "[verify]\nsigner_anchors = 1\n",
       "toml: key \"verify.signer_anchors\": expected an array of strings, found an integer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto config = load(c.toml);
    ASSERT_FALSE(config.has_value());
    // rfind with position 0 can only match at index 0, which makes this a starts-with check; on
    // failure the full text is printed.
    EXPECT_EQ(config.error().text.rfind(c.error, 0), 0u) << config.error().text;
  }
}

TEST_F(ConfigTest, AMissingFileStopsStartUp) {
  // dir_.File only names a path in the temporary directory, and nothing is written there, so
  // InitConfig meets a missing file.
  auto config = InitConfig(dir_.File("config.toml"), "");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().text,
            "open " + dir_.File("config.toml") + ": no such file or directory");
}

}  // namespace
}  // namespace qv::server
