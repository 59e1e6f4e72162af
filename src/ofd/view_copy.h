#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "ofd/package_reader.h"

// A copy of a package for drawing only, in the plainest layout a simple viewer reads: the document
// in one folder (its entries moved there when it has none, or when they lie outside it), every
// location rewritten as the full name of the entry it resolves to, nothing left that names a
// missing entry (a listed page whose content is missing or unreadable gets an empty page of its
// size, a missing template, resource file, image or annotation is left out), and every page
// carrying its size as an area of its own. The document itself is never changed; a copy is never
// saved.
namespace qv::ofd {

struct CopiedEntry {
  std::string name;
  std::string content;
};

// The copy of the document at `document_index` with the package's other entries. Fails when the
// document cannot be read.
common::Result<std::vector<CopiedEntry>> MakeViewCopy(const PackageReader& package,
                                                      size_t document_index);

}  // namespace qv::ofd
