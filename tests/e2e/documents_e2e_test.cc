// Every document we hold, through the real service: the real documents of other software
// (tests/fixtures/ofd, tests/fixtures/wild) and a document of our own in every package layout
// (tests/support/ofd_layouts.py). Each is opened, sealed on its first page through the daemon,
// saved to a copy, sealed across all pages through a child, saved to another copy; qv-sign verify
// must call both new signatures valid, and /findText must find a word known to stand on the first
// page at its known box. A document that cannot be sealed is refused with its reason, which the
// client is told.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/base64.h"
#include "common/files.h"
#include "dev_service.h"
#include "protocol/argument_cipher.h"
#include "support/envelopes.h"
#include "support/http_client.h"
#include "support/program.h"
#include "support/zip_builder.h"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;
constexpr char kKey[] = "9081726354453627";

// Where a word stands, in millimetres of its page, as the page's XML places it.
struct Box {
  double x, y, w, h;
};

struct Case {
  std::string document;  // a fixture's name, or "layouts/<name>" for a generated layout
  std::string word;      // stands on the first page at `box`; empty: the page has no text
  Box box;
  // Empty when the document seals; otherwise the reason of the refusal, at /open or at signing.
  std::string refused_at_open;
  std::string refused_at_signing;
};

const Box kLayoutBox{60, 40, 30, 5};

Case layout(const std::string& name) { return {"layouts/" + name, "layout", kLayoutBox, "", ""}; }

const Case kCases[] = {
    // The real documents of tests/fixtures/ofd.
    {"annotated-6p.ofd", "鲁迅", {31.7, 37.4, 16, 8}, "", ""},
    {"attachment-1p.ofd", "附件", {91.7, 25.4, 20, 10}, "", ""},
    {"multi-page-5-noarea.ofd", "", {}, "", ""},
    {"names-gbk-noflag.ofd", "OFD", {43.7, 25.4, 4.5, 3}, "", ""},
    {"names-utf8.ofd", "OFD", {43.7, 25.4, 4.5, 3}, "", ""},
    {"one-page.ofd", "OFD", {43.7, 25.4, 4.5, 3}, "", ""},
    {"signed-ses-v1-tampered.ofd", "张阿三", {82.9, 105.47, 23.1, 7.7}, "", ""},
    {"signed-ses-v4-2seals-5p.ofd",
     "",
     {},
     "",
     "document signatures are protected by signature s001"},
    {"signed-ses-v4-invoice-mixed-sizes.ofd",
     "",
     {},
     "",
     "document signatures are protected by signature"},
    {"signed-ses-v4-riding-5p.ofd", "", {}, "", "document signatures are protected by signature"},
    {"signed-ses-v4.ofd", "OFD", {43.7, 25.4, 4.5, 3}, "", ""},
    {"signed-sign-raw-sm2.ofd", "OFD", {43.7, 25.4, 4.5, 3}, "", ""},
    // The real documents of tests/fixtures/wild.
    {"absolute-and-mixed-locations.ofd", "立案决定书", {86.12, 47.1, 42.33, 8.47}, "", ""},
    {"dot-segment-locations.ofd", "格式", {40.39, 27.89, 9.91, 4.96}, "", ""},
    {"invoice-no-default-area.ofd", "麒麟", {26.35, 33.35, 6.35, 3.175}, "", ""},
    {"no-page-container.ofd", "浪潮", {42.57, 30.97, 6.34, 3.17}, "", ""},
    {"orphan-page-entry.ofd", "电子凭证", {90, 7, 27.2, 6.8}, "", ""},
    {"pages-without-pages-folder.ofd", "宋体", {37.2, 16.3, 6.88, 3.7}, "", ""},
    {"parts-at-root.ofd", "格式", {40.39, 27.89, 9.91, 4.96}, "", ""},
    {"signed-2p.ofd", "住房和城乡建设厅", {101.56, 157.08, 33.87, 4.23}, "", ""},
    {"signed-easyofd.ofd", "中国移动", {36, 31.31, 12.7, 3.175}, "", ""},
    {"signed-image-seal.ofd", "45", {180, 40, 4.76, 5}, "", ""},
    {"signed-office-8p.ofd", "档案馆", {95.45, 15.05, 9.51, 3.17}, "", ""},
    {"story-folder-missing-page.ofd", "格式", {40.39, 27.89, 9.91, 4.96}, "", ""},
    // Its template's words: the page names TPLS/ where the package stores Tpls/.
    {"template-letter-case.ofd", "纳税人识别号", {13.52, 36.36, 19.05, 3.175}, "", ""},
    // Our own document in every layout.
    layout("usual.ofd"),
    layout("no-page-container.ofd"),
    layout("parts-at-root.ofd"),
    layout("story-folder.ofd"),
    layout("pages-without-pages-folder.ofd"),
    layout("numbered-pages-folders.ofd"),
    layout("page-files.ofd"),
    layout("dot-segments.ofd"),
    layout("absolute-and-backslashes.ofd"),
    layout("letter-case.ofd"),
    layout("stored-last-page-first.ofd"),
    layout("no-document-area.ofd"),
    layout("template-area-only.ofd"),
    layout("no-area-at-all.ofd"),
    layout("missing-page-content.ofd"),
    layout("missing-template.ofd"),
    layout("text-quirks.ofd"),
    layout("ambiguous-letter-case.ofd"),
    layout("climbing-location.ofd"),
    {"layouts/no-docroot.ofd", "", {}, "OFD.xml names no DocRoot", ""},
    {"layouts/docroot-attribute.ofd", "", {}, "OFD.xml names no DocRoot", ""},
    {"layouts/no-docbody.ofd", "", {}, "OFD.xml names no DocBody", ""},
    {"layouts/not-a-zip.ofd", "", {}, "target file is not well-formed ofd", ""},
};

