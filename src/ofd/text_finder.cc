/*
 * Finds a string on the pages of one document and reports where it stands. For each listed page,
 * pageGlyphs feeds the templates' Content and then the page's own Content to PageGlyphs.
 * PageGlyphs walks the layers and blocks, reads each TextObject's position, size, CTM and
 * advances, and turns every character into a box in page coordinates. linesOf groups those boxes
 * into lines by baseline, matchesInLine compares the search string character by character within
 * each line, and TextMatchesJson rounds the boxes for the report. Matches never span two lines,
 * and parts that do not read are logged and skipped rather than failing the search.
 */
#include "ofd/text_finder.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "ofd/document_model.h"
#include "ofd/number_lists.h"
#include "ofd/xml_nodes.h"

namespace qv::ofd {

namespace {

using namespace xml_nodes;
using number_lists::Number;
using number_lists::Numbers;
using number_lists::Tokens;

// DeltaX/DeltaY: numbers, where "g N v" stands for N times v. Only the first `needed` count (one
// per glyph): a repeat cannot make a page cost more memory than its text.
common::Result<std::vector<double>> advances(std::string_view text, size_t needed) {
  // Example: "1 g 3 2.5 4" with `needed` 5 gives [1, 2.5, 2.5, 2.5, 4]; with `needed` 2 the repeat
  // adds only one value and the loop stops. A negative or fractional count, a "g" without two
  // numbers after it, or any other token that is not a number fails the whole list.
  std::vector<double> values;
  const auto items = Tokens(text);
  for (size_t i = 0; i < items.size() && values.size() < needed; ++i) {
    if (items[i] == "g") {
      auto count = i + 2 < items.size() ? Number(items[i + 1]) : std::nullopt;
      auto value = i + 2 < items.size() ? Number(items[i + 2]) : std::nullopt;
      if (!count || !value || *count < 0 || *count != std::floor(*count))
        return common::Fail("a \"g\" repeat is malformed");
      const double room = static_cast<double>(needed - values.size());
      values.insert(values.end(), static_cast<size_t>(std::min(*count, room)), *value);
      i += 2;
      continue;
    }
    auto value = Number(items[i]);
    if (!value) return common::Fail("\"" + std::string(items[i]) + "\" is not a number");
    values.push_back(*value);
  }
  return values;
}

// The advance after glyph `i`: its own value, else the last value given (as other readers take a
// list shorter than its text), else `otherwise`.
double advanceAfter(const std::vector<double>& values, size_t i, double otherwise) {
  // Example: the values [2, 3] give 2 after glyph 0 and 3 after glyph 4; with no values the result
  // is `otherwise`.
  if (i < values.size()) return values[i];
  return values.empty() ? otherwise : values.back();
}

// Character references left in a text code's text after the XML parser's own decoding ("&#x4E2D;"
// written as "&amp;#x4E2D;" by some producers), decoded to UTF-8.
std::string withReferencesDecoded(std::string_view text) {
  // Recognises "&#digits;" and "&#xhex;" (x in either case) with one to eight digits naming a code
  // point from 1 to 0x10FFFF outside the surrogate range. Anything else, including a reference
  // without ';', is copied unchanged byte by byte. Example: "&#x4E2D;" gives code 0x4E2D, which is
  // below 0x10000 and so becomes the three bytes E4 B8 AD.
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (text.substr(at, 2) == "&#") {
      // The nearest ';' after `at` ends the reference; more than eight digits fails the length
      // test and leaves the text as written.
      const size_t end = text.find(';', at);
      const bool hex = at + 2 < text.size() && (text[at + 2] == 'x' || text[at + 2] == 'X');
      const size_t digits = at + (hex ? 3 : 2);
      uint32_t code = 0;
      if (end != std::string_view::npos && end > digits && end - digits <= 8) {
        auto [stop, error] =
            std::from_chars(text.data() + digits, text.data() + end, code, hex ? 16 : 10);
        if (error == std::errc() && stop == text.data() + end && code > 0 && code <= 0x10FFFF &&
            (code < 0xD800 || code > 0xDFFF)) {
          // Encodes the code point as UTF-8 in one to four bytes, chosen by its range.
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          at = end + 1;
          continue;
        }
      }
    }
    out += text[at++];
  }
  return out;
}

// The UTF-8 characters of `text`, one string each; a broken sequence counts byte by byte.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> found;
  for (size_t at = 0; at < text.size();) {
    // The lead byte alone sets the length: 110xxxxx gives two, 1110xxxx three and 11110xxx four.
    // Continuation bytes are not checked, and a stray continuation byte or an invalid lead byte is
    // one character.
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead < 0x80         ? 1
                    : (lead >> 5) == 6  ? 2
                    : (lead >> 4) == 14 ? 3
                    : (lead >> 3) == 30 ? 4
                                        : 1;
    // A sequence cut off by the end of the text is split into single bytes.
    if (at + length > text.size()) length = 1;
    found.emplace_back(text.substr(at, length));
    at += length;
  }
  return found;
}

