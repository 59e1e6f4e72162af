#include "ofd/text_finder.h"

#include <gtest/gtest.h>

#include <map>

#include "support/log_capture.h"
#include "support/package_of.h"
#include "support/zip_builder.h"

namespace qv::ofd {
namespace {

using Entries = std::map<std::string, std::string>;

std::vector<TextMatch> find(const Entries& entries, std::string_view text) {
  return FindText(testing::PackageOf(entries), 0, text).value();
}

std::string page(std::string_view body, std::string_view templates = "") {
  return "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\">" + std::string(templates) +
         "<ofd:Content><ofd:Layer ID=\"1\">" + std::string(body) +
         "</ofd:Layer></ofd:Content></ofd:Page>";
}

// A document whose every box can be worked out by hand (all figures in millimetres):
// page "1" at index 0 uses template "9"; page "7" at index 1 is malformed; page "3" at index 2.
Entries handMadeDocument() {
  return {
      {"OFD.xml",
       "<ofd:OFD xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:DocBody><ofd:DocRoot>/Doc_0/"
       "Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>"},
      {"Doc_0/Document.xml",
       "<ofd:Document xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:CommonData>"
       "<ofd:TemplatePage ID=\"9\" BaseLoc=\"Tpls/Tpl_0/Content.xml\"/></ofd:CommonData>"
       "<ofd:Pages><ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"
       "<ofd:Page ID=\"7\" BaseLoc=\"Pages/Page_1/Content.xml\"/>"
       "<ofd:Page ID=\"3\" BaseLoc=\"Pages/Page_2/Content.xml\"/></ofd:Pages></ofd:Document>"},
      {"Doc_0/Pages/Page_0/Content.xml",
       page(
           // "(seal)" in two objects on one baseline: "(se" advances 4, 4 (a "g" repeat), then
           // the font size; "al)" has no advances at all.
           "<ofd:TextObject ID=\"2\" Boundary=\"10 20 100 10\" Size=\"4\"><ofd:TextCode X=\"0\" "
           "Y=\"4\" DeltaX=\"g 2 4\">(se</ofd:TextCode></ofd:TextObject>"
           "<ofd:TextObject ID=\"3\" Boundary=\"22 20 100 10\" Size=\"4\"><ofd:TextCode X=\"0\" "
           "Y=\"4\">al)</ofd:TextCode></ofd:TextObject>"
           // "Name" in two codes, the second going on from where the first ended.
           "<ofd:TextObject ID=\"4\" Boundary=\"0 50 100 10\" Size=\"5\"><ofd:TextCode X=\"0\" "
           "Y=\"5\" DeltaX=\"5\">Na</ofd:TextCode><ofd:TextCode DeltaX=\"5\">me</ofd:TextCode>"
           "</ofd:TextObject>"
           // "AB" in a page block, doubled by its CTM.
           "<ofd:PageBlock ID=\"5\"><ofd:TextObject ID=\"6\" Boundary=\"50 100 80 20\" "
           "CTM=\"2 0 0 2 0 0\" Size=\"3\"><ofd:TextCode X=\"1\" Y=\"3\" DeltaX=\"3\">AB"
           "</ofd:TextCode></ofd:TextObject></ofd:PageBlock>",
           "<ofd:Template TemplateID=\"9\" ZOrder=\"Background\"/>")},
      {"Doc_0/Tpls/Tpl_0/Content.xml",
       page("<ofd:TextObject ID=\"7\" Boundary=\"100 200 50 10\" Size=\"5\"><ofd:TextCode "
            "X=\"0\" Y=\"5\">Name</ofd:TextCode></ofd:TextObject>")},
      {"Doc_0/Pages/Page_1/Content.xml", "<ofd:Page"},
      {"Doc_0/Pages/Page_2/Content.xml",
       page(
           // Vertical text: each glyph on a baseline of its own.
           "<ofd:TextObject ID=\"8\" Boundary=\"10 10 20 100\" Size=\"5\"><ofd:TextCode X=\"0\" "
           "Y=\"5\" DeltaX=\"0 0\" DeltaY=\"6 6\">abc</ofd:TextCode></ofd:TextObject>"
           "<ofd:TextObject ID=\"9\" Boundary=\"10 80 50 10\" Size=\"5\"><ofd:TextCode X=\"0\" "
           "Y=\"5\">Name</ofd:TextCode></ofd:TextObject>")},
  };
}

struct Box {
  std::string page;
  size_t index;
  double x, y, w, h;
};

TEST(TextFinder, BoxesAsWorkedOutByHand) {
  const Entries document = handMadeDocument();
  testing::LogCapture log;
  const struct {
    const char* text;
    std::vector<Box> boxes;
  } kCases[] = {
      {"(seal)", {{"1", 0, 10, 20, 24, 4}}},
      {"al", {{"1", 0, 22, 20, 8, 4}}},
      {"Name", {{"1", 0, 0, 50, 20, 5}, {"1", 0, 100, 200, 20, 5}, {"3", 2, 10, 80, 20, 5}}},
      {"AB", {{"1", 0, 52, 100, 12, 6}}},
      {"b", {{"3", 2, 10, 16, 5, 5}}},
      {"ab", {}},  // one glyph per line
      {"nowhere", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto matches = find(document, c.text);
    ASSERT_EQ(matches.size(), c.boxes.size());
    for (size_t i = 0; i < matches.size(); ++i) {
      EXPECT_EQ(matches[i].page_id, c.boxes[i].page);
      EXPECT_EQ(matches[i].page_index, c.boxes[i].index);
      EXPECT_NEAR(matches[i].x, c.boxes[i].x, 1e-9);
      EXPECT_NEAR(matches[i].y, c.boxes[i].y, 1e-9);
      EXPECT_NEAR(matches[i].width, c.boxes[i].w, 1e-9);
      EXPECT_NEAR(matches[i].height, c.boxes[i].h, 1e-9);
    }
  }
  EXPECT_TRUE(
      log.Contains("find text: page 7 (Pages/Page_1/Content.xml): content "
                   "Doc_0/Pages/Page_1/Content.xml skipped: xml:"));
}

// A repeat larger than the text is taken only as far as the text goes; a malformed one skips its
// text object.
TEST(TextFinder, RepeatsAreBoundedByTheText) {
  Entries document = handMadeDocument();
  document["Doc_0/Pages/Page_2/Content.xml"] = page(
      "<ofd:TextObject ID=\"8\" Boundary=\"0 0 50 10\" Size=\"5\"><ofd:TextCode X=\"0\" "
      "Y=\"5\" DeltaX=\"g 1e300 2\">xyz</ofd:TextCode></ofd:TextObject>");
  const auto matches = find(document, "yz");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_NEAR(matches[0].x, 2, 1e-9);
  EXPECT_NEAR(matches[0].width, 4, 1e-9);
  document["Doc_0/Pages/Page_2/Content.xml"] = page(
      "<ofd:TextObject ID=\"8\" Boundary=\"0 0 50 10\" Size=\"5\"><ofd:TextCode X=\"0\" "
      "Y=\"5\" DeltaX=\"g -3 2\">xyz</ofd:TextCode></ofd:TextObject>");
  EXPECT_TRUE(find(document, "yz").empty());
}

// What producers write that is not quite the rule: each case changes page "1" of the hand-made
// document and finds "Name" where the page's XML places it. Only a part that does not read is
// skipped, and it is logged.
TEST(TextFinder, ReadsWhatIsThereAndSkipsOnlyTheBrokenPart) {
  testing::LogCapture log;
  const std::string good =
      "<ofd:TextObject ID=\"20\" Boundary=\"10 10 50 10\" Size=\"5\"><ofd:TextCode X=\"0\" "
      "Y=\"5\" DeltaX=\"5 5 5\">Name</ofd:TextCode></ofd:TextObject>";
  const struct {
    std::string name, body, templates;
    std::vector<Box> boxes;  // of "Name" on page "1"
    std::string logged;
  } kCases[] = {
      {"a text object without Boundary stands at the origin",
       "<ofd:TextObject ID=\"20\" Size=\"5\"><ofd:TextCode X=\"10\" Y=\"15\" DeltaX=\"5 5 5\">Name"
       "</ofd:TextCode></ofd:TextObject>",
       "",
       {{"1", 0, 10, 10, 20, 5}},
       ""},
      {"glyphs beyond DeltaX advance by its last value",
       "<ofd:TextObject ID=\"20\" Boundary=\"10 10 50 10\" Size=\"5\"><ofd:TextCode X=\"0\" "
       "Y=\"5\" DeltaX=\"4\">Name</ofd:TextCode></ofd:TextObject>",
       "",
       {{"1", 0, 10, 10, 16, 5}},
       ""},
      {"character references left in the text are decoded",
       "<ofd:TextObject ID=\"20\" Boundary=\"10 10 50 10\" Size=\"5\"><ofd:TextCode X=\"0\" "
       "Y=\"5\" DeltaX=\"5 5 5\">&amp;#78;a&amp;#x6D;e</ofd:TextCode></ofd:TextObject>",
       "",
       {{"1", 0, 10, 10, 20, 5}},
       ""},
      {"a missing template leaves the page's own text",
       good,
       "<ofd:Template TemplateID=\"8\"/>",
       {{"1", 0, 10, 10, 20, 5}},
       "find text: page 1 (Pages/Page_0/Content.xml): skipped template 8: the document lists no "
       "such template"},
      {"a broken text object leaves the others",
       good + "<ofd:TextObject ID=\"21\" Boundary=\"0 0 1\" Size=\"5\"><ofd:TextCode>Name"
              "</ofd:TextCode></ofd:TextObject><ofd:TextObject ID=\"22\" Boundary=\"0 0 1 1\">"
              "<ofd:TextCode>Name</ofd:TextCode></ofd:TextObject>",
       "",
       {{"1", 0, 10, 10, 20, 5}},
       "find text: page 1 (Pages/Page_0/Content.xml): skipped text object 21: its Boundary is "
       "malformed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    Entries document = handMadeDocument();
    document["Doc_0/Pages/Page_0/Content.xml"] = page(c.body, c.templates);
    std::vector<TextMatch> on_first_page;
    for (auto& match : find(document, "Name"))
      if (match.page_id == "1") on_first_page.push_back(match);
    ASSERT_EQ(on_first_page.size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_NEAR(on_first_page[i].x, c.boxes[i].x, 1e-9);
      EXPECT_NEAR(on_first_page[i].y, c.boxes[i].y, 1e-9);
      EXPECT_NEAR(on_first_page[i].width, c.boxes[i].w, 1e-9);
      EXPECT_NEAR(on_first_page[i].height, c.boxes[i].h, 1e-9);
    }
    EXPECT_TRUE(c.logged.empty() || log.Contains(c.logged)) << c.logged;
  }
  EXPECT_TRUE(log.Contains("skipped text object 22: it has no font Size"));
}

TEST(TextFinder, RealDocumentsAndTheJsonForm) {
  std::map<std::string, std::string> entries;
  for (auto& entry : testing::ReadZip(std::string(QV_FIXTURES_DIR) + "/one-page.ofd"))
    entries[entry.name] = std::move(entry.content);
  // "你好呀，OFD Reader&Writer！" from x 31.7, baseline 25.4 + 3, size 3: four glyphs of 3 mm, then
  // seventeen of 1.5 mm; the last glyph has no advance given and takes the last one, 1.5 mm.
  const auto matches = find(entries, "OFD");
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(TextMatchesJson(matches).dump(),
            R"([{"page":"1","index":0,"x":43.7,"y":25.4,"w":4.5,"h":3.0,)"
            R"("text":"你好呀，OFD Reader&Writer！"}])");
  const auto last = find(entries, "！");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NEAR(last[0].x, 31.7 + 12 + 17 * 1.5, 1e-9);
  EXPECT_NEAR(last[0].width, 1.5, 1e-9);

  // The invoice keeps its fixed texts in the template page of its first page: "机器编号：" at
  // Boundary 5.5 25, X 0.5186, Y 2.734, size 3.17, four advances of 3.175.
  entries.clear();
  for (auto& entry :
       testing::ReadZip(std::string(QV_FIXTURES_DIR) + "/signed-ses-v4-invoice-mixed-sizes.ofd"))
    entries[entry.name] = std::move(entry.content);
  const auto template_text = find(entries, "机器编号");
  ASSERT_EQ(template_text.size(), 1u);
  EXPECT_EQ(template_text[0].page_index, 0u);
  EXPECT_NEAR(template_text[0].x, 5.5 + 0.5186, 1e-9);
  EXPECT_NEAR(template_text[0].y, 25 + 2.734 - 3.17, 1e-9);
  EXPECT_NEAR(template_text[0].width, 4 * 3.175, 1e-9);
  EXPECT_NEAR(template_text[0].height, 3.17, 1e-9);
}

}  // namespace
}  // namespace qv::ofd
