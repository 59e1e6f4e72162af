#include "ofd/view_copy.h"

#include <gtest/gtest.h>

#include <map>

#include "support/package_of.h"
#include "support/zip_builder.h"

namespace qv::ofd {
namespace {

using Entries = std::map<std::string, std::string>;

Entries fixture(const std::string& name) {
  Entries entries;
  for (auto& entry : testing::ReadZip(std::string(QV_WILD_FIXTURES_DIR) + "/" + name))
    if (!entry.name.ends_with('/')) entries[entry.name] = std::move(entry.content);
  return entries;
}

Entries copyOf(const Entries& entries) {
  auto copy = MakeViewCopy(testing::PackageOf(entries), 0);
  EXPECT_TRUE(copy.has_value()) << copy.error().text;
  Entries copied;
  for (auto& entry : copy.value_or(std::vector<CopiedEntry>{})) copied[entry.name] = entry.content;
  return copied;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every part at the package's top: the copy moves the document into a folder of its own and names
// every location in full; an image no browser decodes (TIFF) is left out with what draws it.
TEST(ViewCopy, ADocumentAtThePackagesTopMovesIntoAFolder) {
  const Entries copy = copyOf(fixture("parts-at-root.ofd"));
  for (const auto& [name, content] : copy) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(name == "OFD.xml" || name.starts_with("Doc_0/"));
  }
  EXPECT_TRUE(has(copy.at("OFD.xml"), "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot>"));
  const std::string& document = copy.at("Doc_0/Document.xml");
  EXPECT_TRUE(has(document, "BaseLoc=\"Doc_0/Content_1.xml\"")) << document;
  EXPECT_TRUE(has(document, "<ofd:PublicRes>Doc_0/PublicRes.xml</ofd:PublicRes>")) << document;
  const std::string& resources = copy.at("Doc_0/DocumentRes.xml");
  EXPECT_FALSE(has(resources, "BaseLoc")) << resources;
  EXPECT_TRUE(has(resources, "<ofd:MediaFile>Doc_0/image_12.jpg</ofd:MediaFile>")) << resources;
  EXPECT_FALSE(has(resources, "image_20.tif")) << resources;
  // The title and the other parts are unchanged.
  EXPECT_TRUE(has(copy.at("OFD.xml"), "6.2.002 平行结构文件"));
}

// An image object that names no resource is left out; a page whose content is missing gets an
// empty one of its size; an object without a Boundary gets its page's.
TEST(ViewCopy, NothingIsLeftThatAViewerCannotFollow) {
  Entries entries = fixture("absolute-and-mixed-locations.ofd");
  const Entries copy = copyOf(entries);
  EXPECT_TRUE(has(entries.at("Doc_0/Pages/Page_Insert_55_2/Content.xml"), "<ofd:ImageObject"));
  EXPECT_FALSE(has(copy.at("Doc_0/Pages/Page_Insert_55_2/Content.xml"), "<ofd:ImageObject"));
  EXPECT_TRUE(has(copy.at("Doc_0/Document.xml"),
                  "BaseLoc=\"Doc_0/KingGridTPLS/KingGridTPL_1/Content.xml\""));

  entries = fixture("dot-segment-locations.ofd");
  entries.erase("Doc_0/Pages/Page_1/Content.xml");
  entries["Doc_0/Pages/Page_2/Content.xml"] =
      "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Content><ofd:Layer>"
      "<ofd:TextObject ID=\"1\" Size=\"5\"><ofd:TextCode X=\"1\" Y=\"5\">a</ofd:TextCode>"
      "</ofd:TextObject></ofd:Layer></ofd:Content></ofd:Page>";
  const Entries second = copyOf(entries);
  const std::string& document = second.at("Doc_0/Document.xml");
  EXPECT_TRUE(has(document, "BaseLoc=\"Doc_0/View_Pages/Page_1/Content.xml\"")) << document;
  EXPECT_TRUE(has(second.at("Doc_0/View_Pages/Page_1/Content.xml"), "0 0 210 297"));
  const std::string& page = second.at("Doc_0/Pages/Page_2/Content.xml");
  EXPECT_TRUE(has(page, "<ofd:Area><ofd:PhysicalBox>0 0 210 297</ofd:PhysicalBox></ofd:Area>"))
      << page;
  EXPECT_TRUE(has(page, "Boundary=\"0 0 210 297\"")) << page;
}

}  // namespace
}  // namespace qv::ofd
