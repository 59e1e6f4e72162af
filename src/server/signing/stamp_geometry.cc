#include "server/signing/stamp_geometry.h"

namespace qv::signing {

namespace {

std::string box(int x, int y, int width, int height) {
  return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
         std::to_string(height);
}

}  // namespace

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
