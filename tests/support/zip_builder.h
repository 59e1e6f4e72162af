#pragma once

#include <string>
#include <vector>

namespace qv::testing {

struct ZipEntry {
  std::string name;  // stored as these bytes; a trailing "/" makes a directory entry
  std::string content;
  bool stored = false;  // no compression (method 0) instead of Deflate
};

// Writes a ZIP archive with `entries` in this order to `path`. Names that are valid UTF-8 and not
// ASCII get the UTF-8 flag; other bytes (GBK) are stored without it.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries);

// What a ZIP archive holds, read back with libzip: names in central-directory order.
struct ZipListing {
  std::string name;
  std::string content;
  int method = 0;  // 0 stored, 8 Deflate
  bool utf8_flag = false;
};
std::vector<ZipListing> ReadZip(const std::string& path);

// The path of a fixture document of tests/fixtures/ofd or tests/fixtures/wild, copied into
// `directory` so that the original is never changed.
std::string CopyFixture(const std::string& fixture, const std::string& directory);

// The smallest package that names a document: OFD.xml, Doc_0/Document.xml and one empty A4 page
// with ID 1, for tests whose point is elsewhere.
std::vector<ZipEntry> OfdSkeleton();

}  // namespace qv::testing
