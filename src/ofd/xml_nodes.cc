/*
 * Looks up elements, attributes and text in parsed XML by local name, dropping any prefix up to
 * the first colon; parse loads a part and checks its root, and the other helpers search only one
 * level down.
 */
#include "ofd/xml_nodes.h"

namespace qv::ofd::xml_nodes {

// "ofd:Page" gives "Page"; a name without a colon is returned whole.
std::string_view localName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node item : node.children()) {
    if (item.type() == pugi::node_element && localName(item) == name) return item;
  }
  return {};
}

std::vector<pugi::xml_node> children(const pugi::xml_node& node, std::string_view name) {
  std::vector<pugi::xml_node> found;
  for (pugi::xml_node item : node.children()) {
    if (item.type() == pugi::node_element && localName(item) == name) found.push_back(item);
  }
  return found;
}

// Only direct character-data and CDATA children count, so text inside nested elements is left out;
// an empty node gives an empty string.
std::string text(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node item : node.children()) {
    if (item.type() == pugi::node_pcdata || item.type() == pugi::node_cdata) out += item.value();
  }
  return out;
}

std::string childText(const pugi::xml_node& node, std::string_view name) {
  return text(child(node, name));
}

std::string attribute(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute item : node.attributes()) {
    std::string_view attribute_name = item.name();
    const size_t colon = attribute_name.find(':');
    if (colon != std::string_view::npos) attribute_name = attribute_name.substr(colon + 1);
    // A missing attribute and an empty one both give an empty string; the first match wins.
    if (attribute_name == name) return item.value();
  }
  return {};
}

common::Result<std::unique_ptr<Parsed>> parse(std::string_view xml, std::string_view root_name) {
  auto parsed = std::make_unique<Parsed>();
  parsed->source = std::string(xml);
  // parse_ws_pcdata keeps whitespace-only text, so text() returns it as written.
  const pugi::xml_parse_result result = parsed->document.load_buffer(
      parsed->source.data(), parsed->source.size(), pugi::parse_default | pugi::parse_ws_pcdata,
      pugi::encoding_utf8);
  if (!result) {
    return common::Fail(std::string("xml: ") + result.description() + " at offset " +
                        std::to_string(result.offset));
  }
  parsed->root = parsed->document.document_element();
  // Compared by local name, so a root of "ofd:Document" matches "Document".
  if (localName(parsed->root) != root_name) {
    return common::Fail("xml: the root element is " + std::string(parsed->root.name()) + ", not " +
                        std::string(root_name));
  }
  return parsed;
}

}  // namespace qv::ofd::xml_nodes
