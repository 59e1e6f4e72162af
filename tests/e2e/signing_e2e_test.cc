// Signs real documents through the HTTP API with the development seal provider, then checks the
// package entry by entry and verifies the signature.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "common/base64.h"
#include "common/crypto/sm2.h"
#include "common/files.h"
#include "common/process.h"
#include "oeshost/oes_library.h"
#include "ofd/ofd_records.h"
#include "support/envelopes.h"
#include "support/http_client.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// The key passed to EncipheredForm for requests and to OpenEnvelope for answers.
constexpr char kKey[] = "9081726354453627";
const std::string kBin = QV_BIN_DIR;

class SigningE2eTest : public ::testing::Test {
 protected:
  // Runs qv-devoes-init once for the whole suite, creating the "demo" seal under the store's
  // "root" and "seals" folders. The store is heap-allocated so it outlives every test, and is
  // deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    store_ = new testing::TempDir();
    // Issued by a development root, with a time-stamp authority: trusted where [verify] names
    // the root, intact elsewhere.
    testing::Program init(
        kBin + "/qv-devoes-init",
        {"-id", "demo", "-ca", store_->File("root"), "-tsa", store_->File("seals")},
        store_->path().string(), store_->File("init.txt"));
    ASSERT_EQ(init.WaitForExit(30), 0);
  }
  static void TearDownTestSuite() { delete store_; }

  // Each test gets its own application folder with symlinked programs, two log configurations and
  // oes.toml. config.toml is written by start(), so each test picks its own sections.
  SigningE2eTest() : port_(testing::FreePort()) {
    fs::create_symlink(kBin + "/qv-signature-server", app_.File("qv-signature-server"));
    fs::create_symlink(kBin + "/qv-oes", app_.File("qv-oes"));
    app_.Write("log.xml", "<logging level=\"debug\"><rotating-file path=\"" +
                              app_.File("server.log") + "\"/></logging>");
    app_.Write("oes-log.xml", "<logging level=\"info\"><rotating-file path=\"" +
                                  app_.File("oes.log") + "\"/></logging>");
    // The shared tail of a provider row: display name, libqv-devoes.so and the suite's seals
    // folder as a fourth element. Prefixing "dev" or "child" completes it, e.g. ["dev", "Dev",
    // lib, seals].
    const std::string row =
        "\", \"Dev\", \"" + kBin + "/libqv-devoes.so\", \"" + store_->File("seals") + "\"]";
    app_.Write("oes.toml", "[log]\nlog_config_file = \"" + app_.File("oes-log.xml") +
                               "\"\n[oes]\nproviders = [[\"dev" + row + ", [\"child" + row + "]\n");
  }
  // The server starts a qv-oes daemon, so any that is left running is killed. The result is
  // ignored.
  ~SigningE2eTest() override { (void)common::KillProcess("qv-oes"); }

  // `base` goes in before the oes sections, so callers add [base] or [verify] settings. "dev" is
  // signed through the daemon, "child" through a child process.
  void start(const std::string& base = "") {
    app_.Write("config.toml", "[server]\nip = \"127.0.0.1\"\nport = \"" + std::to_string(port_) +
                                  "\"\n[log]\nlog_config_file = \"log.xml\"\n" + base +
                                  "[oes.daemon]\nproviders = [[\"dev\", \"Dev\", \"false\"]]\n"
                                  "[oes.subprocess]\nproviders = [[\"child\", \"Child\"]]\n");
    server_ = std::make_unique<testing::Program>(app_.File("qv-signature-server"),
                                                 std::vector<std::string>{}, app_.path().string(),
                                                 app_.File("output.txt"));
    // Waits up to 20 for the port. A test that must see the start fail writes its own config
    // instead, as AnUnreadableTrustSourceStopsTheStart does.
    ASSERT_TRUE(server_->WaitForPort(port_, 20));
  }

  // The argument pairs are enciphered into one form with kKey, and the answer envelope is opened
  // with the same key.
  testing::Envelope post(const std::string& route,
                         const std::vector<std::pair<std::string, std::string>>& arguments) {
    return testing::OpenEnvelope(
        testing::PostForm(port_, route, testing::EncipheredForm(arguments, kKey)).body, kKey);
  }

  // The plain answer to /open is the session id used by every later request.
  std::string open(const std::string& path) { return post("/open", {{"f", path}}).plain; }

  // Starts a signing and answers its final progress.
  int sign(const std::string& session, const std::string& provider, const std::string& page,
           bool cross_page, const std::string& doc = "0") {
    // Places the "demo" seal at x 10, y 20 on `page`, or across pages when cross_page is true. The
    // answer is a task id, expected to be 32 characters long.
    const std::string task = post("/signSeal", {{"u", session},
                                                {"d", doc},
                                                {"p", page},
                                                {"i", "demo"},
                                                {"x", "10"},
                                                {"y", "20"},
                                                {"b", cross_page ? "true" : "false"},
                                                {"sp", provider}})
                                 .plain;
    EXPECT_EQ(task.size(), 32u);
    // Polls every 100 ms, 600 times, for up to 60 s. "100" means done and a leading "-" means
    // failed, which stoi turns into a negative status. If neither comes, it answers 0.
    for (int i = 0; i < 600; ++i) {
      const std::string progress = post("/signProgress", {{"u", session}, {"t", task}}).plain;
      if (progress == "100" || progress.starts_with("-")) return std::stoi(progress);
      std::this_thread::sleep_for(100ms);
    }
    return 0;
  }

  // Writes the session's current package to downloaded.ofd and answers its entries keyed by name.
  std::map<std::string, std::string> download(const std::string& session) {
    common::WriteFile(app_.File("downloaded.ofd"), post("/download", {{"u", session}}).plain);
    std::map<std::string, std::string> entries;
    for (auto& entry : testing::ReadZip(app_.File("downloaded.ofd")))
      entries[entry.name] = entry.content;
    return entries;
  }

  // Every reference of the signature in `folder` matches its entry, and the signature verifies.
  void verify(const std::map<std::string, std::string>& entries, const std::string& folder) {
    ASSERT_TRUE(entries.contains(folder + "Signature.xml"));
    ASSERT_TRUE(entries.contains(folder + "Seal.esl"));
    ASSERT_TRUE(entries.contains(folder + "SignedValue.dat"));
    const std::string description = entries.at(folder + "Signature.xml");
    const auto signature = ofd::ReadSignature(description).value();
    EXPECT_FALSE(signature.ReferenceList.empty());
    for (const auto& reference : signature.ReferenceList) {
      SCOPED_TRACE(reference.FileRef);
      // A FileRef is absolute, e.g. "/Doc_0/Signs/Sign_0/Seal.esl". Dropping the leading "/" gives
      // the entry name inside the package.
      const std::string name = reference.FileRef.substr(1);
      ASSERT_TRUE(entries.contains(name));
      // Each CheckValue must be the Base64 of the SM3 digest of the referenced entry's current
      // bytes.
      EXPECT_EQ(reference.CheckValue, common::Base64Encode(crypto::Sm3(entries.at(name)).value()));
    }
    // Loads the development provider library directly, with the same seals folder. It verifies the
    // stored seal and signed value against the SM3 of Signature.xml, with empty strings and 0 for
    // the other arguments.
    oeshost::OESBase oes;
    ASSERT_TRUE(oes.LoadOES(kBin + "/libqv-devoes.so", store_->File("seals")).has_value());
    auto verified = oes.Verify(entries.at(folder + "Seal.esl"), crypto::Sm3(description).value(),
                               "", "", "", entries.at(folder + "SignedValue.dat"), 0);
    EXPECT_TRUE(verified.has_value()) << verified.error().text;
  }

  std::string log() const { return testing::ReadFileOrEmpty(app_.File("server.log")); }

  static testing::TempDir* store_;
  testing::TempDir app_;
  testing::TempDir documents_;
  uint16_t port_;
  std::unique_ptr<testing::Program> server_;
};
// Set in SetUpTestSuite and shared by every test of the suite.
testing::TempDir* SigningE2eTest::store_ = nullptr;

