#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "ofd/package_reader.h"

// Where a text stands on the pages of a document, worked out from the page content: each text
// object's boundary and transformation, each text code's position and advances, the font size,
// and the page's templates. A glyph's box runs from its position to the next glyph's (the font
// size for a glyph with no advance given, or one that does not advance), and from one font size
// above its baseline down to the baseline. Glyphs whose baselines lie within half a font size of
// each other form one line, read from left to right, so that a text split over several text codes
// or objects is found.
namespace qv::ofd {

struct TextMatch {
  std::string page_id;
  size_t page_index = 0;
  // The box of the matched glyphs in millimetres of the page, from its top-left corner.
  double x = 0, y = 0, width = 0, height = 0;
  std::string line;  // the whole line the text was found in
};

// Every occurrence of `text` in the document at `document_index`, on the pages its Document.xml
// lists, in page order and, on a page, from top to bottom and left to right. What does not read
// (a page's content, a template, one text object) is logged and skipped, and the rest is searched:
// a text object without a Boundary stands at the page's origin, glyphs beyond a DeltaX list
// advance by its last value, and character references left in a text are decoded. Fails only
// when the document itself cannot be read.
common::Result<std::vector<TextMatch>> FindText(const PackageReader& package, size_t document_index,
                                                std::string_view text);

nlohmann::ordered_json TextMatchesJson(const std::vector<TextMatch>& matches);

}  // namespace qv::ofd
