/*
 * Exercises the document routes /open, /read, /write, /download, /save, /close and /pages end to
 * end over HttpFixture's live server. Every form argument is enciphered by Arg, and every answer
 * envelope is opened with the fixture key. SetUp starts the server with the default route table
 * and copies a one-page OFD fixture into a temporary directory. /open yields a session id, which
 * each later route takes as u. The tests check envelopes, the x-qv-reason header, log lines and
 * the packages written to disk.
 */
#include <gtest/gtest.h>

#include <regex>

#include "common/application_dir.h"
#include "common/base64.h"
#include "common/files.h"
#include "server/http/http_fixture.h"
#include "support/temp_dir.h"
#include "support/test_web_server.h"
#include "support/zip_builder.h"

namespace qv::http {
namespace {

// The envelope that refused or failed routes answer: no length and no content.
constexpr char kBare[] = "<qv l=\"\"></qv>";

class DocumentRoutesTest : public HttpFixture {
 protected:
  // The server starts with the default config_. A test that needs other settings resets server_
  // and starts it again after changing config_.
  void SetUp() override {
    StartServer();
    document_ = testing::CopyFixture("one-page.ofd", dir_.path());
  }

  // Opens `path` and answers the session id.
  std::string open(const std::string& path, const std::vector<std::string>& headers = {}) {
    // A successful open answers the session id as plain text, and the l of "32" checks the id's
    // length.
    const auto envelope = Open(Post("/open", Arg("f", path), headers));
    EXPECT_EQ(envelope.l, "32");
    return envelope.plain;
  }

  testing::Envelope read(const std::string& session, const std::string& name) {
    // Each argument is enciphered on its own and joined with & into a urlencoded body.
    return Open(Post("/read", Arg("u", session) + "&" + Arg("f", name)));
  }

  testing::HttpAnswer write(const std::string& session, const std::string& name,
                            const std::string& value) {
    return Post("/write", Arg("u", session) + "&" + Arg("f", name) + "&" + Arg("v", value));
  }

