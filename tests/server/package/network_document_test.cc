/*
 * Tests packages that live at a network address. DownloadDocument fetches an http address into a
 * local file. UploadDocument posts a package as a multipart "file" part and checks the JSON
 * answer. A FileOp given a URL downloads into a tmp folder beside the invocation path and uploads
 * when it is saved. A TestWebServer with fixed routes serves the fixture, an error page, a gzip
 * body and scripted JSON answers, and records each uploaded part in uploaded_. LogCapture lets the
 * tests assert on the logged lines.
 */
#include "server/package/network_document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/application_dir.h"
#include "common/files.h"
#include "server/package/file_op.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_web_server.h"
#include "support/zip_builder.h"

namespace qv::package {
namespace {

using namespace std::chrono_literals;
using http::Response;

class NetworkDocumentTest : public ::testing::Test {
 protected:
  NetworkDocumentTest() {
    document_ = common::ReadAll(testing::CopyFixture("one-page.ofd", dir_.path())).value();
    web_.Route("/doc.ofd", [this](const http::Request&) { return Response{200, {}, document_}; });
    web_.Route("/missing", [](const http::Request&) {
      return Response{404, {{"Content-Type", "text/html"}}, "<html><body>Not Found</body></html>"};
    });
    web_.Route("/gzip.ofd", [this](const http::Request&) {
      return Response{200, {{"Content-Encoding", "gzip"}}, testing::Gzip(document_)};
    });
    // Builds a handler that records the request's "file" part in uploaded_ and answers with the
    // given JSON.
    auto answer = [this](std::string json) {
      return [this, json](const http::Request& request) {
        uploaded_ = testing::MultipartPart(request, "file");
        return Response{200, {{"Content-Type", "application/json"}}, json};
      };
    };
    web_.Route("/upload", answer(R"({"code":0})"));
    web_.Route("/denied", answer(R"({"code":1,"message":"denied"})"));
    web_.Route("/string-code", answer(R"({"code":"0"})"));
    web_.Route("/no-json", answer("<html>oops</html>"));
    // Holds the connection and never sends a real answer, so only the caller's time limit can end
    // the request.
    web_.Route("/never", [this](const http::Request&) {
      web_.Hold();
      return Response{};
    });
    // Downloads by a FileOp land under the invocation path's folder, which puts them in dir_/tmp.
    common::SetInvocationPath(dir_.File("qv-signature-server"));
  }
  ~NetworkDocumentTest() override { common::SetInvocationPath(""); }