// A sealed document saved to another path: the original keeps its bytes, the seal stays pending,
// and a save in place writes it after all; both packages verify.
TEST_F(SigningE2eTest, ASaveToAnotherPathLeavesTheOriginalAsItWas) {
  start();
  const std::string original = testing::CopyFixture("one-page.ofd", documents_.path());
  // The original's bytes are kept, so both saves can be compared against them.
  const std::string bytes = common::ReadAll(original).value();
  const std::string session = open(original);
  ASSERT_EQ(sign(session, "dev", "1", false), 100);
  const std::string elsewhere = documents_.File("sealed.ofd");
  // "f" names another path, so the signed package goes there and the original must keep its bytes.
  ASSERT_EQ(post("/save", {{"u", session}, {"f", elsewhere}}).plain, "0");
  EXPECT_EQ(common::ReadAll(original).value(), bytes);
  // A save without "f" writes the pending seal into the original after all, so its bytes now
  // differ.
  ASSERT_EQ(post("/save", {{"u", session}}).plain, "0");
  EXPECT_NE(common::ReadAll(original).value(), bytes);
  for (const std::string& package : {elsewhere, original}) {
    SCOPED_TRACE(package);
    // The qv-sign command line checks each saved package. --intact-is-enough accepts "intact"
    // without a trusted root.
    testing::Program verify(kBin + "/qv-sign", {"verify", package, "--intact-is-enough"},
                            app_.path().string(), app_.File("verify.txt"));
    EXPECT_EQ(verify.WaitForExit(60), 0) << testing::ReadFileOrEmpty(app_.File("verify.txt"));
  }
}

