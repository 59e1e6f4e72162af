/*
 * Builds and reads ZIP archives with libzip, and copies fixture documents into a working folder.
 * WriteZip adds entries in the given order, choosing each name's encoding flag and compression.
 * ReadZip reports names, contents, methods and the UTF-8 flag as libzip sees them. OfdSkeleton
 * supplies entries that WriteZip turns into a minimal OFD package.
 */
#include "support/zip_builder.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/text.h"

namespace qv::testing {

void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path);
  for (const auto& entry : entries) {
    const zip_flags_t encoding =
        common::IsValidUtf8(entry.name) ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW;
    zip_int64_t index = 0;
    if (entry.name.ends_with('/')) {
      index = zip_dir_add(archive, entry.name.c_str(), encoding);
    } else {
      zip_source_t* source =
          zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, encoding);
      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                               entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    if (index < 0) throw std::runtime_error(zip_strerror(archive));
  }
  if (zip_close(archive) != 0) throw std::runtime_error(zip_strerror(archive));
}

std::vector<ZipListing> ReadZip(const std::string& path) {
  int code = 0;
  // ZIP_CHECKCONS makes libzip run consistency checks on open, so a damaged archive is rejected
  // here.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr) throw std::runtime_error("not a zip: " + path);
  std::vector<ZipListing> listing;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    ZipListing entry;
    entry.name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    // libzip's strict reading converts unflagged names from CP437. So for a non-ASCII name it
    // equals the raw bytes only when the entry carries the UTF-8 flag. An ASCII-only name reports
    // false either way.
    entry.utf8_flag = strict != nullptr && entry.name == strict &&
                      !std::all_of(entry.name.begin(), entry.name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    zip_stat_t stat;
    zip_stat_index(archive, index, 0, &stat);
    entry.method = stat.comp_method;
    // An entry that cannot be opened keeps empty content, and the listing goes on.
    if (zip_file_t* file = zip_fopen_index(archive, index, 0)) {
      entry.content.resize(stat.size);
      zip_fread(file, entry.content.data(), stat.size);
      zip_fclose(file);
    }
    listing.push_back(std::move(entry));
  }
  // The archive was only read, so zip_discard closes it without writing anything.
  zip_discard(archive);
  return listing;
}

std::string CopyFixture(const std::string& fixture, const std::string& directory) {
  std::string source = std::string(QV_FIXTURES_DIR) + "/" + fixture;
  // A name missing from the first fixture folder is looked up in the second.
  if (!std::filesystem::exists(source)) source = std::string(QV_WILD_FIXTURES_DIR) + "/" + fixture;
  const std::string target = directory + "/" + fixture;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing);
  // The copy gets owner read and write plus read for group and others, so tests may change it even
  // when the fixture file was read-only.
  std::filesystem::permissions(
      target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  return target;
}

std::vector<ZipEntry> OfdSkeleton() {
  constexpr char kNamespace[] = "xmlns:ofd=\"http://www.ofdspec.org/2016\"";
  // DocRoot names Doc_0/Document.xml. The page's BaseLoc joined to that document's folder gives
  // the third entry's path.
  return {
      {"OFD.xml", std::string("<ofd:OFD ") + kNamespace +
                      " Version=\"1.0\" DocType=\"OFD\"><ofd:DocBody><ofd:DocInfo/>"
                      "<ofd:DocRoot>Doc_0/Document.xml</ofd:DocRoot></ofd:DocBody></ofd:OFD>"},
      {"Doc_0/Document.xml",
       std::string("<ofd:Document ") + kNamespace +
           "><ofd:CommonData><ofd:MaxUnitID>2</ofd:MaxUnitID><ofd:PageArea><ofd:PhysicalBox>0 0 "
           "210 297</ofd:PhysicalBox></ofd:PageArea></ofd:CommonData><ofd:Pages><ofd:Page ID=\"1\" "
           "BaseLoc=\"Pages/Page_0/Content.xml\"/></ofd:Pages></ofd:Document>"},
      {"Doc_0/Pages/Page_0/Content.xml",
       std::string("<ofd:Page ") + kNamespace + "><ofd:Content/></ofd:Page>"},
  };
}

}  // namespace qv::testing