class DocumentsE2eTest : public ::testing::Test {
 protected:
  DocumentsE2eTest() {
    testing::Program make(
        "/usr/bin/env",
        {"python3", QV_SOURCE_DIR "/tests/support/ofd_layouts.py", service_.File("layouts")},
        service_.folder().path().string(), service_.File("layouts.txt"));
    EXPECT_EQ(make.WaitForExit(60), 0) << testing::ReadFileOrEmpty(service_.File("layouts.txt"));
  }

  testing::RouteAnswer post(const std::string& route,
                            const std::vector<std::pair<std::string, std::string>>& arguments) {
    return testing::PostEnciphered(service_.port(), route, arguments, kKey);
  }

  // The signing's final status, {"progress": N, "reason": "..."}.
  nlohmann::json sign(const std::string& session, const std::string& provider,
                      const std::string& page, bool cross_page) {
    const std::string task = post("/signSeal", {{"u", session},
                                                {"d", "0"},
                                                {"p", page},
                                                {"i", "demo"},
                                                {"x", "20"},
                                                {"y", "30"},
                                                {"b", cross_page ? "true" : "false"},
                                                {"sp", provider}})
                                 .envelope.plain;
    for (int i = 0; i < 600 && task.size() == 32; ++i) {
      auto status = nlohmann::json::parse(
          post("/signStatus", {{"u", session}, {"t", task}}).envelope.plain, nullptr, false);
      if (!status.is_object()) break;
      if (status["progress"] == 100 || status["progress"] < 0) return status;
      std::this_thread::sleep_for(20ms);
    }
    return {{"progress", 0}, {"reason", "the signing did not end"}};
  }

  // qv-sign verify's report of a saved package.
  nlohmann::json verify(const std::string& path) {
    testing::Program verify(service_.File("qv-sign"), {"verify", path, "--json"},
                            service_.folder().path().string(), service_.File("verify.txt"));
    verify.WaitForExit(60);
    const std::string said = testing::ReadFileOrEmpty(service_.File("verify.txt"));
    return nlohmann::json::parse(said.substr(0, said.find('\n')), nullptr, false);
  }