  testing::TempDir dir_;
  std::string document_;
};

TEST_F(DocumentRoutesTest, OpenReadWriteDownloadSaveCloseAndReopen) {
  const std::string session = open(document_);
  // Read before any write, so the test can later show that a download leaves the file on disk
  // unchanged.
  const std::string original = common::ReadAll(document_).value();

  const auto ofd = read(session, "OFD.xml");
  EXPECT_NE(ofd.plain.find("DocBody"), std::string::npos);
  // The envelope's l is the plain text length in decimal.
  EXPECT_EQ(ofd.l, std::to_string(ofd.plain.size()));
  // A leading slash names the same entry; the log line shows the name the read resolved to.
  EXPECT_EQ(read(session, "/OFD.xml").plain, ofd.plain);
  EXPECT_TRUE(log_.Contains("[info] decryptOfdFileNamePath:/OFD.xml"));

  EXPECT_EQ(write(session, "Doc_0/Extra.xml", "<extra/>").body, kBare);
  // A value starting with BASE64 is Base64-decoded before it is stored. This lets binary bytes
  // such as NUL and 0xff be written, and the read below returns those two raw bytes.
  EXPECT_EQ(write(session, "Doc_0/Res/bytes.bin",
                  "BASE64" + common::Base64Encode(std::string("\0\xff", 2)))
                .body,
            kBare);
  EXPECT_EQ(read(session, "Doc_0/Res/bytes.bin").plain, std::string("\0\xff", 2));

  // A download has the writes; the file is as it was.
  const auto downloaded = Open(Post("/download", Arg("u", session)));
  EXPECT_EQ(downloaded.l, std::to_string(downloaded.plain.size()));
  EXPECT_EQ(common::ReadAll(document_).value(), original);
  common::WriteFile(dir_.File("downloaded.ofd"), downloaded.plain);
  // Written entries come first in the produced package, so entry 0 is the first entry written.
  EXPECT_EQ(testing::ReadZip(dir_.File("downloaded.ofd"))[0].name, "Doc_0/Extra.xml");

  // Saved in place, the package opens in other ZIP readers with the written entries first.
  const auto saved = Open(Post("/save", Arg("u", session)));
  // /save answers one character: "0" on success and "1" on failure, as AFailingSaveAnswersCodeOne
  // shows.
  EXPECT_EQ(saved.l, "1");
  EXPECT_EQ(saved.plain, "0");
  EXPECT_TRUE(log_.Contains("[info] *************"));
  // unzip -tqq tests every entry quietly. Exit code 0 means a separate ZIP reader accepts the
  // saved file.
  EXPECT_EQ(std::system(("unzip -tqq " + document_ + " >/dev/null").c_str()), 0);
  // Python's zipfile checks every CRC, then asserts that the written entry is first and that
  // OFD.xml is still present.
  const std::string python =
      "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is "
      "None; "
      "n = z.namelist(); assert n[0] == 'Doc_0/Extra.xml' and 'OFD.xml' in n, n\" " +
      document_;
  EXPECT_EQ(std::system(python.c_str()), 0);

  // Saved to another path: the same entries there.
  const std::string copy = dir_.File("copy.ofd");
  // f on /save names another target; the answer is still "0".
  EXPECT_EQ(Open(Post("/save", Arg("u", session) + "&" + Arg("f", copy))).plain, "0");
  EXPECT_TRUE(log_.Contains("[info] *************" + copy));
  const auto copied = testing::ReadZip(copy);
  const auto saved_in_place = testing::ReadZip(document_);
  ASSERT_EQ(copied.size(), saved_in_place.size());
  // Compares entry by entry, so both the order and the content must match the in-place save.
  for (size_t i = 0; i < copied.size(); ++i) {
    EXPECT_EQ(copied[i].name, saved_in_place[i].name);
    EXPECT_EQ(copied[i].content, saved_in_place[i].content);
  }

  EXPECT_EQ(Post("/close", Arg("u", session)).body, kBare);
  // After /close, a new session reads the saved file, so the write is found only if it reached
  // disk.
  const std::string again = open(document_);
  EXPECT_EQ(read(again, "Doc_0/Extra.xml").plain, "<extra/>");
}

TEST_F(DocumentRoutesTest, OpenStartsTheSessionFromTheCookie) {
  // Without a cookie, /open sets qv_session_id to the same id the envelope answers.
  auto first = Post("/open", Arg("f", document_));
  const std::string cookie = first.Header("set-cookie");
  const std::string session = Open(first).plain;
  EXPECT_EQ(cookie, "qv_session_id=" + session + "; Path=/; HttpOnly");

  // With the cookie sent back, /open reuses that session and sets no new cookie.
  auto second = Post("/open", Arg("f", document_), {"Cookie: qv_session_id=" + session});
  EXPECT_EQ(Open(second).plain, session);
  EXPECT_FALSE(second.HasHeader("set-cookie"));

  // Without f the session is still made and its cookie set.
  auto bare = Post("/open", "");
  EXPECT_EQ(bare.body, kBare);
  EXPECT_TRUE(bare.HasHeader("set-cookie"));
  EXPECT_TRUE(log_.Contains("[error] lock argument('f')"));
}

TEST_F(DocumentRoutesTest, OpenFailuresKeepTheSessionsDocument) {
  // This session's document must survive every failing /open below, which the read at the end
  // checks.
  auto first = Post("/open", Arg("f", document_));
  const std::string session = Open(first).plain;
  const std::string cookie = "Cookie: qv_session_id=" + session;
  // A package that names no document is refused now, with the part at fault named.
  auto package = [this](const std::string& name, std::vector<testing::ZipEntry> entries) {
    testing::WriteZip(dir_.File(name), entries);
    return Arg("f", dir_.File(name));
  };
  const std::string no_docroot =
      "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocInfo/>"
      "</ofd:DocBody></ofd:OFD>";
  // reason is the expected start of the deciphered x-qv-reason header. It is empty where the fault
  // comes from form parsing or argument decoding, and then no header is sent.
  const struct {
    std::string name, form, message, reason;
  } kCases[] = {
      {"not a package", Arg("f", dir_.Write("text.ofd", "text")),
       "[error] open odf file error(target file is not well-formed ofd)",
       "target file is not well-formed ofd"},
      {"missing", Arg("f", dir_.File("missing.ofd")),
       "[error] open odf file error(target file is not well-formed ofd)",
       "target file is not well-formed ofd"},
      {"no OFD.xml", package("no-entry-point.ofd", {{"Doc_0/Document.xml", "<x/>"}}),
       "[error] open odf file error(the package has no OFD.xml)", "the package has no OFD.xml"},
      {"no DocRoot", package("no-docroot.ofd", {{"OFD.xml", no_docroot}}),
       "[error] open odf file error(OFD.xml names no DocRoot)", "OFD.xml names no DocRoot"},
      {"OFD.xml does not read", package("broken.ofd", {{"OFD.xml", "<ofd:OFD"}}),
       "[error] open odf file error(OFD.xml does not read: xml: ", "OFD.xml does not read: xml: "},
      {"bad base64", "f=%3D%3D",
       "[error] base64 decode argument 'f' error(illegal base64 data at input byte 0)", ""},
      {"bad form", "f=%zz", "[error] parse request form error(invalid URL escape \"%zz\")", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    // Each attempt carries the session's cookie, so a failed open lands in the same session that
    // already holds the document.
    const auto answer = Post("/open", c.form, {cookie});
    EXPECT_EQ(answer.body, kBare);
    EXPECT_TRUE(log_.Contains(c.message));
    EXPECT_TRUE(ReasonOf(answer).starts_with(c.reason)) << ReasonOf(answer);
    // The header is present exactly when a reason is expected.
    EXPECT_EQ(c.reason.empty(), !answer.HasHeader("x-qv-reason"));
  }
  EXPECT_NE(read(session, "OFD.xml").plain, "");
}

// What /write takes and what a later /read finds, in turn on one entry; a refused write keeps what
// the entry held.
TEST_F(DocumentRoutesTest, ReadAndWriteEdgeCases) {
  const std::string session = open(testing::CopyFixture("one-page.ofd", dir_.path()));
  const struct {
    std::string value, read, logged;
  } kCases[] = {
      {"BASE", "BASE", ""},  // four characters taken as they are
      {"BASE64QUJD", "ABC", ""},
      {"BASE64", "ABC", "[error] write ofd file error(target file content is empty)"},
      {"BASE64QUJ!", "ABC", "[error] write ofd file error(illegal base64 data at input byte 3)"},
  };
  // The cases run in order on one entry. "BASE64" with nothing after it, and a value with a bad
  // Base64 character, are both refused, so the read still finds the "ABC" that the case before
  // them wrote.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    log_.Clear();
    // A write answers the bare envelope whether or not it took effect; only the read that follows
    // tells which.
    EXPECT_EQ(write(session, "Abc.xml", c.value).body, kBare);
    EXPECT_EQ(read(session, "Abc.xml").plain, c.read);
    EXPECT_TRUE(c.logged.empty() || log_.Contains(c.logged)) << c.logged;
  }

  log_.Clear();
  // A missing entry gives a bare envelope, and the log carries the error that opening the entry
  // raised.
  const auto missing = read(session, "Nothing.xml");
  EXPECT_TRUE(missing.bare);
  EXPECT_TRUE(log_.Contains("[error] read ofd file error(open Nothing.xml: file does not exist)"));
}

TEST_F(DocumentRoutesTest, ReadOfAnEmptyEntryAnswersLengthZero) {
  // OfdSkeleton supplies entries for a package that opens; a zero-length entry is added to them.
  auto entries = testing::OfdSkeleton();
  entries.push_back({"Empty.xml", ""});
  testing::WriteZip(dir_.File("empty-entry.ofd"), entries);
  const std::string session = open(dir_.File("empty-entry.ofd"));
  auto answer = Post("/read", Arg("u", session) + "&" + Arg("f", "Empty.xml"));
  const auto envelope = Open(answer);
  // Length "0" still comes with enciphered content, unlike the bare envelope of a refusal.
  EXPECT_EQ(envelope.l, "0");
  EXPECT_EQ(envelope.plain, "");
  EXPECT_FALSE(envelope.bare);  // one block of padding
}

TEST_F(DocumentRoutesTest, AFailingSaveAnswersCodeOne) {
  const std::string session = open(document_);
  // The write gives the save something to write. The file is then replaced with bytes that are not
  // a ZIP, and the save fails with a zip error.
  write(session, "OFD.xml", "<changed/>");
  common::WriteFile(document_, "no longer a package");
  const auto saved = Open(Post("/save", Arg("u", session)));
  EXPECT_EQ(saved.l, "1");
  EXPECT_EQ(saved.plain, "1");
  EXPECT_TRUE(log_.Contains("[error] save ofd file error(zip: "));
}

TEST_F(DocumentRoutesTest, EveryRouteNeedsADocumentInTheSession) {
  // A well-formed but unknown session id: the arguments decipher, and then the document lookup
  // fails.
  const std::string unknown = Arg("u", "ffffffffffffffffffffffffffffffff");
  const std::string routes[][2] = {
      {"/close", unknown},
      {"/save", unknown},
      {"/download", unknown},
      {"/read", unknown + "&" + Arg("f", "OFD.xml")},
      {"/write", unknown + "&" + Arg("f", "OFD.xml") + "&" + Arg("v", "x")},
  };
  for (const auto& [route, form] : routes) {
    SCOPED_TRACE(route);
    log_.Clear();
    EXPECT_EQ(Post(route, form).body, kBare);
    // Exactly one such line per request, so no route logs the failed lookup twice.
    EXPECT_EQ(log_.Count("[error] get ofd file op object error"), 1u);
  }
}

// Each case supplies every argument before the one at fault. This shows the order of checks: u
// before f before v, and presence before decoding.
TEST_F(DocumentRoutesTest, ArgumentsAreCheckedInTheirOrder) {
  const struct {
    std::string route, form, message;
  } kCases[] = {
      {"/close", "", "lock argument('u')"},
      {"/read", Arg("f", "x"), "lock argument('u')"},
      {"/read", Arg("u", "x"), "lock argument('f')"},
      {"/write", Arg("u", "x") + "&" + Arg("f", "y"), "lock argument('v')"},
      {"/read", "u=%21&f=%21",
       "base64 decode argument 'u' error(illegal base64 data at input byte 0)"},
      {"/read", Arg("u", "x") + "&f=%21",
       "base64 decode argument 'f' error(illegal base64 data at input byte 0)"},
      {"/write", Arg("u", "x") + "&" + Arg("f", "y") + "&v=%21",
       "base64 decode argument 'v' error(illegal base64 data at input byte 0)"},
      // A query string is not read: the body's arguments are all there is.
      {"/download?u=" + testing::EncipheredArgument("x", kKey), "", "lock argument('u')"},
      // An unescaped plus sign arrives as a blank.
      {"/close", "u=ab+c", "base64 decode argument 'u' error(illegal base64 data at input byte 2)"},
  };
  // The body form is the only source of arguments, so every case answers the bare envelope and
  // logs the first fault it meets.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.route + " " + c.message);
    log_.Clear();
    EXPECT_EQ(Post(c.route, c.form).body, kBare);
    EXPECT_TRUE(log_.Contains("[error] " + c.message));
  }
}

// Fifteen bytes Base64-encode cleanly but are not a whole number of 16-byte AES blocks.
// Decipherment therefore raises instead of returning an error, and each route's guard logs its own
// exception message.
TEST_F(DocumentRoutesTest, ImpossibleCipherTextsEndTheRouteThroughItsGuard) {
  const std::string fifteen =
      "u=" + testing::FormEscape(common::Base64Encode(std::string(15, 'x')));
  const std::string routes[][2] = {
      {"/read", "read ofd file exception(input not full blocks)"},
      {"/download", "save ofd file exception(input not full blocks)"},
      {"/close", "close ofd file exception(input not full blocks)"},
  };
  for (const auto& [route, message] : routes) {
    SCOPED_TRACE(route);
    log_.Clear();
    // f is supplied so that both arguments are present on every route.
    EXPECT_EQ(Post(route, fifteen + "&" + Arg("f", "OFD.xml")).body, kBare);
    EXPECT_TRUE(log_.Contains("[error] " + message));
    // One "req: " line shows that the access line is written once, even though the handler raised.
    EXPECT_EQ(log_.Count("req: "), 1u);
  }
}

TEST_F(DocumentRoutesTest, ANetworkDocumentTravelsThroughTheRoutes) {
  // A local web server serves the document and takes the upload.
  testing::TestWebServer web;
  const std::string original = common::ReadAll(document_).value();
  web.Route("/doc.ofd", [&](const Request&) { return Response{200, {}, original}; });
  std::string uploaded;
  web.Route("/upload", [&](const Request& request) {
    // Keeps the multipart part named file, so the test can open what /save uploaded.
    uploaded = testing::MultipartPart(request, "file").content;
    return Response{200, {}, R"({"code":0})"};
  });
  // The invocation path sets the application directory. The fetched copy of the network document
  // lands in app/tmp beside it, as the counts below show.
  common::SetInvocationPath(dir_.File("app/qv-signature-server"));

  const std::string session = open(web.Url("/doc.ofd"));
  EXPECT_EQ(write(session, "Doc_0/Extra.xml", "<extra/>").body, kBare);
  // Saving to a URL uploads the package there and answers "0".
  EXPECT_EQ(Open(Post("/save", Arg("u", session) + "&" + Arg("f", web.Url("/upload")))).plain, "0");
  common::WriteFile(dir_.File("uploaded.ofd"), uploaded);
  const auto listing = testing::ReadZip(dir_.File("uploaded.ofd"));
  ASSERT_FALSE(listing.empty());
  EXPECT_EQ(listing[0].name, "Doc_0/Extra.xml");
  EXPECT_EQ(listing[0].content, "<extra/>");

  // One file sits in app/tmp while the session is open and none after /close, so closing removes
  // the fetched copy.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("app/tmp")), {}), 1);
  Post("/close", Arg("u", session));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("app/tmp")), {}), 0);
  // Cleared so that later tests do not inherit this application directory.
  common::SetInvocationPath("");
}

