/*
 * Tests the document model: how a location written in a package file becomes an entry name, how
 * Locate chooses among entries by exact name and then by letter case, how a box of four numbers is
 * read, how LoadDocument lists and sizes pages, and how CheckEntryPoint reports a missing or
 * unreadable entry point. Each test walks a table of cases under SCOPED_TRACE, so a failure names
 * its case. Results that are common::Result go through expectEntry. sizedDocument builds one
 * package in which each page is sized by a different rule, and it is loaded with and without a
 * document-wide area.
 */
#include "ofd/document_model.h"

#include <gtest/gtest.h>

#include <map>

#include "support/package_of.h"

namespace qv::ofd {
namespace {

using Entries = std::map<std::string, std::string>;

// `expected` is the entry, or "!" and the failure's text.
void expectEntry(const common::Result<std::string>& entry, const std::string& expected) {
  // A leading "!" selects the failure branch, and the text after it must equal the error exactly:
  // "!an empty location" expects the error text "an empty location".
  if (expected.starts_with('!')) {
    // The streamed message is evaluated only when the assertion fails, which is when a value is
    // present, so dereferencing here prints the unexpected value.
    ASSERT_FALSE(entry.has_value()) << *entry;
    EXPECT_EQ(entry.error().text, expected.substr(1));
  } else {
    // Likewise error() is read only when the assertion fails, which is when there is no value to
    // compare.
    ASSERT_TRUE(entry.has_value()) << entry.error().text;
    EXPECT_EQ(*entry, expected);
  }
}

// A relative location resolves against the folder of `base`, the part before its last slash. A
// leading slash or backslash starts from the package top. Backslashes count as slashes, repeated
// slashes and "." segments fall away, ".." drops one segment, and surrounding whitespace is
// trimmed. Example: "../Doc_0/Pages/Page_1/Content.xml" from "Doc_0/Document.xml" climbs from
// Doc_0 to the top and back into Doc_0. Climbing above the top, a location that trims to nothing,
// and one that resolves to no name each fail with their own text.
TEST(Locations, NormaliseEveryFormProducersWrite) {
  const struct {
    std::string base, location, entry;
  } kCases[] = {
      {"Doc_0/Document.xml", "Pages/Page_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml"},
      {"Doc_0/Document.xml", "/Doc_0/Pages/Page_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml"},
      {"Doc_0/Document.xml", "./Pages/Page_2/Content.xml", "Doc_0/Pages/Page_2/Content.xml"},
      {"Doc_0/Document.xml", "../Doc_0/Pages/Page_1/Content.xml", "Doc_0/Pages/Page_1/Content.xml"},
      {"Doc_0/Document.xml", "Pages\\Page_1\\Content.xml", "Doc_0/Pages/Page_1/Content.xml"},
      {"Doc_0/Document.xml", "\\Doc_0\\PublicRes.xml", "Doc_0/PublicRes.xml"},
      {"Doc_0/Document.xml", "//Doc_0//Pages/./Page_0/Content.xml",
       "Doc_0/Pages/Page_0/Content.xml"},
      {"Doc_0/Document.xml", "\n  Pages/Page_0/Content.xml \n", "Doc_0/Pages/Page_0/Content.xml"},
      {"OFD.xml", "Doc_0/Document.xml", "Doc_0/Document.xml"},
      {"", "./Document.xml", "Document.xml"},
      {"Doc_0/Document.xml", "../../Pages/Page_0/Content.xml",
       "!location ../../Pages/Page_0/Content.xml climbs out of the package"},
      {"OFD.xml", "../OFD.xml", "!location ../OFD.xml climbs out of the package"},
      {"Doc_0/Document.xml", " ", "!an empty location"},
      {"Doc_0/Document.xml", "..", "!location .. names no entry"},
  };
  for (const auto& c : kCases) {
    // The rows have no names, so the trace labels a failure with base and location.
    SCOPED_TRACE(c.base + " + " + c.location);
    expectEntry(NormaliseLocation(c.base, c.location), c.entry);
  }
}

// Every location is resolved from Doc_0/Document.xml, so relative names start in Doc_0. An exact
// name wins; otherwise entries are compared ignoring case, and several such matches are an error
// that lists them. "Doc_0/Res/logo.png" first resolves to Doc_0/Doc_0/Res/logo.png, which does not
// exist, and is then found as written from the top. "Res/logo.png" exists in both places, and the
// one in the folder is taken.
TEST(Locations, TheExactEntryFirstThenTheOneOfAnyLetterCase) {
  const Entries entries = {
      {"Doc_0/Tpls/Tpl_0/Content.xml", ""},
      {"Doc_0/Pages/Page_1/Content.xml", ""},
      {"Doc_0/pages/page_1/content.xml", ""},
      {"Doc_0/Pages/Page_0/Content.xml", ""},
      {"Res/logo.png", ""},
      {"Doc_0/Res/logo.png", ""},
  };
  // The entry contents are empty because only the entry names matter to Locate.
  const PackageReader package = testing::PackageOf(entries);
  const struct {
    std::string location, entry;
  } kCases[] = {
      {"Pages/Page_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml"},
      {"TPLS/Tpl_0/Content.xml", "Doc_0/Tpls/Tpl_0/Content.xml"},
      {"Pages/Page_1/Content.xml", "Doc_0/Pages/Page_1/Content.xml"},  // exact beats any case
      {"PAGES/PAGE_1/CONTENT.XML",
       "!Doc_0/PAGES/PAGE_1/CONTENT.XML matches several entries: Doc_0/Pages/Page_1/Content.xml, "
       "Doc_0/pages/page_1/content.xml"},
      {"Res/logo.png", "Doc_0/Res/logo.png"},        // from the folder first
      {"/Res/logo.png", "Res/logo.png"},             // absolute
      {"Res/LOGO.png", "Doc_0/Res/logo.png"},        // any case, from the folder
      {"Doc_0/Res/logo.png", "Doc_0/Res/logo.png"},  // written from the top, though relative
      {"Pages/Page_9/Content.xml", "!the package has no entry Doc_0/Pages/Page_9/Content.xml"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.location);
    expectEntry(package.Locate("Doc_0/Document.xml", c.location), c.entry);
  }
}

// A box must be exactly four numbers, separated by any whitespace. Fractions are accepted, while a
// zero width, a word or an empty text is rejected.
TEST(Boxes, FourNumbersAWidthAndAHeight) {
  const struct {
    std::string text;
    bool box;
  } kCases[] = {
      {"0 0 210 297", true},
      {"0.0  0.0\t209.95\n297.02", true},
      {"0 0 210", false},
      {"0 0 210 297 1", false},
      {"0 0 wide tall", false},
      {"0 0 0 297", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseBox(c.text).has_value(), c.box);
  }
  // AreaBox skips the first candidate, which has only three numbers, and takes "0 0 100 200", so
  // the height is 200.
  EXPECT_EQ(AreaBox({"0 0 210", "0 0 100 200", "", "", ""})->height, 200);
}

// Namespace declaration shared by every generated root element.
constexpr char kNs[] = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";

// Builds a page's content XML. An empty `area` gives the page no Area of its own, and `templates`
// is raw markup placed before it.
std::string page(std::string_view area, std::string_view templates = "") {
  std::string own;
  if (!area.empty())
    own = "<ofd:Area><ofd:PhysicalBox>" + std::string(area) + "</ofd:PhysicalBox></ofd:Area>";
  return "<ofd:Page " + std::string(kNs) + ">" + std::string(templates) + own +
         "<ofd:Content/></ofd:Page>";
}

// One document of five pages, each sized by another rule; page "4" names a content the package
// does not hold.
Entries sizedDocument(bool document_area) {
  // The document-wide PageArea, present only when `document_area` is set, so the two test cases
  // differ in this element alone.
  const std::string area =
      document_area ? "<ofd:PageArea><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:PageArea>"
                    : "";
  // DocRoot has surrounding spaces and a leading slash. Template 9 exists and template 10 points
  // to no entry. Page_3 has no content entry. Page_4's own box has only three numbers and names
  // template 10 and template 11, which the document does not list.
  return {
      {"OFD.xml", "<ofd:OFD " + std::string(kNs) +
                      "><ofd:DocBody><ofd:DocRoot> /Doc_0/Document.xml </ofd:DocRoot>"
                      "<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>"
                      "</ofd:DocBody></ofd:OFD>"},
      {"Doc_0/Document.xml",
       "<ofd:Document " + std::string(kNs) + "><ofd:CommonData>" + area +
           "<ofd:TemplatePage ID=\"9\" BaseLoc=\"Tpls/Tpl_0/Content.xml\"/>"
           "<ofd:TemplatePage ID=\"10\" BaseLoc=\"Tpls/Missing.xml\"/></ofd:CommonData><ofd:Pages>"
           "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>"
           "<ofd:Page ID=\"2\" BaseLoc=\"Pages/Page_1/Content.xml\"/>"
           "<ofd:Page ID=\"3\" BaseLoc=\"Pages/Page_2/Content.xml\"/>"
           "<ofd:Page ID=\"4\" BaseLoc=\"Pages/Page_3/Content.xml\"/>"
           "<ofd:Page ID=\"5\" BaseLoc=\"Pages/Page_4/Content.xml\"/></ofd:Pages></ofd:Document>"},
      {"Doc_0/Tpls/Tpl_0/Content.xml", page("0 0 200 280")},
      {"Doc_0/Pages/Page_0/Content.xml", page("0 0 148 210")},
      {"Doc_0/Pages/Page_1/Content.xml", page("")},
      {"Doc_0/Pages/Page_2/Content.xml", page("", "<ofd:Template TemplateID=\"9\"/>")},
      {"Doc_0/Pages/Page_4/Content.xml",
       page("0 0 210", "<ofd:Template TemplateID=\"10\"/><ofd:Template TemplateID=\"11\"/>")},
  };
}

// Sizing takes the first rule that holds: the page's own box, then the document area, then a
// template, then a default width of 210. With a document area, page 3 takes 210 from the document
// although its template says 200. Without one, page 3 takes 200 from template 9, and pages 2, 4
// and 5 fall to the default; page 5's three-number box does not count.
TEST(DocumentModel, PagesAreListedInOrderAndSizedByTheFirstRuleThatHolds) {
  const struct {
    bool document_area;
    std::vector<std::pair<double, SizeSource>> widths;  // of pages 1 to 5
  } kCases[] = {
      {true,
       {{148, SizeSource::kPage},
        {210, SizeSource::kDocument},
        {210, SizeSource::kDocument},
        {210, SizeSource::kDocument},
        {210, SizeSource::kDocument}}},
      {false,
       {{148, SizeSource::kPage},
        {210, SizeSource::kDefault},
        {200, SizeSource::kTemplate},
        {210, SizeSource::kDefault},
        {210, SizeSource::kDefault}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.document_area ? "with a document area" : "without a document area");
    const Entries entries = sizedDocument(c.document_area);
    // Index 0 selects the first DocBody of OFD.xml.
    auto document = LoadDocument(testing::PackageOf(entries), 0);
    ASSERT_TRUE(document.has_value()) << document.error().text;
    // The spaced, absolute DocRoot comes back trimmed and without its leading slash.
    EXPECT_EQ(document->root.document_entry, "Doc_0/Document.xml");
    EXPECT_EQ(document->root.signature_list, "Doc_0/Signs/Signatures.xml");
    ASSERT_EQ(document->pages.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(document->pages[i].id, std::to_string(i + 1));
      EXPECT_EQ(document->pages[i].width, c.widths[i].first);
      EXPECT_EQ(document->pages[i].size_source, c.widths[i].second);
    }
    // Templates are listed as resolved entry names, not as IDs.
    EXPECT_EQ(document->pages[2].templates,
              std::vector<std::string>{"Doc_0/Tpls/Tpl_0/Content.xml"});
    // A page whose content is missing stays in the list, with an empty entry and a problem text,
    // instead of failing the whole load.
    EXPECT_EQ(document->pages[3].entry, "");
    EXPECT_EQ(document->pages[3].problem,
              "the package has no entry Doc_0/Pages/Page_3/Content.xml");
    // A template that points to no entry and an ID the document does not list are both recorded on
    // the page as problems, in the order they are written.
    EXPECT_EQ(
        document->pages[4].template_problems,
        (std::vector<std::string>{"template 10: the package has no entry Doc_0/Tpls/Missing.xml",
                                  "template 11: the document lists no such template"}));
    // PageWithId returns a pointer into `pages`, or null for an ID that no page has.
    EXPECT_EQ(document->PageWithId("4"), &document->pages[3]);
    EXPECT_EQ(document->PageWithId("6"), nullptr);
  }
}

// CheckEntryPoint succeeds when OFD.xml, found even in lower case, names a non-blank DocRoot
// element. Otherwise it fails with the text in the row. A DocRoot given only as an attribute is
// rejected, but the message names that form.
TEST(DocumentModel, APackageThatNamesNoDocumentSaysWhatIsMissing) {
  const std::string ofd = std::string("<ofd:OFD ") + kNs + ">";
  const struct {
    std::string name;
    Entries entries;
    std::string problem;  // empty: the package names a document
  } kCases[] = {
      {"no OFD.xml", {{"Doc_0/Document.xml", "<x/>"}}, "the package has no OFD.xml"},
      {"OFD.xml in lower case",
       {{"ofd.xml", ofd + "<ofd:DocBody><ofd:DocRoot>D.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>"}},
       ""},
      {"not XML",
       {{"OFD.xml", "<ofd:OFD"}},
       "OFD.xml does not read: xml: Error parsing start element tag at offset 7"},
      {"no DocBody", {{"OFD.xml", ofd + "</ofd:OFD>"}}, "OFD.xml names no DocBody"},
      {"an empty DocRoot",
       {{"OFD.xml", ofd + "<ofd:DocBody><ofd:DocRoot> </ofd:DocRoot></ofd:DocBody></ofd:OFD>"}},
       "OFD.xml names no DocRoot"},
      {"DocRoot as an attribute",
       {{"OFD.xml", ofd + "<ofd:DocBody DocRoot=\"D.xml\"/></ofd:OFD>"}},
       "OFD.xml names no DocRoot (its DocBody has DocRoot as an attribute)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto checked = CheckEntryPoint(testing::PackageOf(c.entries));
    // Success must coincide exactly with an empty expected problem.
    EXPECT_EQ(checked.has_value(), c.problem.empty());
    if (!checked) {
      EXPECT_EQ(checked.error().text, c.problem);
    }
  }
}

}  // namespace
}  // namespace qv::ofd