  // A copy of the case's document, so that what the test saves never touches the original.
  std::string copyOf(const Case& c) {
    std::filesystem::create_directories(service_.File("documents"));
    if (!c.document.starts_with("layouts/")) {
      return testing::CopyFixture(c.document, service_.File("documents"));
    }
    const std::string target = service_.File("documents/layout-" + c.document.substr(8));
    std::filesystem::copy_file(service_.File(c.document), target);
    return target;
  }

  DevService service_;
};

bool near(double a, double b) { return std::fabs(a - b) < 0.02; }

TEST_F(DocumentsE2eTest, EveryDocumentOpensSealsVerifiesAndFindsItsText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.document);
    const std::string document = copyOf(c);
    const std::string original = common::ReadAll(document).value_or("");
    auto opened = post("/open", {{"f", document}});
    if (!c.refused_at_open.empty()) {
      EXPECT_TRUE(opened.envelope.bare);
      EXPECT_NE(opened.reason.find(c.refused_at_open), std::string::npos) << opened.reason;
      continue;
    }
    const std::string session = opened.envelope.plain;
    ASSERT_EQ(session.size(), 32u) << opened.reason;
    auto pages = nlohmann::json::parse(post("/pages", {{"u", session}, {"d", "0"}}).envelope.plain,
                                       nullptr, false);
    ASSERT_TRUE(pages.is_array() && !pages.empty()) << pages.dump();
    const std::string first_page = pages[0]["id"];

    auto single = sign(session, "dev", first_page, false);
    if (!c.refused_at_signing.empty()) {
      EXPECT_EQ(single["progress"], -1);
      EXPECT_NE(single["reason"].get<std::string>().find(c.refused_at_signing), std::string::npos)
          << single.dump();
      EXPECT_EQ(post("/save", {{"u", session}}).envelope.plain, "0");
      EXPECT_EQ(common::ReadAll(document).value_or(""), original) << "a refused signing changed it";
      continue;
    }
    ASSERT_EQ(single["progress"], 100) << single.dump();
    const std::string once = document + ".single.ofd";
    EXPECT_EQ(post("/save", {{"u", session}, {"f", once}}).envelope.plain, "0");
    auto cross = sign(session, "dev-child", first_page, true);
    ASSERT_EQ(cross["progress"], 100) << cross.dump();
    const std::string twice = document + ".cross.ofd";
    EXPECT_EQ(post("/save", {{"u", session}, {"f", twice}}).envelope.plain, "0");

    for (const auto& [path, added] : {std::pair{once, 1}, std::pair{twice, 2}}) {
      auto report = verify(path);
      ASSERT_TRUE(report.is_array() && static_cast<int>(report.size()) >= added) << report.dump();
      for (int i = 1; i <= added; ++i) {
        const auto& signature = report[report.size() - static_cast<size_t>(i)];
        EXPECT_TRUE(signature["valid"].get<bool>()) << path << ": " << signature.dump();
      }
      // The cross-page signature stamps every listed page, in the document's page order.
      if (added == 2) {
        std::vector<std::string> stamped = report.back()["pages"];
        std::vector<std::string> listed;
        for (const auto& page : pages) listed.push_back(page["id"]);
        EXPECT_EQ(stamped, listed);
      }
    }

    auto found = nlohmann::json::parse(
        post("/findText", {{"u", session}, {"d", "0"}, {"k", c.word.empty() ? "?" : c.word}})
            .envelope.plain,
        nullptr, false);
    ASSERT_TRUE(found.is_array()) << found.dump();
    bool at_box = false;
    for (const auto& match : found) {
      at_box = at_box ||
               (match["index"] == 0 && near(match["x"], c.box.x) && near(match["y"], c.box.y) &&
                near(match["w"], c.box.w) && near(match["h"], c.box.h));
    }
    if (c.word.empty()) {
      EXPECT_TRUE(found.empty()) << found.dump();
    } else {
      EXPECT_TRUE(at_box) << c.word << " not at its box: " << found.dump();
    }
  }
}

}  // namespace
}  // namespace qv::e2e