TEST_F(DocumentRoutesTest, DocumentRootsAndHostsBoundOpenAndSave) {
  std::filesystem::create_directories(dir_.path() / "root");
  const std::string inside = testing::CopyFixture("one-page.ofd", dir_.File("root"));
  // DocumentAccess is built from these lists in StartServer, so the running server is dropped and
  // a new one started.
  config_.documents.roots = {dir_.File("root")};
  config_.documents.hosts = {"docs.example"};
  server_.reset();
  StartServer();

  // Outside the roots (the fixture copy beside the root folder) and off the listed hosts: refused.
  for (const std::string& location :
       {document_, dir_.File("root/../one-page.ofd"), std::string("http://127.0.0.1:1/doc.ofd")}) {
    SCOPED_TRACE(location);
    log_.Clear();
    EXPECT_EQ(Post("/open", Arg("f", location)).body, kBare);
    // A refusal comes before any open attempt, so the open error line never appears.
    EXPECT_FALSE(log_.Contains("open odf file error"));
  }
  EXPECT_TRUE(log_.Contains("[error] address http://127.0.0.1:1/doc.ofd is not an allowed host"));

  // Inside: served. A save to a target outside answers "1", writes nothing there and keeps the
  // pending write for a save that is allowed.
  const std::string session = open(inside);
  write(session, "Doc_0/Extra.xml", "<extra/>");
  const std::string outside = dir_.File("copy.ofd");
  const auto refused = Open(Post("/save", Arg("u", session) + "&" + Arg("f", outside)));
  EXPECT_EQ(refused.l, "1");
  EXPECT_EQ(refused.plain, "1");
  EXPECT_TRUE(log_.Contains("[error] path " + outside + " is outside the document roots"));
  // The refused save creates no file at the outside target.
  EXPECT_FALSE(std::filesystem::exists(outside));
  // The pending write survived the refused save and reaches the allowed target.
  EXPECT_EQ(
      Open(Post("/save", Arg("u", session) + "&" + Arg("f", dir_.File("root/copy.ofd")))).plain,
      "0");
  EXPECT_EQ(testing::ReadZip(dir_.File("root/copy.ofd"))[0].name, "Doc_0/Extra.xml");
}

