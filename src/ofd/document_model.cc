/*
 * Locates the documents of an OFD package through OFD.xml, reads a document's Document.xml, and
 * turns its page list into ListedPage records. Each page's size comes from its own area, else the
 * document's area, else the first usable template's area. Problems with a single page or template
 * are recorded on that page rather than failing the load. PageListJson renders the result as a
 * JSON array.
 */
#include "ofd/document_model.h"

#include <map>

#include "common/text.h"
#include "ofd/number_lists.h"
#include "ofd/xml_nodes.h"

namespace qv::ofd {

namespace {

using namespace xml_nodes;

// The text of `node`'s child `name` with its surrounding white space: how producers indent.
std::string trimmedChild(const pugi::xml_node& node, std::string_view name) {
  return std::string(common::TrimSpace(childText(node, name)));
}

// The area of a page's content entry and its templates, or why they do not read.
struct PageContent {
  std::optional<Box> own;
  std::vector<std::string> template_ids;
};

common::Result<PageContent> readPageContent(const std::string& xml) {
  auto page = ReadPage(xml);
  if (!page) return std::unexpected(page.error());
  // AreaBox returns nullopt when no box parses, so a page without its own area still reads.
  return PageContent{AreaBox(page->Area), page->TemplateIDs};
}

// The templates of the document by ID: their entries, or why none is found.
using Templates = std::map<std::string, common::Result<std::string>, std::less<>>;

Templates locateTemplates(const PackageReader& package, const DocumentModel& model) {
  Templates templates;
  for (const PageLoc& page : model.document.TemplatePageList) {
    // Each lookup result, error or entry, is kept per ID. For a duplicate ID, emplace keeps the
    // first.
    templates.emplace(page.ID, package.Locate(model.root.document_entry, page.BaseLoc));
  }
  return templates;
}

// A template's own area, when its content reads and holds one.
std::optional<Box> templateBox(const PackageReader& package, const std::string& entry) {
  auto xml = package.Read(entry);
  // An unreadable template gives no area rather than an error. Its problems surface elsewhere only
  // when its ID is not found.
  if (!xml) return std::nullopt;
  auto content = readPageContent(*xml);
  return content ? content->own : std::nullopt;
}

ListedPage listedPage(const PackageReader& package, const DocumentModel& model,
                      const Templates& templates, std::optional<Box> document_box,
                      const PageLoc& listed) {
  ListedPage page;
  page.id = listed.ID;
  page.location = listed.BaseLoc;
  std::optional<Box> own;
  std::vector<std::string> template_ids;
  auto entry = package.Locate(model.root.document_entry, listed.BaseLoc);
  if (!entry) {
    page.problem = entry.error().text;
  } else {
    page.entry = *entry;
    auto xml = package.Read(*entry);
    // A read error and a parse error share one path, so both end up in `problem`, prefixed by the
    // entry.
    auto content =
        xml ? readPageContent(*xml) : common::Result<PageContent>(std::unexpected(xml.error()));
    if (content) {
      own = content->own;
      template_ids = std::move(content->template_ids);
    } else {
      page.problem = *entry + ": " + content.error().text;
    }
  }
  std::optional<Box> template_area;
  for (const std::string& id : template_ids) {
    auto found = templates.find(id);
    if (found == templates.end() || !found->second) {
      page.template_problems.push_back("template " + id + ": " +
                                       (found == templates.end()
                                            ? "the document lists no such template"
                                            : found->second.error().text));
      continue;
    }
    page.templates.push_back(*found->second);
    // Only the first template whose content yields a box sets the area. Later templates are still
    // listed but are not read for size.
    if (!template_area) template_area = templateBox(package, *found->second);
  }
  // Precedence: the page's own area, then the document's, then a template's. With none of them,
  // size_source and the size keep ListedPage's defaults.
  if (own) {
    page.size_source = SizeSource::kPage;
  } else if (document_box) {
    own = document_box;
    page.size_source = SizeSource::kDocument;
  } else if (template_area) {
    own = template_area;
    page.size_source = SizeSource::kTemplate;
  }
  if (own) {
    page.width = own->width;
    page.height = own->height;
  }
  return page;
}

}  // namespace

std::optional<Box> ParseBox(std::string_view text) {
  auto values = number_lists::Numbers(text);
  // Exactly four numbers are needed, with a positive width and height. "0 0 210 297" gives a box,
  // while "0 0 0 297" and "0 0 210" give none.
  if (!values || values->size() != 4 || (*values)[2] <= 0 || (*values)[3] <= 0) return std::nullopt;
  return Box{(*values)[0], (*values)[1], (*values)[2], (*values)[3]};
}

std::optional<Box> AreaBox(const PageArea& area) {
  // The first box that parses wins, in this order. An invalid PhysicalBox falls through to
  // ApplicationBox.
  for (const std::string* box : {&area.PhysicalBox, &area.ApplicationBox, &area.ContentBox}) {
    if (auto parsed = ParseBox(*box)) return parsed;
  }
  return std::nullopt;
}

common::Status CheckEntryPoint(const PackageReader& package) {
  auto entry_point = package.Locate("", "OFD.xml");
  if (!entry_point) return common::Fail("the package has no OFD.xml");
  auto xml = package.Read(*entry_point);
  if (!xml) return std::unexpected(xml.error());
  auto parsed = parse(*xml, "OFD");
  if (!parsed) return common::Fail("OFD.xml does not read: " + parsed.error().text);
  const auto bodies = children((*parsed)->root, "DocBody");
  if (bodies.empty()) return common::Fail("OFD.xml names no DocBody");
  // Every DocBody must have a non-blank DocRoot child element. The first one without it fails the
  // check.
  for (const pugi::xml_node& body : bodies) {
    if (!trimmedChild(body, "DocRoot").empty()) continue;
    // A DocRoot written as an attribute gets its own message, because the readers look only for
    // the element.
    if (!attribute(body, "DocRoot").empty())
      return common::Fail("OFD.xml names no DocRoot (its DocBody has DocRoot as an attribute)");
    return common::Fail("OFD.xml names no DocRoot");
  }
  return {};
}

size_t DocumentCount(const PackageReader& package) {
  auto entry_point = package.Locate("", "OFD.xml");
  auto xml = entry_point ? package.Read(*entry_point) : std::unexpected(entry_point.error());
  auto ofd = xml ? ReadOFD(*xml) : std::unexpected(xml.error());
  // Any failure along the way counts as zero documents. No error is reported.
  return ofd ? ofd->DocBodyList.size() : 0;
}

common::Result<DocumentRoot> LocateDocument(const PackageReader& package, size_t document_index) {
  DocumentRoot root;
  auto entry_point = package.Locate("", "OFD.xml");
  if (!entry_point) return common::Fail("the package has no OFD.xml");
  root.entry_point = *entry_point;
  auto xml = package.Read(root.entry_point);
  if (!xml) return std::unexpected(xml.error());
  auto ofd = ReadOFD(*xml);
  if (!ofd) return common::Fail("OFD.xml does not read: " + ofd.error().text);
  if (document_index >= ofd->DocBodyList.size())
    return common::Fail("the package has no document " + std::to_string(document_index));
  root.body = std::move(ofd->DocBodyList[document_index]);
  auto document_entry = package.Locate(root.entry_point, root.body.DocRoot);
  if (!document_entry) {
    // A blank DocRoot is an error in itself. A named but missing one is let through.
    if (common::TrimSpace(root.body.DocRoot).empty())
      return common::Fail("OFD.xml names no DocRoot");
    auto named = NormaliseLocation(root.entry_point, root.body.DocRoot);
    if (!named) return std::unexpected(named.error());
    // The normalised path is used even though no entry exists, so reading it later fails with that
    // entry's own error.
    document_entry = std::move(named);  // missing: its reader says so
  }
  root.document_entry = std::move(*document_entry);
  // The signature list is optional. When it is named, it gets the same fallback to a normalised
  // path as DocRoot.
  if (!common::TrimSpace(root.body.Signatures).empty()) {
    auto list = package.Locate(root.entry_point, root.body.Signatures);
    if (!list) list = NormaliseLocation(root.entry_point, root.body.Signatures);
    if (!list) return std::unexpected(list.error());
    root.signature_list = std::move(*list);
  }
  return root;
}

const ListedPage* DocumentModel::PageWithId(std::string_view id) const {
  for (const ListedPage& page : pages) {
    // A linear search that returns the first page with that id, or null when none matches.
    if (page.id == id) return &page;
  }
  return nullptr;
}

common::Result<DocumentModel> LoadDocument(const PackageReader& package, size_t document_index) {
  auto root = LocateDocument(package, document_index);
  if (!root) return std::unexpected(root.error());
  DocumentModel model;
  model.root = std::move(*root);
  auto xml = package.Read(model.root.document_entry);
  if (!xml) return std::unexpected(xml.error());
  auto document = ReadDocument(*xml);
  // Only OFD.xml, DocRoot and Document.xml failures abort the load. Page and template problems are
  // kept on the pages.
  if (!document) return common::Fail(model.root.document_entry + ": " + document.error().text);
  model.document = std::move(*document);
  const Templates templates = locateTemplates(package, model);
  // Computed once and offered to every page as the second choice of size.
  const std::optional<Box> document_box = AreaBox(model.document.pageArea);
  for (const PageLoc& listed : model.document.PageLocList) {
    model.pages.push_back(listedPage(package, model, templates, document_box, listed));
  }
  return model;
}

nlohmann::ordered_json PageListJson(const DocumentModel& document) {
  auto source = [](SizeSource from) {
    switch (from) {
      case SizeSource::kPage:
        return "page";
      case SizeSource::kDocument:
        return "document";
      case SizeSource::kTemplate:
        return "template";
      case SizeSource::kDefault:
        break;
    }
    // Reached for kDefault and for any value outside the enumerators.
    return "default";
  };
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t index = 0; index < document.pages.size(); ++index) {
    const ListedPage& page = document.pages[index];
    list.push_back({{"id", page.id},
                    {"index", index},
                    {"loc", page.location},
                    {"entry", page.entry},
                    {"width", page.width},
                    {"height", page.height},
                    {"size", source(page.size_source)},
                    {"problem", page.problem}});
  }
  return list;
}

}  // namespace qv::ofd