  testing::LogCapture log_;
  testing::TempDir dir_;
  std::string document_;
  testing::FormPart uploaded_;
  // Declared last so that it is destroyed first, before document_ and uploaded_, which its
  // handlers use.
  testing::TestWebServer web_;
};

TEST_F(NetworkDocumentTest, DownloadWritesTheBodyWhateverTheStatus) {
  const std::string copy = dir_.File("tmp/a.ofd");
  ASSERT_TRUE(DownloadDocument(web_.Url("/doc.ofd"), copy).has_value());
  EXPECT_EQ(common::ReadAll(copy).value(), document_);
  struct stat status {};
  ::stat(copy.c_str(), &status);
  // The downloaded copy is readable by its owner only (0600), and the tmp folder created for it is
  // 0700.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ::stat(dir_.File("tmp").c_str(), &status);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  // A gzip-encoded body is decoded before it is stored.
  ASSERT_TRUE(DownloadDocument(web_.Url("/gzip.ofd"), copy).has_value());
  EXPECT_EQ(common::ReadAll(copy).value(), document_);

  // The 404 status is not treated as a failure: the error page's body is stored as the document.
  ASSERT_TRUE(DownloadDocument(web_.Url("/missing"), copy).has_value());
  EXPECT_EQ(common::ReadAll(copy).value(), "<html><body>Not Found</body></html>");
}

// Because any body is stored, a URL that serves an error page fails only at the open, as not being
// a package.
TEST_F(NetworkDocumentTest, OpeningAnErrorPageFailsAsNotAPackage) {
  auto op = FileOp::NewFileOp(web_.Url("/missing")).value();
  EXPECT_EQ(op->OpenOfdFile().error().text, "target file is not well-formed ofd");
}

TEST_F(NetworkDocumentTest, DownloadFailuresAreLogged) {
  const uint16_t closed_port = 1;  // nothing listens there
  auto failed = DownloadDocument("http://127.0.0.1:" + std::to_string(closed_port) + "/x",
                                 dir_.File("tmp/b.ofd"));
  ASSERT_FALSE(failed.has_value());
  // The failed download is logged with its address.
  EXPECT_TRUE(log_.Contains("[error] download network ofd file(http://127.0.0.1:1/x) error("));

  // A regular file sitting where the download folder should be makes creating that folder fail.
  dir_.Write("blocked", "a file where the folder should be");
  auto no_folder = DownloadDocument(web_.Url("/doc.ofd"), dir_.File("blocked/c.ofd"));
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(log_.Contains("[error] create download temp ofd file directory error(创建目录"));
}

TEST_F(NetworkDocumentTest, TransfersSpeakPlainHttpOnlyAndFollowNoRedirect) {
  const std::string secret = dir_.Write("secret.ofd", "local secret");
  web_.Route("/moved", [](const http::Request&) {
    return Response{302, {{"Location", "file:///etc/hostname"}}, "moved"};
  });
  const struct {
    std::string name, address;
  } kCases[] = {
      {"file", "file://" + secret + "?x=http://"},
      {"dict", "dict://127.0.0.1:1/stats?x=http://"},
      {"gopher", "gopher://127.0.0.1:1/_x?http://"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string copy = dir_.File("tmp/" + c.name + ".ofd");
    auto downloaded = DownloadDocument(c.address, copy);
    ASSERT_FALSE(downloaded.has_value());
    EXPECT_NE(downloaded.error().text.find("not supported"), std::string::npos)
        << downloaded.error().text;
    EXPECT_FALSE(common::IsFileExists(copy));  // nothing read, no partial copy left
    // The same schemes are refused for uploads as well.
    EXPECT_FALSE(UploadDocument(c.address, secret).has_value());
  }
  const std::string copy = dir_.File("tmp/moved.ofd");
  // The 302 response is not followed: its own body is stored as the document.
  ASSERT_TRUE(DownloadDocument(web_.Url("/moved"), copy).has_value());
  EXPECT_EQ(common::ReadAll(copy).value(), "moved");  // the redirect's own body, not its target
}

TEST_F(NetworkDocumentTest, UploadChecksTheJsonAnswer) {
  const std::string package = dir_.Write("up.ofd", document_);
  ASSERT_TRUE(UploadDocument(web_.Url("/upload"), package).has_value());
  EXPECT_EQ(uploaded_.content, document_);
  // The part's file name is the local path of the package.
  EXPECT_EQ(uploaded_.file_name, package);
  EXPECT_TRUE(log_.Contains("[info] upload ofd file(" + package + ") to url(" +
                            web_.Url("/upload") + ") successful"));

  const struct {
    std::string path, error, logged;
  } kCases[] = {
      {"/denied", "denied",
       "upload ofd file(" + package + ") to url(" + web_.Url("/denied") + ") error(denied)"},
      {"/string-code", "the answer has no integer \"code\": {\"code\":\"0\"}",
       "get return 'code' error("},
      {"/no-json", "the answer is not JSON: \"<html>oops</html>\"",
       "to url(" + web_.Url("/no-json") + ") error("},
  };
  // A non-zero code fails with the server's message. A code given as a string fails as having no
  // integer code. A body that is not JSON fails with that body quoted.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    auto uploaded = UploadDocument(web_.Url(c.path), package);
    ASSERT_FALSE(uploaded.has_value());
    EXPECT_EQ(uploaded.error().text, c.error);
    EXPECT_TRUE(log_.Contains(c.logged));
  }
}

TEST_F(NetworkDocumentTest, APeerThatNeverAnswersEndsAtTheTimeLimit) {
  const std::string package = dir_.Write("up.ofd", document_);
  // Short time limits make the held request end quickly.
  auto uploaded = UploadDocument(web_.Url("/never"), package, {1s, 300ms});
  ASSERT_FALSE(uploaded.has_value());
  EXPECT_NE(uploaded.error().text.find("timed out"), std::string::npos) << uploaded.error().text;
}

TEST_F(NetworkDocumentTest, ANetworkDocumentIsOpenedSavedUploadedAndClosed) {
  auto op = FileOp::NewFileOp(web_.Url("/doc.ofd")).value();
  // The local copy is placed under dir_/tmp with an .ofd suffix.
  const std::string copy = op->PackagePath();
  EXPECT_EQ(copy.rfind(dir_.File("tmp/"), 0), 0u);
  EXPECT_TRUE(copy.ends_with(".ofd"));
  ASSERT_TRUE(op->OpenOfdFile().has_value());

  // A save to an address uploads the package there, also when nothing is pending, and the
  // address stays for the saves in place.
  op->ReadOfdFile("OFD.xml");
  ASSERT_TRUE(op->SaveOfdFile(web_.Url("/upload")).has_value());
  common::WriteFile(dir_.File("uploaded.ofd"), uploaded_.content);
  const auto sent = testing::ReadZip(dir_.File("uploaded.ofd"));
  const auto local = testing::ReadZip(copy);
  ASSERT_EQ(sent.size(), local.size());
  // The zips are compared entry by entry rather than byte by byte.
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].name, local[i].name);
    EXPECT_EQ(sent[i].content, local[i].content);
  }
  EXPECT_EQ(uploaded_.file_name, copy);
  // Only the local copy remains in tmp; nothing made for the upload is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.File("tmp")), {}), 1)
      << "the uploaded package was left";

  // Cleared so that the next check sees whether an upload really happened.
  uploaded_ = {};
  op->WriteOfdFile("Doc_0/Extra.xml", "<extra/>");
  // A save in place goes to the address remembered from the save to /upload.
  ASSERT_TRUE(op->SaveOfdFile("").has_value());
  common::WriteFile(dir_.File("uploaded.ofd"), uploaded_.content);
  const auto listing = testing::ReadZip(dir_.File("uploaded.ofd"));
  ASSERT_FALSE(listing.empty());
  // The written entry leads the uploaded package.
  EXPECT_EQ(listing[0].name, "Doc_0/Extra.xml");

  // A local target after that is written, and nothing is uploaded.
  uploaded_ = {};
  op->WriteOfdFile("Doc_0/Extra.xml", "<extra n='2'/>");
  ASSERT_TRUE(op->SaveOfdFile(dir_.File("local.ofd")).has_value());
  // A save to a local path writes that file, and no upload takes place.
  EXPECT_TRUE(uploaded_.content.empty());
  EXPECT_EQ(testing::ReadZip(dir_.File("local.ofd"))[0].content, "<extra n='2'/>");

  op->CloseOfdFile();
  // Closing the handle deletes the downloaded copy.
  EXPECT_FALSE(common::IsFileExists(copy));
}

TEST_F(NetworkDocumentTest, AFailedUploadKeepsTheWritesPendingForTheNextSave) {
  auto op = FileOp::NewFileOp(web_.Url("/doc.ofd")).value();
  ASSERT_TRUE(op->OpenOfdFile().has_value());
  op->WriteOfdFile("Doc_0/Extra.xml", "<extra/>");
  // The refused upload reports the server's message.
  EXPECT_EQ(op->SaveOfdFile(web_.Url("/denied")).error().text, "denied");
  // Reroutes /denied so that it accepts the upload. The save in place below goes to /denied, the
  // address of the failed save, and the pending write must arrive there.
  web_.Route("/denied", [this](const http::Request& request) {
    uploaded_ = testing::MultipartPart(request, "file");
    return Response{200, {}, R"({"code":0})"};
  });
  ASSERT_TRUE(op->SaveOfdFile("").has_value());
  EXPECT_FALSE(uploaded_.content.empty());
}

}  // namespace
}  // namespace qv::package