// The page list every client reads: what Document.xml lists, in its order, each with the entry its
// location names and its size.
TEST_F(DocumentRoutesTest, PagesAreWhatTheDocumentLists) {
  // This fixture gives page locations with ./ and ../. Each resolves under Doc_0 into the entry
  // name shown, and the pages keep Document.xml's order.
  const std::string session = open(testing::CopyFixture("dot-segment-locations.ofd", dir_.path()));
  // d is the document index within the package.
  const auto answer = Open(Post("/pages", Arg("u", session) + "&" + Arg("d", "0")));
  EXPECT_EQ(answer.plain,
            R"([{"id":"1","index":0,"loc":"./Pages/Page_2/Content.xml",)"
            R"("entry":"Doc_0/Pages/Page_2/Content.xml","width":210.0,"height":297.0,)"
            R"("size":"page","problem":""},)"
            R"({"id":"39","index":1,"loc":"../Doc_0/Pages/Page_1/Content.xml",)"
            R"("entry":"Doc_0/Pages/Page_1/Content.xml","width":210.0,"height":297.0,)"
            R"("size":"page","problem":""}])");
  log_.Clear();
  // d = 1 names a document the package does not have, so the route is refused with a reason.
  const auto refused = Post("/pages", Arg("u", session) + "&" + Arg("d", "1"));
  EXPECT_EQ(refused.body, kBare);
  EXPECT_EQ(ReasonOf(refused), "the package has no document 1");
  EXPECT_TRUE(log_.Contains("[error] list pages error(the package has no document 1)"));
}

TEST_F(DocumentRoutesTest, AKeyOfTheWrongSizeFailsAtTheFirstDecipherment) {
  // The router took config_ in SetUp, and this change takes effect on the next request without a
  // restart.
  config_.aes.key = "012345678901234";
  // The argument is enciphered with kKey; the failure comes from the server's 15-byte key at the
  // first decipherment, that of f.
  EXPECT_EQ(Post("/open", "f=" + testing::EncipheredArgument(document_, kKey)).body, kBare);
  EXPECT_TRUE(log_.Contains("[error] aes ecb decrypt argument 'f' error(invalid AES key size 15)"));
}

}  // namespace
}  // namespace qv::http
