// The audit trail of the real service: what its records say, what qv-sign makes of them, and a
// service killed in the middle of a signing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "audit/trail_files.h"
#include "common/crypto/sm2.h"
#include "common/files.h"
#include "common/text.h"
#include "dev_service.h"
#include "protocol/argument_cipher.h"
#include "qv_sign_fixture.h"
#include "support/envelopes.h"
#include "support/http_client.h"
#include "support/program.h"
#include "support/zip_builder.h"

namespace qv::e2e {
namespace {

// Hashes the file's whole contents with SM3 and hex-encodes the digest, the form the trail's
// document digests are compared against below; a failed read or hash throws from value() instead
// of returning a string.
std::string sm3Of(const std::string& path) {
  return common::HexEncode(crypto::Sm3(common::ReadAll(path).value()).value());
}

class AuditE2eTest : public QvSignFixture {
 protected:
  // Reads every record of the trail file. A failed read counts as a test failure and gives an
  // empty list, so the size assertions that follow fail instead of crashing.
  std::vector<nlohmann::json> records() {
    std::vector<nlohmann::json> found;
    const auto read = audit::ReadRecords(trail());
    EXPECT_TRUE(read.has_value());
    for (const auto& record : read.value_or(std::vector<nlohmann::ordered_json>{})) {
      // Each ordered record is dumped and parsed again as plain json, so the tests can index it
      // and compare it with literal values.
      found.push_back(nlohmann::json::parse(record.dump()));
    }
    return found;
  }
  // The trail sits in the app folder under audit/, one JSON record per line.
  std::string trail() const { return app_.File("audit/seals.jsonl"); }
};

TEST_F(AuditE2eTest, ASigningItsDeliveriesAndAFailureAreRecordedAndTheTrailHolds) {
  ASSERT_EQ(run({"sign", document_, "--provider", "dev", "--seal", "demo", "--page", "1", "--x",
                 "20", "--y", "30", "--out", app_.File("one.ofd")}),
            0)
      << output_;
  const std::string downloaded = sm3Of(app_.File("one.ofd"));
  EXPECT_NE(run({"sign", document_, "--provider", "dev", "--seal", "no-such-seal", "--page", "1",
                 "--x", "20", "--y", "30", "--out", app_.File("two.ofd")}),
            0);
  ASSERT_EQ(run({"sign", app_.File("one.ofd"), "--provider", "dev", "--seal", "demo",
                 "--cross-page", "--in-place"}),
            0)
      << output_;

  // The three runs leave five records in order. The first signing writes a signing record and,
  // because of --out, a download. The failed signing writes one record. The in-place cross-page
  // signing writes a signing record and a saved record.
  const auto found = records();
  // On a wrong count the whole trail text is printed for diagnosis.
  ASSERT_EQ(found.size(), 5u) << testing::ReadFileOrEmpty(trail());
  const auto& signing = found[0];
  EXPECT_EQ(signing["seq"], 1);
  EXPECT_EQ(signing["event"], "signing");
  EXPECT_EQ(signing["outcome"], "signed");
  // The record holds the port as a string, hence the to_string.
  EXPECT_EQ(signing["instance"]["port"], std::to_string(service_.port()));
  EXPECT_TRUE(signing["client"]["address"].get<std::string>().starts_with("127.0.0.1:"));
  EXPECT_EQ(signing["document"]["location"], document_);
  EXPECT_EQ(signing["document"]["before"], sm3Of(document_));
  EXPECT_EQ(signing["seal"]["name"], "QV Demo Seal");
  EXPECT_EQ(signing["seal"]["sm3"].get<std::string>().size(), 64u);
  EXPECT_EQ(signing["signer"]["subject"], "CN=QV Demo Seal,O=QV Development,C=CN");
  // Pages are listed as strings, not numbers.
  EXPECT_EQ(signing["pages"], nlohmann::json::array({"1"}));
  // What the client downloaded is the package the record names.
  EXPECT_EQ(found[1]["event"], "downloaded");
  EXPECT_EQ(found[1]["sm3"], downloaded);
  EXPECT_EQ(signing["document"]["after"], downloaded);
  EXPECT_EQ(found[2]["outcome"], "failed");
  EXPECT_FALSE(found[2]["reason"].get<std::string>().empty());
  EXPECT_EQ(found[3]["mode"], "cross-page");
  // A cross-page signing names one page per covered page, five for the fixture document.
  EXPECT_EQ(found[3]["pages"].size(), 5u);
  EXPECT_EQ(found[4]["event"], "saved");
  EXPECT_EQ(found[4]["sm3"], sm3Of(app_.File("one.ofd")));
  // The digests chain: the in-place signing's "after" is the digest of the file the saved record
  // names.
  EXPECT_EQ(found[3]["document"]["after"], found[4]["sm3"]);
  // Digests, names and addresses only: never a session id itself.
  const std::string text = testing::ReadFileOrEmpty(trail());
  EXPECT_EQ(text.find("BEGIN"), std::string::npos);

  // The web page's History: the records of one document, through the service.
  const std::string key = protocol::kDefaultArgumentKey;
  auto listed = testing::OpenEnvelope(
      testing::PostForm(service_.port(), "/auditList",
                        testing::EncipheredForm({{"f", document_}, {"n", "2"}}, key))
          .body,
      key);
  // Parsing without exceptions turns a non-JSON answer into a discarded value, which fails
  // is_array and prints the raw text.
  auto history = nlohmann::json::parse(listed.plain, nullptr, false);
  ASSERT_TRUE(history.is_array()) << listed.plain;
  // With n = 2 the service returns only the two latest records that concern the document, in seq
  // order: 2 (the download) and 3 (the failure), not 1.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0]["seq"], 2);
  EXPECT_EQ(history[1]["seq"], 3);

  // The audit subcommands run without the service; they read the trail file directly.
  EXPECT_EQ(run({"audit", "list"}, false), 0) << output_;
  EXPECT_TRUE(said("signed")) << output_;
  EXPECT_TRUE(said("downloaded")) << output_;
  EXPECT_EQ(run({"audit", "list", "--seal", "no-such-seal", "--json"}, false), 0) << output_;
  // No record matches the unknown seal, so the JSON output is a single line.
  EXPECT_EQ(std::count(output_.begin(), output_.end(), '\n'), 1) << output_;
  // Record 4 is the cross-page signing.
  EXPECT_EQ(run({"audit", "show", "4"}, false), 0) << output_;
  EXPECT_TRUE(said("\"mode\": \"cross-page\"")) << output_;
  // While the service runs, the records after the last checkpoint are expected.
  EXPECT_EQ(run({"audit", "verify"}, false), 0) << output_;
  EXPECT_TRUE(said("being written")) << output_;

  // Stopping the service lets verify count the whole trail: 5 records, 1 file, 1 checkpoint.
  ASSERT_EQ(service_.Stop(), 0);
  EXPECT_EQ(run({"audit", "verify"}, false), 0) << output_;
  EXPECT_TRUE(said("5 records in 1 files, 1 checkpoints")) << output_;
  // A record edited afterwards is found.
  std::string edited = common::ReadAll(trail()).value();
  // The pattern and its replacement are both 18 characters long, so only record 3's outcome
  // changes and no other byte moves. The verifier reports the problem at record 4.
  edited.replace(edited.find("\"outcome\":\"failed\""), 18, "\"outcome\":\"signed\"");
  ASSERT_TRUE(common::WriteFile(trail(), edited).has_value());
  EXPECT_EQ(run({"audit", "verify"}, false), 1) << output_;
  EXPECT_TRUE(said("problem: record 4")) << output_;
}

// Killed in the middle of signings, again and again: after each restart the trail holds, and
// every signing has a whole record or none.
TEST_F(AuditE2eTest, AKilledServiceLeavesATrailThatHolds) {
  // Three rounds, each killing the service 100, 250 and 400 ms after the signing started, so
  // different moments of the signing are hit.
  for (int kill = 0; kill < 3; ++kill) {
    // Runs qv-sign as a separate process pointed at the service's URL, with its output kept in
    // cli.txt, so it can be in flight during the kill.
    testing::Program signing(
        app_.File("qv-sign"),
        {"sign", document_, "--provider", "dev", "--seal", "demo", "--cross-page", "--out",
         app_.File("out.ofd"), "--server=" + service_.url()},
        app_.path().string(), app_.File("cli.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 150 * kill));
    service_.KillAndRestart();
    // The client's exit status is ignored: an interrupted signing may succeed or fail, and only
    // the trail is judged.
    signing.WaitForExit(60);
  }
  // A final signing against the last restarted service, so the trail must end with its two
  // records.
  ASSERT_EQ(run({"sign", document_, "--provider", "dev", "--seal", "demo", "--page", "1", "--x",
                 "20", "--y", "30", "--out", app_.File("last.ofd")}),
            0)
      << output_;
  ASSERT_EQ(service_.Stop(), 0);
  EXPECT_EQ(run({"audit", "verify"}, false), 0) << output_;
  EXPECT_TRUE(said("the trail holds")) << output_;
  const auto found = records();
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[found.size() - 2]["outcome"], "signed");
  EXPECT_EQ(found.back()["event"], "downloaded");
  // Seq numbers run 1, 2, 3… with no gap or repeat across the restarts.
  for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i]["seq"], i + 1);
}

}  // namespace
}  // namespace qv::e2e
