// Runs the real qv-oes in its one-shot mode against the test providers.

#include <gtest/gtest.h>

#include "common/files.h"
#include "protocol/records.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace qv::e2e {
namespace {

// Path of the qv-oes binary in the build's binary folder, started once per run() as a separate
// process.
const std::string kHost = std::string(QV_BIN_DIR) + "/qv-oes";
// Maps a provider name to its shared library in the build's binary folder, e.g. "qv_test_provider"
// becomes QV_BIN_DIR + "/libqv_test_provider.so".
std::string library(const std::string& name) {
  return std::string(QV_BIN_DIR) + "/lib" + name + ".so";
}

class OesHostE2eTest : public ::testing::Test {
 protected:
  OesHostE2eTest() {
    dir_.Write("log.xml", "<logging level=\"debug\"><rotating-file path=\"oes.log\"/></logging>");
    // Two providers, "test" and "empty-seal", each a [key, name, library] row. The trailing comma
    // before the closing bracket is allowed in TOML arrays. The log goes to oes.log in the temp
    // folder.
    dir_.Write("oes.toml",
               "[log]\nlog_config_file = \"log.xml\"\n[oes]\nproviders = [\n"
               "  [\"test\", \"Test\", \"" +
                   library("qv_test_provider") +
                   "\"],\n"
                   "  [\"empty-seal\", \"Empty\", \"" +
                   library("qv_test_provider_empty_seal") + "\"],\n]\n");
  }

  // Runs qv-oes with `arguments` and answers its exit status.
  int run(const std::vector<std::string>& arguments) {
    // Each call starts a fresh process in the temp folder, so the relative "oes.toml" and
    // "log.xml" resolve there. Its output goes to output.txt, which output() reads.
    testing::Program host(kHost, arguments, dir_.path().string(), dir_.File("output.txt"));
    return host.WaitForExit(30);
  }

  // Every parameter set names the same "result" file, so result() reads whatever the last run
  // wrote there, or an empty string when the file is absent.
  std::string parameters(const std::string& provider, const std::string& seal_id = "seal-1") {
    protocol::GetSealParameter parameter;
    parameter.provider = provider;
    parameter.result_file = dir_.File("result");
    parameter.seal_id = seal_id;
    return protocol::Encode(parameter);
  }

  std::string log() const { return testing::ReadFileOrEmpty(dir_.File("oes.log")); }
  std::string output() const { return testing::ReadFileOrEmpty(dir_.File("output.txt")); }
  std::string result() const { return testing::ReadFileOrEmpty(dir_.File("result")); }

  testing::TempDir dir_;
};

TEST_F(OesHostE2eTest, OneShotCommandWritesItsResultFile) {
  EXPECT_EQ(run({"-m", "0", "-c", "oes.toml", "-cmd", "getseal", "-p", parameters("test")}), 0);
  EXPECT_EQ(result(), "SEAL:seal-1");
  EXPECT_NE(log().find("qv oes component ver: \"0.1.1\""), std::string::npos);

  // The "--m=0" spelling and an upper-case command name are both accepted. No -c is given, yet
  // provider "test" is found, so the run falls back to the working folder's oes.toml.
  EXPECT_EQ(run({"--m=0", "-cmd", "GETSEALLIST", "-p", parameters("test")}), 0);
  EXPECT_EQ(protocol::DecodeSealList(result()).value().size(), 1u);
}

TEST_F(OesHostE2eTest, AFailedCommandEndsWithStatusTwo) {
  // Seal id "nope" makes the test provider fail with its error 3. That gives status 2, and the
  // result file is created but left empty.
  EXPECT_EQ(run({"-m", "0", "-cmd", "getseal", "-p", parameters("test", "nope")}), 2);
  EXPECT_EQ(result(), "");
  EXPECT_TRUE(common::IsFileExists(dir_.File("result")));
  EXPECT_NE(output().find("test provider error 3"), std::string::npos);
  EXPECT_NE(log().find("process command(getseal) cmdParameters(" + parameters("test", "nope") +
                       ") error(test provider error 3)"),
            std::string::npos);

  // With neither -cmd nor -p the run fails with status 2 before any provider is called, and the
  // logged command and parameters are both empty.
  EXPECT_EQ(run({"-m", "0"}), 2);
  EXPECT_NE(log().find("process command() cmdParameters() error(command or parameters is empty)"),
            std::string::npos);

  EXPECT_EQ(run({"-m", "0", "-cmd", "nonsense", "-p", parameters("test")}), 2);
  // An unknown command may leave the result file absent or empty, but never with content.
  EXPECT_FALSE(common::IsFileExists(dir_.File("result")) && result() != "");
}

TEST_F(OesHostE2eTest, AFaultCaughtByTheGuardCountsAsSuccess) {
  // The empty-seal provider throws inside the command. The guard logs the exception text and still
  // ends with status 0 and an empty result file.
  EXPECT_EQ(run({"-m", "0", "-cmd", "getseallist", "-p", parameters("empty-seal")}), 0);
  EXPECT_TRUE(common::IsFileExists(dir_.File("result")));
  EXPECT_EQ(result(), "");
  EXPECT_NE(log().find("process command exception(seal data is empty)"), std::string::npos);
}

TEST_F(OesHostE2eTest, StartUpOutcomes) {
  // -m 2 without a command still logs the version line and exits 0.
  EXPECT_EQ(run({"-m", "2"}), 0);
  EXPECT_NE(log().find("qv oes component ver: \"0.1.1\""), std::string::npos);
  // An undefined flag gives status 2 and prints the flag error followed by the usage text, which
  // includes the -p description.
  EXPECT_EQ(run({"-x"}), 2);
  EXPECT_NE(output().find("flag provided but not defined: -x"), std::string::npos);
  EXPECT_NE(output().find("oes command parameters(json format)"), std::string::npos);
  EXPECT_EQ(run({"-c", "missing.toml"}), 2);
  EXPECT_NE(output().find("open missing.toml: no such file or directory"), std::string::npos);
  // A configuration without [log]: oes.log is deleted first, so its absence after the run shows
  // that nothing was logged, and the start ends with status 1.
  dir_.Write("nolog.toml", "[oes]\nproviders = []\n");
  std::filesystem::remove(dir_.File("oes.log"));
  EXPECT_EQ(run({"-m", "2", "-c", "nolog.toml"}), 1);
  EXPECT_FALSE(common::IsFileExists(dir_.File("oes.log")));
}

}  // namespace
}  // namespace qv::e2e
