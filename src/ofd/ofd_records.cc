/*
 * Reads OFD.xml, Document.xml, page, signature-list and signature parts into plain records, and
 * writes OFD.xml, the signature list and a signature in `ofd:` form. CustomData is the one place
 * where the reader goes back to the source text: tagEnd and closingTag find its inner markup as
 * written, and the writer pastes that markup back unescaped. Writer only appends to one string, so
 * callers must pair every open with a close in model order; take then moves the buffer out.
 */
#include "ofd/ofd_records.h"

#include <charconv>
#include <memory>
#include <pugixml.hpp>

#include "common/text.h"
#include "ofd/xml_nodes.h"

namespace qv::ofd {

namespace {

// ---- reading ----

using namespace xml_nodes;

// The position of the '>' that ends the tag opened at `open`, outside attribute quotes; npos when
// the source ends first.
size_t tagEnd(const std::string& source, size_t open) {
  // Tracks the quote character that opened an attribute value, so a '>' inside a value does not
  // end the tag. For example, in <x a="1>2"> the result is the last '>'.
  char quote = 0;
  for (size_t i = open; i < source.size(); ++i) {
    const char c = source[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string::npos;
}

// The position of the end tag that closes the element whose content starts at `from`: elements
// nested inside are counted, and comments, CDATA sections and processing instructions are skipped
// whole, so that markup inside them (even a like-named end tag) is content. npos when none.
size_t closingTag(const std::string& source, size_t from) {
  // depth counts elements opened since `from`. An end tag met at depth 0 is the one that closes
  // the element. In "<a/><b>x</b></CustomData>", <a/> leaves depth at 0, <b> raises it to 1, </b>
  // lowers it to 0, and </CustomData> is returned.
  size_t depth = 0;
  for (size_t at = source.find('<', from); at != std::string::npos; at = source.find('<', at)) {
    const std::string_view rest = std::string_view(source).substr(at);
    size_t after = std::string::npos;
    // The three skipped forms jump past their own terminator. An unterminated comment, CDATA
    // section or processing instruction ends the search with npos.
    if (rest.starts_with("<!--")) {
      after = source.find("-->", at + 4);
      if (after != std::string::npos) after += 3;
    } else if (rest.starts_with("<![CDATA[")) {
      after = source.find("]]>", at + 9);
      if (after != std::string::npos) after += 3;
    } else if (rest.starts_with("<?")) {
      after = source.find("?>", at + 2);
      if (after != std::string::npos) after += 2;
    } else {
      const size_t end = tagEnd(source, at);
      if (end == std::string::npos) return std::string::npos;
      if (rest.starts_with("</")) {
        if (depth == 0) return at;
        --depth;
      } else if (!rest.starts_with("<!") && source[end - 1] != '/') {
        ++depth;
      }
      after = end + 1;
    }
    if (after == std::string::npos) return std::string::npos;
    at = after;
  }
  return std::string::npos;
}

// The inner markup of `node` in `source`, exactly as it stands there.
std::string rawInner(const std::string& source, const pugi::xml_node& node) {
  // offset_debug is negative when pugixml has no position for the node. In that case, and whenever
  // the tag cannot be delimited in `source`, the node's text is returned instead of raw markup.
  const ptrdiff_t offset = node.offset_debug();
  if (offset < 0 || static_cast<size_t>(offset) >= source.size()) return text(node);
  // rfind from the node's offset finds the '<' that opens its start tag, and tagEnd then finds
  // that tag's '>'.
  const size_t start_tag_end = tagEnd(source, source.rfind('<', static_cast<size_t>(offset)));
  if (start_tag_end == std::string::npos) return text(node);
  if (source[start_tag_end - 1] == '/') return {};  // self-closing
  const size_t close = closingTag(source, start_tag_end + 1);
  if (close == std::string::npos) return text(node);
  // The result is everything between the start tag's '>' and the '<' of the matching end tag.
  return source.substr(start_tag_end + 1, close - start_tag_end - 1);
}

PageArea readArea(const pugi::xml_node& node) {
  // Aggregate initialisation fills the fields in PageArea's declared order, so these names must
  // stay in that order.
  return {childText(node, "PhysicalBox"), childText(node, "ApplicationBox"),
          childText(node, "ContentBox"), childText(node, "BleedBox"), childText(node, "CropBox")};
}

// ---- writing ----

std::string escape(std::string_view value, bool in_attribute) {
  // Escapes '&', '<' and '>' everywhere. It escapes '"' only inside attributes, where the
  // fallthrough is skipped, so a"b becomes a&quot;b in an attribute and stays a"b in text.
  // Apostrophes are left as they are, because Writer always quotes values with '"'.
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (in_attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default:
        out += c;
    }
  }
  return out;
}

// A tiny writer of `ofd:` elements.
class Writer {
 public:
  // Each document starts with the XML declaration and its line feed.
  Writer() : out_(kDeclaration) {}
  Writer& open(std::string_view name,
               std::initializer_list<std::pair<std::string_view, std::string_view>> attributes = {},
               bool root = false) {
    out_ += "<ofd:";
    out_ += name;
    // The namespace is declared before any other attribute on the root.
    if (root) out_ += std::string(" xmlns:ofd=\"") + kNamespace + "\"";
    for (const auto& [key, value] : attributes) {
      out_ += ' ';
      out_ += key;
      out_ += "=\"";
      out_ += escape(value, true);
      out_ += '"';
    }
    // Tags are never self-closing. element() with an empty value gives <ofd:X></ofd:X>.
    out_ += '>';
    return *this;
  }
  Writer& close(std::string_view name) {
    out_ += "</ofd:";
    out_ += name;
    out_ += '>';
    return *this;
  }
  Writer& element(std::string_view name, std::string_view value) {
    open(name);
    out_ += escape(value, false);
    return close(name);
  }
  // Leaves the element out entirely when its value is empty.
  Writer& elementIfAny(std::string_view name, std::string_view value) {
    return value.empty() ? *this : element(name, value);
  }
  // Appended without escaping. This is used for CustomData markup, which was read raw and must go
  // back unchanged.
  Writer& raw(std::string_view markup) {
    out_ += markup;
    return *this;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

common::Result<OFD> ReadOFD(std::string_view xml) {
  auto parsed = parse(xml, "OFD");
  if (!parsed) return std::unexpected(parsed.error());
  const pugi::xml_node root = (*parsed)->root;
  // The root's Version and DocType attributes, followed by each DocBody in document order.
  OFD ofd{attribute(root, "Version"), attribute(root, "DocType"), {}};
  for (const pugi::xml_node& body : children(root, "DocBody")) {
    DocBody entry;
    const pugi::xml_node info = child(body, "DocInfo");
    DocInfo& d = entry.docInfo;
    d.DocID = childText(info, "DocID");
    d.Title = childText(info, "Title");
    d.Author = childText(info, "Author");
    d.Subject = childText(info, "Subject");
    d.Abstract = childText(info, "Abstract");
    d.CreationDate = childText(info, "CreationDate");
    d.ModDate = childText(info, "ModDate");
    d.DocUsage = childText(info, "DocUsage");
    d.Cover = childText(info, "Cover");
    for (const pugi::xml_node& keyword : children(child(info, "Keywords"), "Keyword"))
      d.KeywordList.push_back(text(keyword));
    d.Creator = childText(info, "Creator");
    d.CreatorVersion = childText(info, "CreatorVersion");
    for (const pugi::xml_node& custom : children(child(info, "CustomDatas"), "CustomData")) {
      // The inner markup is taken from the source rather than the parsed text, so nested elements
      // and entity references survive a read and write.
      d.CustomDataList.push_back({attribute(custom, "Name"), rawInner((*parsed)->source, custom)});
    }
    d.Name = childText(info, "Name");
    entry.DocRoot = childText(body, "DocRoot");
    entry.Signatures = childText(body, "Signatures");
    ofd.DocBodyList.push_back(std::move(entry));
  }
  return ofd;
}

common::Result<Document> ReadDocument(std::string_view xml) {
  auto parsed = parse(xml, "Document");
  if (!parsed) return std::unexpected(parsed.error());
  const pugi::xml_node root = (*parsed)->root;
  const pugi::xml_node common = child(root, "CommonData");
  Document document;
  // MaxUnitID is trimmed before parsing, so " 42 " reads as 42. An empty or missing value leaves
  // it at 0.
  const std::string max_unit = std::string(common::TrimSpace(childText(common, "MaxUnitID")));
  if (!max_unit.empty()) {
    // from_chars into int64 fails on "12a" (the whole text is not consumed) and on a value too
    // large to fit. A leading '-' is accepted.
    auto [end, error] =
        std::from_chars(max_unit.data(), max_unit.data() + max_unit.size(), document.MaxUnitID);
    if (error != std::errc() || end != max_unit.data() + max_unit.size()) {
      return common::Fail("xml: MaxUnitID \"" + max_unit + "\" is not a number");
    }
  }
  document.pageArea = readArea(child(common, "PageArea"));
  document.PublicRes = childText(common, "PublicRes");
  document.DocumentRes = childText(common, "DocumentRes");
  // Templates come from CommonData and pages from Pages, each in document order with ID and
  // BaseLoc as written.
  for (const pugi::xml_node& page : children(common, "TemplatePage")) {
    document.TemplatePageList.push_back({attribute(page, "ID"), attribute(page, "BaseLoc")});
  }
  for (const pugi::xml_node& page : children(child(root, "Pages"), "Page")) {
    document.PageLocList.push_back({attribute(page, "ID"), attribute(page, "BaseLoc")});
  }
  document.AnnotationsLoc = childText(root, "Annotations");
  return document;
}

common::Result<Page> ReadPage(std::string_view xml) {
  auto parsed = parse(xml, "Page");
  if (!parsed) return std::unexpected(parsed.error());
  const pugi::xml_node root = (*parsed)->root;
  // The page's Area, then the TemplateID of each Template child in order.
  Page page{readArea(child(root, "Area")), {}};
  for (const pugi::xml_node& used : children(root, "Template"))
    page.TemplateIDs.push_back(attribute(used, "TemplateID"));
  return page;
}

common::Result<Signatures> ReadSignatures(std::string_view xml) {
  auto parsed = parse(xml, "Signatures");
  if (!parsed) return std::unexpected(parsed.error());
  const pugi::xml_node root = (*parsed)->root;
  // MaxSignId is kept as text, followed by each Signature entry's ID, Type and BaseLoc in order.
  Signatures signatures{childText(root, "MaxSignId"), {}};
  for (const pugi::xml_node& entry : children(root, "Signature")) {
    signatures.SignatureLocList.push_back(
        {attribute(entry, "ID"), attribute(entry, "Type"), attribute(entry, "BaseLoc")});
  }
  return signatures;
}

common::Result<Signature> ReadSignature(std::string_view xml) {
  auto parsed = parse(xml, "Signature");
  if (!parsed) return std::unexpected(parsed.error());
  // Most fields come from SignedInfo. The Seal location is the BaseLoc inside Seal.
  const pugi::xml_node info = child((*parsed)->root, "SignedInfo");
  Signature signature;
  signature.SignatureDateTime = childText(info, "SignatureDateTime");
  signature.SignatureMethod = childText(info, "SignatureMethod");
  const pugi::xml_node references = child(info, "References");
  signature.CheckMethod = attribute(references, "CheckMethod");
  for (const pugi::xml_node& reference : children(references, "Reference")) {
    signature.ReferenceList.push_back(
        {attribute(reference, "FileRef"), childText(reference, "CheckValue")});
  }
  for (const pugi::xml_node& stamp : children(info, "StampAnnot")) {
    signature.StampAnnotList.push_back({attribute(stamp, "PageRef"), attribute(stamp, "ID"),
                                        attribute(stamp, "Boundary"), attribute(stamp, "Clip")});
  }
  signature.SealBaseLoc = childText(child(info, "Seal"), "BaseLoc");
  // SignedValue is read from the root, where it sits beside SignedInfo.
  signature.SignedValue = childText((*parsed)->root, "SignedValue");
  return signature;
}

std::string WriteOFD(const OFD& ofd) {
  Writer w;
  // The third argument makes this the root, so it carries xmlns:ofd.
  w.open("OFD", {{"Version", ofd.Version}, {"DocType", ofd.DocType}}, true);
  for (const DocBody& body : ofd.DocBodyList) {
    const DocInfo& d = body.docInfo;
    w.open("DocBody").open("DocInfo");
    // DocInfo children are written in the DocInfo record's field order, and each empty one is left
    // out.
    w.elementIfAny("DocID", d.DocID)
        .elementIfAny("Title", d.Title)
        .elementIfAny("Author", d.Author);
    w.elementIfAny("Subject", d.Subject).elementIfAny("Abstract", d.Abstract);
    w.elementIfAny("CreationDate", d.CreationDate).elementIfAny("ModDate", d.ModDate);
    w.elementIfAny("DocUsage", d.DocUsage).elementIfAny("Cover", d.Cover);
    // Keywords and CustomDatas are always written, even when their lists are empty.
    w.open("Keywords");
    for (const auto& keyword : d.KeywordList) w.element("Keyword", keyword);
    w.close("Keywords");
    w.elementIfAny("Creator", d.Creator).elementIfAny("CreatorVersion", d.CreatorVersion);
    w.open("CustomDatas");
    for (const auto& custom : d.CustomDataList)
      w.open("CustomData", {{"Name", custom.Name}}).raw(custom.markup).close("CustomData");
    w.close("CustomDatas");
    w.elementIfAny("Name", d.Name);
    // DocRoot and Signatures are always written, as empty elements when their values are empty.
    w.close("DocInfo")
        .element("DocRoot", body.DocRoot)
        .element("Signatures", body.Signatures)
        .close("DocBody");
  }
  return w.close("OFD").take();
}

std::string WriteSignatures(const Signatures& signatures) {
  Writer w;
  // MaxSignId is left out when empty.
  w.open("Signatures", {}, true).elementIfAny("MaxSignId", signatures.MaxSignId);
  for (const auto& entry : signatures.SignatureLocList) {
    // An empty Type is left out, and the attribute order stays ID, Type, BaseLoc. Each Signature
    // element has no content.
    if (entry.Type.empty()) {
      w.open("Signature", {{"ID", entry.ID}, {"BaseLoc", entry.BaseLoc}});
    } else {
      w.open("Signature", {{"ID", entry.ID}, {"Type", entry.Type}, {"BaseLoc", entry.BaseLoc}});
    }
    w.close("Signature");
  }
  return w.close("Signatures").take();
}

std::string WriteSignature(const Signature& signature) {
  Writer w;
  w.open("Signature", {}, true).open("SignedInfo");
  const auto& p = signature.provider;
  // There are four branches because an initializer list cannot drop items. An empty Company or
  // Version is left out, and ProviderName, Company, Version keep that order.
  if (p.Company.empty() && p.Version.empty()) {
    w.open("Provider", {{"ProviderName", p.ProviderName}});
  } else if (p.Version.empty()) {
    w.open("Provider", {{"ProviderName", p.ProviderName}, {"Company", p.Company}});
  } else if (p.Company.empty()) {
    w.open("Provider", {{"ProviderName", p.ProviderName}, {"Version", p.Version}});
  } else {
    w.open("Provider",
           {{"ProviderName", p.ProviderName}, {"Company", p.Company}, {"Version", p.Version}});
  }
  w.close("Provider");
  w.element("SignatureDateTime", signature.SignatureDateTime)
      .element("SignatureMethod", signature.SignatureMethod);
  // The CheckMethod attribute is left out when empty.
  if (signature.CheckMethod.empty()) {
    w.open("References");
  } else {
    w.open("References", {{"CheckMethod", signature.CheckMethod}});
  }
  for (const auto& reference : signature.ReferenceList) {
    w.open("Reference", {{"FileRef", reference.FileRef}})
        .element("CheckValue", reference.CheckValue)
        .close("Reference");
  }
  w.close("References");
  for (const auto& stamp : signature.StampAnnotList) {
    // An empty Clip is left out, and PageRef, ID, Boundary come first.
    if (stamp.Clip.empty()) {
      w.open("StampAnnot",
             {{"PageRef", stamp.PageRef}, {"ID", stamp.ID}, {"Boundary", stamp.Boundary}});
    } else {
      w.open("StampAnnot", {{"PageRef", stamp.PageRef},
                            {"ID", stamp.ID},
                            {"Boundary", stamp.Boundary},
                            {"Clip", stamp.Clip}});
    }
    w.close("StampAnnot");
  }
  // Seal and its BaseLoc are always written.
  w.open("Seal").element("BaseLoc", signature.SealBaseLoc).close("Seal");
  // SignedValue follows SignedInfo's close, as a sibling under the root.
  w.close("SignedInfo").element("SignedValue", signature.SignedValue);
  return w.close("Signature").take();
}

}  // namespace qv::ofd
