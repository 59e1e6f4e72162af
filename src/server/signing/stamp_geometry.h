#pragma once

#include <string>

namespace qv::signing {

struct Size {
  float width = 0;
  float height = 0;
};

// One slice of a cross-page stamp: slice `index` of `count`, in whole millimetres, on a page of
// `page` size (truncated to whole millimetres): the whole seal's box, vertically centred, starts
// half a seal width left of the page's right edge and moves left by `index` slice widths; its clip
// shows slice `index`.
std::string calcStampAnnotBoundary(int index, int seal_width, int seal_height, Size page,
                                   int count);
std::string calcStampAnnotClip(int index, int seal_width, int seal_height, int count);

}  // namespace qv::signing
