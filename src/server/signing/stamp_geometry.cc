#include "server/signing/stamp_geometry.h"

#include <charconv>
#include <vector>

namespace qv::signing {

namespace {

common::Result<Size> areaSize(const ofd::PageArea& area, const char* empty_error) {
  const std::string& box = !area.PhysicalBox.empty()      ? area.PhysicalBox
                           : !area.ApplicationBox.empty() ? area.ApplicationBox
                                                          : area.ContentBox;
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t space = box.find(' ');; space = box.find(' ', start)) {
    parts.push_back(
        box.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  if (parts.size() < 4) return common::Fail(empty_error);
  Size size;
  auto parse = [](const std::string& text, float& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
  };
  if (!parse(parts[2], size.width) || !parse(parts[3], size.height)) return Size{};
  return size;
}

std::string box(int x, int y, int width, int height) {
  return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
         std::to_string(height);
}

}  // namespace

common::Result<Size> getDocumentRect(const ofd::Document& document) {
  return areaSize(document.pageArea, "document page area is empty");
}

common::Result<Size> getPageRect(const ofd::Page& page) {
  return areaSize(page.Area, "page area is empty");
}

common::Result<std::string> getPageId(const ofd::Document& document, const std::string& page_path) {
  for (const auto& page : document.PageLocList) {
    if (page.BaseLoc == page_path) return page.ID;
  }
  return common::Fail("unknown page location");
}

std::string calcStampAnnotBoundary(int index, int seal_width, int seal_height, Size page,
                                   int count) {
  const int page_width = static_cast<int>(page.width);
  const int page_height = static_cast<int>(page.height);
  return box(page_width - seal_width / 2 - (index * seal_width) / count,
             page_height / 2 - seal_height / 2, seal_width, seal_height);
}

std::string calcStampAnnotClip(int index, int seal_width, int seal_height, int count) {
  return box((index * seal_width) / count, 0, seal_width / count, seal_height);
}

}  // namespace qv::signing
