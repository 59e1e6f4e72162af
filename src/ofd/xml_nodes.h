#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

// Reading the package's XML parts: elements and attributes are matched by local name, whatever
// prefix the writer chose, and text is kept exactly as written. Internal to the ofd library.
namespace qv::ofd::xml_nodes {

std::string_view localName(const pugi::xml_node& node);
// The first child element named `name`, or an empty node.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name);
std::vector<pugi::xml_node> children(const pugi::xml_node& node, std::string_view name);
// The text content, exactly as written (character data and CDATA, no trimming).
std::string text(const pugi::xml_node& node);
std::string childText(const pugi::xml_node& node, std::string_view name);
std::string attribute(const pugi::xml_node& node, std::string_view name);

// A parsed part and the source it came from (CustomData keeps its raw markup from the source).
struct Parsed {
  pugi::xml_document document;
  pugi::xml_node root;
  std::string source;
};

// Parses `xml`, whose root element must be named `root_name`.
common::Result<std::unique_ptr<Parsed>> parse(std::string_view xml, std::string_view root_name);

}  // namespace qv::ofd::xml_nodes
