#include "ofd/view_copy.h"

#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "common/text.h"
#include "ofd/document_model.h"
#include "ofd/xml_nodes.h"

namespace qv::ofd {

namespace {

using namespace xml_nodes;

// Every element under `node` with the local name `name`, in document order.
std::vector<pugi::xml_node> descendants(const pugi::xml_node& node, std::string_view name) {
  std::vector<pugi::xml_node> found;
  for (pugi::xml_node item : node.children()) {
    if (item.type() != pugi::node_element) continue;
    if (localName(item) == name) found.push_back(item);
    auto below = descendants(item, name);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

void setText(pugi::xml_node element, const std::string& value) {
  element.remove_children();
  element.append_child(pugi::node_pcdata).set_value(value.c_str());
}

// The prefix of `element`'s name with its colon ("ofd:"), to name new elements alike.
std::string prefixOf(const pugi::xml_node& element) {
  const std::string_view name = element.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? "" : std::string(name.substr(0, colon + 1));
}

// One XML part of the copy, parsed so that what is not rewritten stays as it was.
class Part {
 public:
  bool Load(const std::string& xml) {
    return document_.load_buffer(xml.data(), xml.size(),
                                 pugi::parse_default | pugi::parse_declaration |
                                     pugi::parse_ws_pcdata | pugi::parse_comments,
                                 pugi::encoding_utf8);
  }
  pugi::xml_node Root() const { return document_.document_element(); }
  std::string Save() const {
    std::ostringstream out;
    document_.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
  }

 private:
  pugi::xml_document document_;
};

std::string boxText(double width, double height) {
  std::ostringstream text;
  text << "0 0 " << width << ' ' << height;
  return text.str();
}

// Makes the copy: names first (where every entry goes), then each part that names others.
class ViewCopier {
 public:
  ViewCopier(const PackageReader& package, DocumentModel model)
      : package_(package), model_(std::move(model)) {}

  std::vector<CopiedEntry> Make(size_t document_index) {
    chooseFolder();
    for (const std::string& name : package_.Names()) renamed_[name] = newName(name);
    rewriteEntryPoint(document_index);
    rewriteDocument();
    for (const std::string& entry : resources_) rewriteResources(entry);
    // Contents last: they keep only the images that the resources kept, and an object without a
    // Boundary (which stands at the page's origin) gets one as large as its page.
    for (auto& [entry, content] : contents_) {
      pugi::xml_node root = content.part->Root();
      for (pugi::xml_node image : descendants(root, "ImageObject")) {
        if (!images_.contains(attribute(image, "ResourceID"))) image.parent().remove_child(image);
      }
      for (const char* kind : {"TextObject", "PathObject", "ImageObject", "CompositeObject"}) {
        for (pugi::xml_node object : descendants(root, kind)) {
          if (attribute(object, "Boundary").empty())
            object.append_attribute("Boundary").set_value(content.box.c_str());
        }
      }
      rewritten_[entry] = content.part->Save();
    }
    std::vector<CopiedEntry> copy;
    for (const std::string& name : package_.Names()) {
      if (auto rewritten = rewritten_.find(name); rewritten != rewritten_.end()) {
        copy.push_back({renamed_.at(name), rewritten->second});
      } else if (auto content = package_.Read(name)) {
        copy.push_back({renamed_.at(name), std::move(*content)});
      }
    }
    copy.insert(copy.end(), generated_.begin(), generated_.end());
    return copy;
  }

 private:
  // The document's folder, or a new one for a document at the package's top.
  void chooseFolder() {
    const std::string& document = model_.root.document_entry;
    const size_t slash = document.find('/');
    if (slash != std::string::npos) {
      folder_ = document.substr(0, slash);
      return;
    }
    std::set<std::string> tops;
    for (const std::string& name : package_.Names()) tops.insert(name.substr(0, name.find('/')));
    for (int n = 0;; ++n) {
      folder_ = "Doc_" + std::to_string(n);
      if (!tops.contains(folder_)) return;
    }
  }

  std::string freeName(const std::string& wanted) {
    std::string name = wanted;
    for (int n = 1; package_.Has(name) || used_.contains(name); ++n)
      name = folder_ + "/_" + std::to_string(n) + "/" + wanted.substr(folder_.size() + 1);
    used_.insert(name);
    return name;
  }

  std::string newName(const std::string& entry) {
    if (entry == model_.root.entry_point) return "OFD.xml";
    if (entry.starts_with(folder_ + "/")) return entry;
    return freeName(folder_ + "/" + entry);
  }

  // The copy's name of the entry `location` names inside `base`; nothing when there is none.
  std::optional<std::string> relocated(const std::string& base, std::string_view location) const {
    auto entry = package_.Locate(base, location);
    if (!entry) return std::nullopt;
    return renamed_.at(*entry);
  }

  bool load(const std::string& entry, Part& part) const {
    auto xml = package_.Read(entry);
    return xml && part.Load(*xml);
  }

  // Only the document drawn is left, its locations the copy's names.
  void rewriteEntryPoint(size_t document_index) {
    Part part;
    if (!load(model_.root.entry_point, part)) return;
    auto bodies = children(part.Root(), "DocBody");
    for (size_t i = 0; i < bodies.size(); ++i) {
      if (i != document_index) {
        part.Root().remove_child(bodies[i]);
        continue;
      }
      if (pugi::xml_node root = child(bodies[i], "DocRoot"))
        setText(root, renamed_.at(model_.root.document_entry));
      pugi::xml_node list = child(bodies[i], "Signatures");
      if (list && package_.Has(model_.root.signature_list)) {
        setText(list, renamed_.at(model_.root.signature_list));
        rewriteSignatures(model_.root.signature_list);
      } else if (list) {
        bodies[i].remove_child(list);
      }
    }
    rewritten_[model_.root.entry_point] = part.Save();
  }

  void rewriteDocument() {
    const std::string& entry = model_.root.document_entry;
    Part part;
    if (!load(entry, part)) return;
    pugi::xml_node common = child(part.Root(), "CommonData");
    for (pugi::xml_node page : children(common, "TemplatePage")) {
      auto located = package_.Locate(entry, attribute(page, "BaseLoc"));
      if (!located) {
        common.remove_child(page);
        continue;
      }
      templates_.insert(attribute(page, "ID"));
      page.attribute("BaseLoc").set_value(renamed_.at(*located).c_str());
      rewriteContent(*located, nullptr);
    }
    for (const char* name : {"PublicRes", "DocumentRes"}) {
      for (pugi::xml_node res : children(common, name)) {
        auto located = package_.Locate(entry, text(res));
        if (!located) {
          common.remove_child(res);
          continue;
        }
        setText(res, renamed_.at(*located));
        resources_.insert(*located);
      }
    }
    auto pages = children(child(part.Root(), "Pages"), "Page");
    for (size_t i = 0; i < pages.size() && i < model_.pages.size(); ++i) {
      const ListedPage& page = model_.pages[i];
      const std::string name = page.problem.empty() ? renamed_.at(page.entry) : emptyPage(page, i);
      pages[i].attribute("BaseLoc").set_value(name.c_str());
      if (page.problem.empty()) rewriteContent(page.entry, &page);
    }
    if (pugi::xml_node annotations = child(part.Root(), "Annotations")) {
      auto located = package_.Locate(entry, text(annotations));
      if (located) {
        setText(annotations, renamed_.at(*located));
        rewriteAnnotations(*located);
      } else {
        part.Root().remove_child(annotations);
      }
    }
    for (const char* name : {"Attachments", "CustomTags", "Extensions"}) {
      if (pugi::xml_node unused = child(part.Root(), name)) part.Root().remove_child(unused);
    }
    rewritten_[entry] = part.Save();
  }

  // An empty page of the listed page's size, in place of a content that is missing.
  std::string emptyPage(const ListedPage& page, size_t index) {
    const std::string name =
        freeName(folder_ + "/View_Pages/Page_" + std::to_string(index) + "/Content.xml");
    generated_.push_back(
        {name,
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<ofd:Page xmlns:ofd=\"http://www.ofdspec.org/2016\"><ofd:Area><ofd:PhysicalBox>" +
             boxText(page.width, page.height) +
             "</ofd:PhysicalBox></ofd:Area><ofd:Content/></ofd:Page>"});
    return name;
  }

  // A page's or a template's content: its resources and templates as the copy has them and, for a
  // page, its size as an area of its own. Saved once the resources are known.
  void rewriteContent(const std::string& entry, const ListedPage* page) {
    auto part = std::make_unique<Part>();
    if (!load(entry, *part)) return;
    pugi::xml_node root = part->Root();
    for (pugi::xml_node used : children(root, "Template")) {
      if (!templates_.contains(attribute(used, "TemplateID"))) root.remove_child(used);
    }
    for (pugi::xml_node res : children(root, "PageRes")) {
      auto located = package_.Locate(entry, text(res));
      if (!located) {
        root.remove_child(res);
        continue;
      }
      setText(res, renamed_.at(*located));
      resources_.insert(*located);
    }
    if (page != nullptr && page->size_source != SizeSource::kPage) {
      if (pugi::xml_node area = child(root, "Area")) root.remove_child(area);
      const std::string prefix = prefixOf(root);
      pugi::xml_node content = child(root, "Content");
      pugi::xml_node area = content ? root.insert_child_before((prefix + "Area").c_str(), content)
                                    : root.append_child((prefix + "Area").c_str());
      setText(area.append_child((prefix + "PhysicalBox").c_str()),
              boxText(page->width, page->height));
    }
    const std::string box = page != nullptr ? boxText(page->width, page->height)
                                            : boxText(kDefaultPageWidth, kDefaultPageHeight);
    contents_[entry] = {std::move(part), box};
  }

  // A resource file: its files named in full, no base folder of its own; a file that is missing,
  // or an image that a browser cannot decode (whose viewer would wait for it for ever), is left
  // out.
  void rewriteResources(const std::string& entry) {
    Part part;
    if (!load(entry, part)) return;
    pugi::xml_node root = part.Root();
    const std::string base_folder = attribute(root, "BaseLoc");
    auto base = base_folder.empty() ? common::Result<std::string>(entry)
                                    : NormaliseLocation(entry, base_folder + "/_");
    root.remove_attribute("BaseLoc");
    for (const char* name : {"MediaFile", "FontFile", "ICCFile"}) {
      for (pugi::xml_node file : descendants(root, name)) {
        auto located = base ? package_.Locate(*base, text(file))
                            : common::Result<std::string>(common::Fail(""));
        if (!located) located = package_.Locate(entry, text(file));
        const bool media = std::string_view(name) == "MediaFile";
        if (located && (!media || drawable(file.parent(), *located))) {
          setText(file, renamed_.at(*located));
          if (media) images_.insert(attribute(file.parent(), "ID"));
        } else if (media) {
          file.parent().parent().remove_child(file.parent());  // the image or sound itself
        } else {
          file.parent().remove_child(file);
        }
      }
    }
    rewritten_[entry] = part.Save();
  }

  // Whether the multimedia `media` is one a viewer can draw: an image in a form browsers decode,
  // or JBIG2, which the viewer decodes itself.
  bool drawable(const pugi::xml_node& media, const std::string& entry) const {
    if (common::ToLowerAscii(attribute(media, "Type")) != "image") return false;
    const std::string format = common::ToLowerAscii(attribute(media, "Format"));
    const std::string lower = common::ToLowerAscii(entry);
    if (format == "gbig2" || format == "jb2" || lower.ends_with(".jb2") ||
        lower.ends_with(".gbig2")) {
      return true;
    }
    auto bytes = package_.Read(entry);
    if (!bytes) return false;
    const std::string_view head = std::string_view(*bytes).substr(0, 12);
    return head.starts_with("\x89PNG") || head.starts_with("\xFF\xD8") ||
           head.starts_with("GIF8") || head.starts_with("BM") ||
           (head.starts_with("RIFF") && head.substr(8, 4) == "WEBP");
  }

  void rewriteAnnotations(const std::string& entry) {
    Part part;
    if (!load(entry, part)) return;
    for (pugi::xml_node page : children(part.Root(), "Page")) {
      pugi::xml_node file = child(page, "FileLoc");
      auto located = file ? relocated(entry, text(file)) : std::nullopt;
      if (located) {
        setText(file, *located);
      } else {
        part.Root().remove_child(page);
      }
    }
    rewritten_[entry] = part.Save();
  }

  // The list and its signatures, as far as a viewer follows them to draw the stamps.
  void rewriteSignatures(const std::string& list_entry) {
    Part list;
    if (!load(list_entry, list)) return;
    for (pugi::xml_node signature : children(list.Root(), "Signature")) {
      auto located = package_.Locate(list_entry, attribute(signature, "BaseLoc"));
      if (!located || !rewriteSignature(*located)) {
        list.Root().remove_child(signature);
        continue;
      }
      signature.attribute("BaseLoc").set_value(renamed_.at(*located).c_str());
    }
    rewritten_[list_entry] = list.Save();
  }

  // False when the description or its signed value is missing.
  bool rewriteSignature(const std::string& entry) {
    Part part;
    if (!load(entry, part)) return false;
    pugi::xml_node value = child(part.Root(), "SignedValue");
    auto value_entry = value ? relocated(entry, text(value)) : std::nullopt;
    if (!value_entry) return false;
    const std::string folder = FolderOf(renamed_.at(entry));
    // A viewer finds the signed value beside the description by its bare name.
    if (value_entry->starts_with(folder) &&
        value_entry->find('/', folder.size()) == std::string::npos)
      setText(value, value_entry->substr(folder.size()));
    pugi::xml_node references = child(child(part.Root(), "SignedInfo"), "References");
    for (pugi::xml_node reference : children(references, "Reference")) {
      auto located = relocated(entry, attribute(reference, "FileRef"));
      if (located) {
        reference.attribute("FileRef").set_value(("/" + *located).c_str());
      } else {
        references.remove_child(reference);
      }
    }
    rewritten_[entry] = part.Save();
    return true;
  }

  const PackageReader& package_;
  const DocumentModel model_;
  std::string folder_;
  std::map<std::string, std::string> renamed_;    // entry -> its name in the copy
  std::set<std::string> used_;                    // names given to moved or generated entries
  std::map<std::string, std::string> rewritten_;  // entry -> its rewritten content
  std::set<std::string> templates_;               // IDs of the templates the copy keeps
  std::set<std::string> resources_;               // resource files to rewrite
  std::set<std::string> images_;                  // IDs of the images the copy keeps
  struct Content {
    std::unique_ptr<Part> part;
    std::string box;  // its page's box, "0 0 w h"
  };
  std::map<std::string, Content> contents_;  // page and template contents
  std::vector<CopiedEntry> generated_;
};

}  // namespace

common::Result<std::vector<CopiedEntry>> MakeViewCopy(const PackageReader& package,
                                                      size_t document_index) {
  auto model = LoadDocument(package, document_index);
  if (!model) return std::unexpected(model.error());
  return ViewCopier(package, std::move(*model)).Make(document_index);
}

}  // namespace qv::ofd