TEST_F(SigningE2eTest, ASingleStampThroughTheDaemonThenASecondThroughAChild) {
  start();
  const std::string session = open(testing::CopyFixture("one-page.ofd", documents_.path()));
  ASSERT_EQ(sign(session, "dev", "1", false), 100);
  auto entries = download(session);
  const auto ofd = ofd::ReadOFD(entries.at("OFD.xml")).value();
  // The first signature adds Signatures.xml to the document body, with MaxSignId 1 and the
  // signature in folder Sign_0.
  EXPECT_EQ(ofd.DocBodyList[0].Signatures, "Doc_0/Signs/Signatures.xml");
  const auto list = ofd::ReadSignatures(entries.at("Doc_0/Signs/Signatures.xml")).value();
  EXPECT_EQ(list.MaxSignId, "1");
  ASSERT_EQ(list.SignatureLocList.size(), 1u);
  EXPECT_EQ(list.SignatureLocList[0].BaseLoc, "Sign_0/Signature.xml");
  verify(entries, "Doc_0/Signs/Sign_0/");
  const auto signature = ofd::ReadSignature(entries.at("Doc_0/Signs/Sign_0/Signature.xml")).value();
  // Seal.esl is the last of the signature's references.
  EXPECT_EQ(signature.ReferenceList.back().FileRef, "/Doc_0/Signs/Sign_0/Seal.esl");
  // The stamp lands on page 1 at the x 10, y 20 that sign() passed.
  EXPECT_NE(entries.at("Doc_0/Signs/Sign_0/Signature.xml")
                .find("<ofd:StampAnnot PageRef=\"1\" ID=\"1\" Boundary=\"10 20 40 40\">"),
            std::string::npos);
  // The daemon's sign step says what it signs: the description's length, the digest's (SM3: 32
  // bytes) and the command sent.
  const std::string lines = log();
  // The daemon logs the length of Signature.xml as puchData, so this value ties the log line to
  // the signed description.
  const std::string description_length =
      std::to_string(entries.at("Doc_0/Signs/Sign_0/Signature.xml").size());
  EXPECT_NE(lines.find("[info] puchData: " + description_length + "\n"), std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[info] puchDigestValue: 32\n"), std::string::npos);
  EXPECT_NE(lines.find("[info] commandData: {\"command\":\"sign\""), std::string::npos);

  ASSERT_EQ(sign(session, "child", "1", false), 100);
  // Searching from the old log length looks only at lines written after the first signing. A
  // child-process signing logs no puchData line.
  EXPECT_EQ(log().find("puchData: ", lines.size()), std::string::npos);  // not for a child
  entries = download(session);
  // The second signature joins the first in the same list, in folder Sign_1.
  EXPECT_EQ(
      ofd::ReadSignatures(entries.at("Doc_0/Signs/Signatures.xml")).value().SignatureLocList.size(),
      2u);
  verify(entries, "Doc_0/Signs/Sign_1/");
}

// /signatures reports what the service signed, and what changed after.
TEST_F(SigningE2eTest, TheSignatureReportFollowsTheDocument) {
  start();
  const std::string session = open(testing::CopyFixture("one-page.ofd", documents_.path()));
  // A bare answer becomes a null json, so refusals differ from an empty array.
  auto report = [&](const std::string& doc = "0") {
    const auto answer = post("/signatures", {{"u", session}, {"d", doc}});
    return answer.bare ? nlohmann::json() : nlohmann::json::parse(answer.plain);
  };
  // An unsigned document reports an empty array.
  EXPECT_EQ(report(), nlohmann::json::array());
  ASSERT_EQ(sign(session, "dev", "1", false), 100);
  auto signed_report = report();
  ASSERT_EQ(signed_report.size(), 1u) << signed_report;
  EXPECT_EQ(signed_report[0]["valid"], true) << signed_report;
  // No [verify]: nothing vouches for the seal's root.
  EXPECT_EQ(signed_report[0]["status"], "intact") << signed_report;
  EXPECT_EQ(signed_report[0]["seal"]["name"], "QV Demo Seal");
  EXPECT_EQ(signed_report[0]["pages"], nlohmann::json::array({"1"}));

  // One byte of the page changed, pending in the session: the report names the page.
  const auto entries = download(session);
  std::string page = entries.at("Doc_0/Pages/Page_0/Content.xml");
  // Flips the lowest bit of the middle byte of the page. The change goes back with the "BASE64"
  // prefix and stays pending in the session.
  page[page.size() / 2] ^= 1;
  post("/write", {{"u", session},
                  {"f", "Doc_0/Pages/Page_0/Content.xml"},
                  {"v", "BASE64" + common::Base64Encode(page)}});
  auto changed = report();
  // The digest of the changed page no longer matches, so the signature turns invalid and that page
  // is listed as mismatched.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["valid"], false);
  EXPECT_EQ(changed[0]["status"], "invalid");
  EXPECT_EQ(changed[0]["references"]["mismatched"],
            nlohmann::json::array({"/Doc_0/Pages/Page_0/Content.xml"}));

  // What the route refuses gets the bare envelope and a line in the log.
  EXPECT_TRUE(report("x").is_null());
  EXPECT_NE(log().find("parse docIndex(x) error"), std::string::npos);
  EXPECT_TRUE(report("3").is_null());
  EXPECT_NE(log().find("check signatures error(the package has no document 3)"), std::string::npos);
  EXPECT_TRUE(post("/signatures", {{"u", session}}).bare);
  EXPECT_NE(log().find("lock argument('d')"), std::string::npos);
  EXPECT_TRUE(post("/signatures", {{"u", "no-such-session"}, {"d", "0"}}).bare);
}

// With the seal's root in [verify], the report says trusted, with the time its authority stamped.
TEST_F(SigningE2eTest, AServiceThatTrustsTheRootReportsTrusted) {
  const std::string root = store_->File("root");
  // The suite's root folder is the anchor for signers and seal makers, and its root-cert.pem for
  // time stamps.
  start("[verify]\nsigner_anchors = \"" + root + "\"\nseal_maker_anchors = \"" + root +
        "\"\ntimestamp_anchors = [\"" + root + "/root-cert.pem\"]\n");
  const std::string session = open(testing::CopyFixture("one-page.ofd", documents_.path()));
  ASSERT_EQ(sign(session, "dev", "1", false), 100);
  const auto answer = post("/signatures", {{"u", session}, {"d", "0"}});
  // Parses without throwing (nullptr callback, exceptions off), so a non-JSON answer fails the
  // next assertion instead of aborting.
  const auto report = nlohmann::json::parse(answer.plain, nullptr, false);
  ASSERT_TRUE(report.is_array() && report.size() == 1) << answer.plain;
  EXPECT_EQ(report[0]["status"], "trusted") << report;
  EXPECT_EQ(report[0]["time_source"], "timestamp") << report;
  EXPECT_EQ(report[0]["certificates"]["timestamp_authority"]["subject"],
            "CN=QV Development Time-Stamp Authority,O=QV Development,C=CN");
  EXPECT_EQ(report[0]["certificates"]["signer"]["issuer"],
            "CN=QV Development Root,O=QV Development,C=CN");
  EXPECT_NE(log().find("trust anchors: 1 for signers, 1 for seal makers, 1 for time stamps"),
            std::string::npos);
}

// A trust source that cannot be read stops the start with its reason, rather than reports that
// trust less than the operator configured.
TEST_F(SigningE2eTest, AnUnreadableTrustSourceStopsTheStart) {
  // config.toml is written directly, not through start(), because start() asserts that the port
  // opens and this server must exit.
  app_.Write("config.toml", "[server]\nip = \"127.0.0.1\"\nport = \"" + std::to_string(port_) +
                                "\"\n[log]\nlog_config_file = \"log.xml\"\n[verify]\n"
                                "signer_anchors = \"missing.pem\"\n");
  testing::Program server(app_.File("qv-signature-server"), {}, app_.path().string(),
                          app_.File("output.txt"));
  // Exit status 1 with "[verify]: " in the output, and the trust-source error in the log.
  EXPECT_EQ(server.WaitForExit(20), 1);
  EXPECT_NE(testing::ReadFileOrEmpty(app_.File("output.txt")).find("[verify]: "), std::string::npos)
      << testing::ReadFileOrEmpty(app_.File("output.txt"));
  EXPECT_NE(log().find("load [verify] trust sources error("), std::string::npos) << log();
}

TEST_F(SigningE2eTest, FindTextAnswersMatchesOrTheBareEnvelope) {
  start();
  const std::string session = open(testing::CopyFixture("one-page.ofd", documents_.path()));
  // One match, on page 1, with its position and size and the whole text object it lies in.
  auto found = post("/findText", {{"u", session}, {"d", "0"}, {"k", "Reader"}});
  EXPECT_EQ(found.plain, R"([{"page":"1","index":0,"x":49.7,"y":25.4,"w":9.0,"h":3.0,)"
                         R"("text":"你好呀，OFD Reader\u0026Writer！"}])");
  EXPECT_EQ(post("/findText", {{"u", session}, {"d", "0"}, {"k", "absent"}}).plain, "[]");
  // An empty "k" is refused with a logged reason, a missing "k" too. The one-page fixture has no
  // document 1, so that request is bare as well.
  EXPECT_TRUE(post("/findText", {{"u", session}, {"d", "0"}, {"k", ""}}).bare);
  EXPECT_NE(log().find("find text error(the text to find is empty)"), std::string::npos);
  EXPECT_TRUE(post("/findText", {{"u", session}, {"d", "0"}}).bare);
  EXPECT_NE(log().find("lock argument('k')"), std::string::npos);
  EXPECT_TRUE(post("/findText", {{"u", session}, {"d", "1"}, {"k", "OFD"}}).bare);
}

TEST_F(SigningE2eTest, ACrossPageStampWithParallelDigests) {
  // digest_method 1 with two records per digest thread, so the five pages are digested across
  // several threads.
  start("[base]\ndigest_method = 1\ndigest_per_thread_record_num = 2\n");
  const std::string session =
      open(testing::CopyFixture("multi-page-5-noarea.ofd", documents_.path()));
  // An empty page with cross_page true puts one stamp annotation on each of the five pages.
  ASSERT_EQ(sign(session, "dev", "", true), 100);
  const auto entries = download(session);
  verify(entries, "Doc_0/Signs/Sign_0/");
  const auto description = entries.at("Doc_0/Signs/Sign_0/Signature.xml");
  size_t stamps = 0;
  for (size_t at = description.find("<ofd:StampAnnot"); at != std::string::npos;
       at = description.find("<ofd:StampAnnot", at + 1)) {
    ++stamps;
  }
  EXPECT_EQ(stamps, 5u);
  // One of the stamp annotations carries a clip 8 wide and 40 high.
  EXPECT_NE(description.find("Clip=\"0 0 8 40\""), std::string::npos);
}

TEST_F(SigningE2eTest, AddingASealKeepsTheSealsAlreadyThere) {
  start();
  // A fixture that already holds signatures. After the in-place save, the package is read back
  // from this same path.
  const std::string path = testing::CopyFixture("signed-ses-v4.ofd", documents_.path());
  const std::string session = open(path);
  ASSERT_EQ(sign(session, "dev", "1", false), 100);
  ASSERT_EQ(post("/save", {{"u", session}}).plain, "0");
  std::map<std::string, std::string> entries;
  for (auto& entry : testing::ReadZip(path)) entries[entry.name] = entry.content;
  // The first signature's references still match the saved package.
  const auto first = ofd::ReadSignature(entries.at("Doc_0/Signs/Sign_0/Signature.xml")).value();
  for (const auto& reference : first.ReferenceList) {
    SCOPED_TRACE(reference.FileRef);
    const std::string name = reference.FileRef.substr(1);
    ASSERT_TRUE(entries.contains(name));
    EXPECT_EQ(common::Base64Decode(reference.CheckValue).value(),
              crypto::Sm3(entries.at(name)).value());
  }
  // Its list's MaxSignId is 2: the new signature is number 3, in the folder Sign_2.
  const auto list = ofd::ReadSignatures(entries.at("Doc_0/Signs/Signatures.xml")).value();
  // Two signatures already there: the list's MaxSignId goes to 3, and the new signature goes in
  // folder Sign_2, one below its number.
  EXPECT_EQ(list.MaxSignId, "3");
  EXPECT_EQ(list.SignatureLocList.back().BaseLoc, "Sign_2/Signature.xml");
  verify(entries, "Doc_0/Signs/Sign_2/");
}

TEST_F(SigningE2eTest, NumberingFollowsMaxSignIdWithItsPrefix) {
  start();
  // Rebuilds the one-page fixture with a Signatures.xml that holds only MaxSignId "s7" and no
  // signature entries.
  std::vector<testing::ZipEntry> entries;
  for (auto& entry : testing::ReadZip(testing::CopyFixture("one-page.ofd", documents_.path()))) {
    entries.push_back({entry.name, entry.content});
  }
  entries.push_back({"Doc_0/Signs/Signatures.xml",
                     "<?xml version=\"1.0\"?><ofd:Signatures "
                     "xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:MaxSignId>s7</ofd:MaxSignId></"
                     "ofd:Signatures>"});
  testing::WriteZip(documents_.File("s7.ofd"), entries);
  const std::string session = open(documents_.File("s7.ofd"));
  ASSERT_EQ(sign(session, "dev", "1", false), 100);
  const auto saved = download(session);
  const auto list = ofd::ReadSignatures(saved.at("Doc_0/Signs/Signatures.xml")).value();
  // The prefix is kept and the number goes up: "s7" becomes "s8". The location's ID is the bare 8,
  // and the folder is Sign_7, one below it as with Sign_2 for 3.
  EXPECT_EQ(list.MaxSignId, "s8");
  ASSERT_EQ(list.SignatureLocList.size(), 1u);
  EXPECT_EQ(list.SignatureLocList[0].ID, "8");
  verify(saved, "Doc_0/Signs/Sign_7/");
}

TEST_F(SigningE2eTest, FailuresEndWithANegativeProgressAndLeaveNothing) {
  start();
  const std::string path =
      testing::CopyFixture("signed-ses-v4-invoice-mixed-sizes.ofd", documents_.path());
  const std::string session = open(path);
  // This signed fixture refuses new signatures: the run ends at -1 and the protecting signature is
  // logged.
  EXPECT_EQ(sign(session, "dev", "1", false), -1);
  EXPECT_NE(log().find("document signatures are protected by signature "), std::string::npos);

  const std::string plain = open(testing::CopyFixture("one-page.ofd", documents_.path()));
  // Writes OFD.xml back with its own downloaded bytes, so the session holds a pending client write
  // that later failures must not disturb.
  post("/write", {{"u", plain},
                  {"f", "OFD.xml"},
                  {"v", "BASE64" + common::Base64Encode(download(plain).at("OFD.xml"))}});
  const std::string written = post("/read", {{"u", plain}, {"f", "OFD.xml"}}).plain;
  // Document 7 does not exist and provider "nobody" is not configured. Each run ends at -1.
  EXPECT_EQ(sign(plain, "dev", "1", false, "7"), -1);  // no such document
  EXPECT_NE(log().find("invalid doc index"), std::string::npos);
  EXPECT_EQ(sign(plain, "nobody", "1", false), -1);
  // The client's own unsaved write survives; nothing of the failed runs is saved.
  EXPECT_EQ(post("/read", {{"u", plain}, {"f", "OFD.xml"}}).plain, written);
  // Neither failed run left a seal in the session's package.
  const auto entries = download(plain);
  EXPECT_FALSE(entries.contains("Doc_0/Signs/Sign_0/Seal.esl"));
}

// The five-page fixture grown to `count` pages (copies of its first page), so that a signing runs
// long enough to be interrupted.
std::string manyPageDocument(const std::string& directory, int count) {
  // Copies the fixture, drops every Doc_0/Pages entry, and rewrites Document.xml's page list. Page
  // 0's content is captured before the `continue` that skips it.
  const auto source = testing::ReadZip(testing::CopyFixture("multi-page-5-noarea.ofd", directory));
  std::vector<testing::ZipEntry> entries;
  std::string first_page;
  for (const auto& entry : source) {
    if (entry.name == "Doc_0/Pages/Page_0/Content.xml") first_page = entry.content;
    if (entry.name.starts_with("Doc_0/Pages/")) continue;
    std::string content = entry.content;
    if (entry.name == "Doc_0/Document.xml") {
      std::string pages;
      // For count 3: pages with IDs 1000, 1001 and 1002 at Pages/Page_0 to Page_2/Content.xml.
      for (int i = 0; i < count; ++i) {
        pages += "<ofd:Page ID=\"" + std::to_string(1000 + i) + "\" BaseLoc=\"Pages/Page_" +
                 std::to_string(i) + "/Content.xml\"/>";
      }
      // Replaces everything between <ofd:Pages> and </ofd:Pages> with the generated list.
      const size_t begin = content.find("<ofd:Pages>") + std::string("<ofd:Pages>").size();
      content.replace(begin, content.find("</ofd:Pages>") - begin, pages);
    }
    entries.push_back({entry.name, content});
  }
  // Every generated page gets page 0's content.
  for (int i = 0; i < count; ++i)
    entries.push_back({"Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml", first_page});
  const std::string path = directory + "/pages-" + std::to_string(count) + ".ofd";
  testing::WriteZip(path, entries);
  return path;
}

// The daemon killed during a signing: the run ends within the time limits, complete and valid
// when the daemon died between two commands (the next one waits for the restarted daemon),
// negative when a command it was running never answers (60 s); the next signing is served.
TEST_F(SigningE2eTest, ASigningOutlivesAKilledDaemon) {
  start();
  // 1000 pages make the digest phase long enough to kill the daemon during it. The stamp goes on
  // page "1000", the last one.
  const std::string session = open(manyPageDocument(documents_.path(), 1000));
  const std::string task = post("/signSeal", {{"u", session},
                                              {"d", "0"},
                                              {"p", "1000"},
                                              {"i", "demo"},
                                              {"x", "10"},
                                              {"y", "20"},
                                              {"b", "false"},
                                              {"sp", "dev"}})
                               .plain;
  ASSERT_EQ(task.size(), 32u);
  std::string progress;
  // Polls every 10 ms, up to 200 times, until progress leaves "0", that is until the digests have
  // started.
  for (int i = 0; i < 200; ++i) {  // into the digests
    progress = post("/signProgress", {{"u", session}, {"t", task}}).plain;
    if (progress != "0") break;
    std::this_thread::sleep_for(10ms);
  }
  const std::string at_kill = progress;
  ASSERT_TRUE(common::KillProcess("qv-oes").has_value());
  const auto killed = std::chrono::steady_clock::now();
  // Polls every 100 ms, up to 900 times (90 s), which is past the 60 s result limit, so a run
  // waiting out that limit still ends inside this loop.
  for (int i = 0; i < 900 && progress != "100" && !progress.starts_with("-"); ++i) {
    std::this_thread::sleep_for(100ms);
    progress = post("/signProgress", {{"u", session}, {"t", task}}).plain;
  }
  const auto ended =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - killed);
  // Printed for diagnosis only. No assertion depends on it.
  std::cout << "daemon killed at progress " << at_kill << ", the run ended with " << progress
            << " after " << ended.count() << " s\n";
  // The command the daemon took down with it is sent again to the daemon that replaces it (after
  // the 5 s restart pause), so the run completes, whole: every page is protected, and the
  // signature verifies. It must not wait out the 60 s result limit.
  ASSERT_EQ(progress, "100");
  // 30 s after the kill is the bound: a completed run must not have waited out the 60 s result
  // limit.
  EXPECT_LE(ended.count(), 30);
  const auto entries = download(session);
  verify(entries, "Doc_0/Signs/Sign_0/");
  const auto signature = ofd::ReadSignature(entries.at("Doc_0/Signs/Sign_0/Signature.xml")).value();
  // Collects the entry names of all references, so each page's Content.xml can be checked as
  // protected.
  std::set<std::string> referenced;
  for (const auto& reference : signature.ReferenceList)
    referenced.insert(reference.FileRef.substr(1));
  size_t pages = 0;
  for (const auto& [name, content] : entries) {
    if (name.find("Content.xml") == std::string::npos) continue;
    ++pages;
    EXPECT_TRUE(referenced.contains(name)) << name << " is not protected";
  }
  // All 1000 generated pages must be present and protected.
  EXPECT_EQ(pages, 1000u);

  // A fresh signing on another document after the restart is served and verifies.
  const std::string next = open(testing::CopyFixture("one-page.ofd", documents_.path()));
  EXPECT_EQ(sign(next, "dev", "1", false), 100);
  verify(download(next), "Doc_0/Signs/Sign_0/");
}

}  // namespace
}  // namespace qv::e2e