// Holds an affine transform in the a b c d e f order of a CTM, where x' = a·x + c·y + e and y' =
// b·x + d·y + f; the default is the identity.
struct Matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  void Apply(double x, double y, double& out_x, double& out_y) const {
    out_x = a * x + c * y + e;
    out_y = b * x + d * y + f;
  }
};

struct Glyph {
  std::string character;
  double left, top, right, bottom;  // page millimetres
  double baseline, size;
};

// The glyphs of one page's content, its templates' included. A part that does not read (a text
// object, a block nested too deep) is skipped and named in Skipped(); the rest is read.
class PageGlyphs {
 public:
  // Adds the text objects under `node` (a Content, Layer or PageBlock), nested blocks included.
  void AddBlock(const pugi::xml_node& node, int depth = 0) {
    // Past 64 levels the whole subtree is dropped with one note, which limits recursion on deeply
    // nested input.
    if (depth > 64) {
      skipped_.push_back("page blocks nest too deep");
      return;
    }
    // Only Layer, PageBlock and TextObject children are read, and other elements are ignored. A
    // failing text object is named in Skipped(), and the walk goes on with its siblings.
    for (pugi::xml_node item : node.children()) {
      if (item.type() != pugi::node_element) continue;
      const std::string_view name = localName(item);
      if (name == "Layer" || name == "PageBlock") {
        AddBlock(item, depth + 1);
      } else if (name == "TextObject") {
        if (auto added = addTextObject(item); !added) {
          const std::string id = attribute(item, "ID");
          skipped_.push_back("text object " + (id.empty() ? std::string("without ID") : id) + ": " +
                             added.error().text);
        }
      }
    }
  }

  const std::vector<std::string>& Skipped() const { return skipped_; }
  std::vector<Glyph> Take() { return std::move(glyphs_); }

 private:
  // Builds the object's transform from the CTM, or the identity, with the Boundary's x and y added
  // to its translation. X and Y carry over from one TextCode to the next when omitted, and the pen
  // moves by each glyph's DeltaX and DeltaY advance.
  common::Status addTextObject(const pugi::xml_node& object) {
    // A text object without a Boundary stands at the page's origin.
    std::vector<double> boundary = {0, 0, 0, 0};
    if (const std::string written = attribute(object, "Boundary"); !written.empty()) {
      auto read = Numbers(written);
      if (!read || read->size() != 4) return common::Fail("its Boundary is malformed");
      boundary = std::move(*read);
    }
    auto size = Number(attribute(object, "Size"));
    // A Size that is missing, unreadable, zero or negative rejects the object, since every glyph
    // box is sized from it.
    if (!size || *size <= 0) return common::Fail("it has no font Size");
    Matrix matrix;
    if (const std::string ctm = attribute(object, "CTM"); !ctm.empty()) {
      auto values = Numbers(ctm);
      if (!values || values->size() != 6) return common::Fail("its CTM is malformed");
      matrix = {(*values)[0], (*values)[1], (*values)[2], (*values)[3], (*values)[4], (*values)[5]};
    }
    matrix.e += boundary[0];
    matrix.f += boundary[1];
    double pen_x = 0, pen_y = 0;
    for (const pugi::xml_node& code : children(object, "TextCode")) {
      if (auto x = attribute(code, "X"); !x.empty()) {
        auto value = Number(x);
        if (!value) return common::Fail("a text code's X is not a number");
        pen_x = *value;
      }
      if (auto y = attribute(code, "Y"); !y.empty()) {
        auto value = Number(y);
        if (!value) return common::Fail("a text code's Y is not a number");
        pen_y = *value;
      }
      const auto glyphs = characters(withReferencesDecoded(text(code)));
      auto delta_x = advances(attribute(code, "DeltaX"), glyphs.size());
      auto delta_y = advances(attribute(code, "DeltaY"), glyphs.size());
      // When both lists fail, the DeltaX error is reported.
      if (!delta_x || !delta_y) return std::unexpected(delta_x ? delta_y.error() : delta_x.error());
      for (size_t i = 0; i < glyphs.size(); ++i) {
        // Without DeltaX each glyph advances by the font size; without DeltaY the pen does not
        // move vertically.
        const double advance = advanceAfter(*delta_x, i, *size);
        // A glyph that does not advance (vertical text) still has the font size's width.
        add(glyphs[i], matrix, pen_x, pen_y, advance > 0 ? advance : *size, *size);
        pen_x += advance;
        pen_y += advanceAfter(*delta_y, i, 0);
      }
    }
    return {};
  }

