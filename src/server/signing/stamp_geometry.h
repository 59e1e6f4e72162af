#pragma once

#include <string>

#include "common/error.h"
#include "ofd/ofd_records.h"

namespace qv::signing {

struct Size {
  float width = 0;
  float height = 0;
};

// A page size from an area: PhysicalBox, else ApplicationBox, else ContentBox, as "x y w h".
// Fails with "document page area is empty" / "page area is empty" when the box has fewer than four
// parts; numbers that do not parse give 0 by 0.
common::Result<Size> getDocumentRect(const ofd::Document& document);
common::Result<Size> getPageRect(const ofd::Page& page);

// The ID of the page whose BaseLoc is exactly `page_path`; fails with "unknown page location".
common::Result<std::string> getPageId(const ofd::Document& document, const std::string& page_path);

// One slice of a cross-page stamp: slice `index` of `count`, in whole millimetres.
std::string calcStampAnnotBoundary(int index, int seal_width, int seal_height, Size page,
                                   int count);
std::string calcStampAnnotClip(int index, int seal_width, int seal_height, int count);

}  // namespace qv::signing
