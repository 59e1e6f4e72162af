#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "ofd/ofd_records.h"
#include "ofd/package_reader.h"

// A document as its own parts describe it: OFD.xml names its Document.xml, which lists its pages
// in order, each at its location, with its area and its templates. This is the one page list that
// signing, stamping, text search, the signature report and the web page read; no rule here
// depends on how a producer named its folders.
namespace qv::ofd {

// x, y, width and height in millimetres.
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
};

// The box of "x y w h": four numbers (any white space between them), a width and height above 0.
std::optional<Box> ParseBox(std::string_view text);

// The page box of an area: the first of PhysicalBox, ApplicationBox and ContentBox that holds one.
std::optional<Box> AreaBox(const PageArea& area);

// Where a page's size came from: the first of these that holds a box.
enum class SizeSource { kPage, kDocument, kTemplate, kDefault };

// A4, the size of a page that says nothing of its own.
inline constexpr double kDefaultPageWidth = 210;
inline constexpr double kDefaultPageHeight = 297;

struct ListedPage {
  std::string id;
  std::string location;                        // its BaseLoc as written
  std::string entry;                           // its content entry; empty when the package has none
  std::string problem;                         // why its content cannot be read; empty when it can
  std::vector<std::string> templates;          // the entries of the templates it uses, in its order
  std::vector<std::string> template_problems;  // why a template it names cannot be found
  double width = kDefaultPageWidth, height = kDefaultPageHeight;
  SizeSource size_source = SizeSource::kDefault;
};

// Where a document's parts are, from OFD.xml alone.
struct DocumentRoot {
  std::string entry_point;     // OFD.xml as the package stores it
  DocBody body;                // the DocBody as read
  std::string document_entry;  // the entry DocRoot names (it may be missing from the package)
  // The entry of the signature list the DocBody names (it may not exist yet); empty when it names
  // none.
  std::string signature_list;
};

// Fails with a reason that names the part at fault when the package names no document at all:
// no OFD.xml, an OFD.xml that does not read, no DocBody, or a DocBody without a DocRoot element.
common::Status CheckEntryPoint(const PackageReader& package);

// The number of documents OFD.xml lists; 0 when it cannot be read.
size_t DocumentCount(const PackageReader& package);

// The DocBody at `document_index` of OFD.xml and the entries it names. Fails when OFD.xml cannot
// be read, has no such document, or that document names no DocRoot.
common::Result<DocumentRoot> LocateDocument(const PackageReader& package, size_t document_index);

struct DocumentModel {
  DocumentRoot root;
  Document document;  // the record of Document.xml
  std::vector<ListedPage> pages;

  // The listed page with ID `id`, or null.
  const ListedPage* PageWithId(std::string_view id) const;
};

// The document at `document_index` with its page list. A page whose content is missing or does
// not read stays in the list with its problem, sized from what else there is. Fails when the
// document cannot be located or its Document.xml cannot be read.
common::Result<DocumentModel> LoadDocument(const PackageReader& package, size_t document_index);

// The page list as the service answers it: one object per listed page, in order, with "id",
// "index", "loc" (as written), "entry" (empty when missing), "width" and "height" (mm), "size"
// (where the size came from: "page", "document", "template" or "default") and "problem".
nlohmann::ordered_json PageListJson(const DocumentModel& document);

}  // namespace qv::ofd