  // Boxes the glyph from `size` above the baseline down to the baseline, maps the four corners and
  // keeps their bounds, so a rotated or skewed CTM still gives an upright box. Example: identity
  // CTM, Boundary origin (10, 20), pen (0, 5), size 4 and width 4 give corners spanning x 10–14
  // and y 21–25, so top is 21, bottom and baseline are 25, and size is 4.
  void add(const std::string& character, const Matrix& matrix, double x, double y, double width,
           double size) {
    double xs[4], ys[4];
    matrix.Apply(x, y - size, xs[0], ys[0]);
    matrix.Apply(x + width, y - size, xs[1], ys[1]);
    matrix.Apply(x, y, xs[2], ys[2]);
    matrix.Apply(x + width, y, xs[3], ys[3]);
    Glyph glyph{character,
                *std::min_element(xs, xs + 4),
                *std::min_element(ys, ys + 4),
                *std::max_element(xs, xs + 4),
                *std::max_element(ys, ys + 4),
                0,
                0};
    // Baseline and size come from the mapped box, so under a scaling CTM they are in page units
    // rather than font units.
    glyph.baseline = glyph.bottom;
    glyph.size = glyph.bottom - glyph.top;
    glyphs_.push_back(std::move(glyph));
  }

  std::vector<Glyph> glyphs_;
  std::vector<std::string> skipped_;
};

// The glyphs read as lines: nearby baselines together, each line from left to right, lines from
// the top down.
std::vector<std::vector<Glyph>> linesOf(std::vector<Glyph> glyphs) {
  // The stable sorts keep content order among glyphs that share a baseline or a left edge.
  std::stable_sort(glyphs.begin(), glyphs.end(),
                   [](const Glyph& a, const Glyph& b) { return a.baseline < b.baseline; });
  std::vector<std::vector<Glyph>> lines;
  for (auto& glyph : glyphs) {
    // A new line starts when a glyph's baseline lies more than half the first glyph's size below
    // that first glyph's baseline. Example: with size 4 and baselines 25, 26 and 28, 26 joins the
    // line (1 ≤ 2) and 28 starts a new one (3 > 2).
    if (lines.empty() ||
        glyph.baseline - lines.back().front().baseline > lines.back().front().size / 2) {
      lines.emplace_back();
    }
    lines.back().push_back(std::move(glyph));
  }
  for (auto& line : lines) {
    std::stable_sort(line.begin(), line.end(),
                     [](const Glyph& a, const Glyph& b) { return a.left < b.left; });
  }
  return lines;
}

void matchesInLine(const std::vector<Glyph>& line, const std::vector<std::string>& wanted,
                   TextMatch page_match, std::vector<TextMatch>& out) {
  std::string whole;
  for (const auto& glyph : line) whole += glyph.character;
  // Compares whole characters, so a search never matches half of a multi-byte character. After a
  // match the search resumes past it, so matches do not overlap: "aa" in "aaa" is found once.
  // FindText never passes an empty `wanted`.
  for (size_t start = 0; start + wanted.size() <= line.size();) {
    bool equal = true;
    for (size_t i = 0; i < wanted.size() && equal; ++i)
      equal = line[start + i].character == wanted[i];
    if (!equal) {
      ++start;
      continue;
    }
    // The match's box is the union of its glyphs' boxes, and `line` holds the whole line's text,
    // not just the match.
    double left = line[start].left, top = line[start].top;
    double right = line[start].right, bottom = line[start].bottom;
    for (size_t i = start; i < start + wanted.size(); ++i) {
      left = std::min(left, line[i].left);
      top = std::min(top, line[i].top);
      right = std::max(right, line[i].right);
      bottom = std::max(bottom, line[i].bottom);
    }
    // Copies the page ID and index already set in `page_match`.
    TextMatch match = page_match;
    match.x = left;
    match.y = top;
    match.width = right - left;
    match.height = bottom - top;
    match.line = whole;
    out.push_back(std::move(match));
    start += wanted.size();
  }
}

// The glyphs of a listed page, its templates' first; what does not read is logged and skipped.
std::vector<Glyph> pageGlyphs(const PackageReader& package, const ListedPage& page) {
  // Templates are read before the page content, so their glyphs come first and stay first after
  // the stable sorts when positions are equal.
  PageGlyphs glyphs;
  auto addPart = [&](const std::string& entry, std::string_view what) {
    auto xml = package.Read(entry);
    // A read failure becomes the parse result's error type, so both are logged the same way.
    auto parsed = xml ? parse(*xml, "Page")
                      : common::Result<std::unique_ptr<Parsed>>(std::unexpected(xml.error()));
    if (!parsed) {
      spdlog::warn("find text: page {} ({}): {} {} skipped: {}", page.id, page.location, what,
                   entry, parsed.error().text);
      return;
    }
    // Only the Content child's layers and blocks are walked; failures inside a part that does read
    // are reported through Skipped() below.
    glyphs.AddBlock(child((*parsed)->root, "Content"));
  };
  for (const std::string& problem : page.template_problems)
    spdlog::warn("find text: page {} ({}): skipped {}", page.id, page.location, problem);
  for (const std::string& entry : page.templates) addPart(entry, "template");
  addPart(page.entry, "content");
  for (const std::string& skipped : glyphs.Skipped())
    spdlog::warn("find text: page {} ({}): skipped {}", page.id, page.location, skipped);
  return glyphs.Take();
}

// Rounds to two decimals for the report: 3.14159 becomes 3.14.
double rounded(double value) { return std::round(value * 100) / 100; }

}  // namespace

// Fails only when the document cannot be loaded. An empty search returns no matches, and a page
// without a content entry is logged and skipped. page_index is the page's position in the
// document's page list.
common::Result<std::vector<TextMatch>> FindText(const PackageReader& package, size_t document_index,
                                                std::string_view text) {
  auto document = LoadDocument(package, document_index);
  if (!document) return std::unexpected(document.error());
  std::vector<TextMatch> matches;
  const auto wanted = characters(text);
  if (wanted.empty()) return matches;
  for (size_t index = 0; index < document->pages.size(); ++index) {
    const ListedPage& page = document->pages[index];
    if (page.entry.empty()) {
      spdlog::warn("find text: page {} ({}) skipped: {}", page.id, page.location, page.problem);
      continue;
    }
    TextMatch on_page;
    on_page.page_id = page.id;
    on_page.page_index = index;
    // Each page is grouped into lines on its own, so matches never span pages.
    for (const auto& line : linesOf(pageGlyphs(package, page)))
      matchesInLine(line, wanted, on_page, matches);
  }
  return matches;
}

// Keys appear in the order written; coordinates are rounded, but the line text is not.
nlohmann::ordered_json TextMatchesJson(const std::vector<TextMatch>& matches) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& match : matches) {
    list.push_back({{"page", match.page_id},
                    {"index", match.page_index},
                    {"x", rounded(match.x)},
                    {"y", rounded(match.y)},
                    {"w", rounded(match.width)},
                    {"h", rounded(match.height)},
                    {"text", match.line}});
  }
  return list;
}

}  // namespace qv::ofd
