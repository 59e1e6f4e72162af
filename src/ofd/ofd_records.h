#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

// The OFD parts a signing reads and writes. Reading matches elements by local name (any prefix)
// and keeps text exactly as written; writing gives the `ofd:` form: the XML declaration and a line
// feed, `xmlns:ofd` first on the root, elements in model order, no self-closing tags, and items
// that are written only when not empty left out when empty.
namespace qv::ofd {

inline constexpr char kNamespace[] = "http://www.ofdspec.org/2016";
inline constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

struct CustomData {
  std::string Name;
  std::string markup;  // the inner content exactly as read
};

struct DocInfo {
  std::string DocID, Title, Author, Subject, Abstract, CreationDate, ModDate, DocUsage, Cover;
  std::vector<std::string> KeywordList;
  std::string Creator, CreatorVersion;
  std::vector<CustomData> CustomDataList;
  std::string Name;
};

struct DocBody {
  DocInfo docInfo;
  std::string DocRoot;
  std::string Signatures;
};

struct OFD {
  std::string Version, DocType;
  std::vector<DocBody> DocBodyList;
};

struct PageArea {
  std::string PhysicalBox, ApplicationBox, ContentBox, BleedBox, CropBox;
};

struct PageLoc {
  std::string ID, BaseLoc;
};

struct Document {
  int64_t MaxUnitID = 0;
  PageArea pageArea;
  std::string PublicRes, DocumentRes;
  std::vector<PageLoc> TemplatePageList;  // CommonData/TemplatePage: ID and BaseLoc
  std::vector<PageLoc> PageLocList;
  std::string AnnotationsLoc;
};

struct Page {
  PageArea Area;
  std::vector<std::string> TemplateIDs;  // the TemplateID of each Template, in order
};

struct SignatureLoc {
  std::string ID, Type, BaseLoc;
};

struct Signatures {
  std::string MaxSignId;
  std::vector<SignatureLoc> SignatureLocList;
};

struct Reference {
  std::string FileRef, CheckValue;
};

struct StampAnnot {
  std::string PageRef, ID, Boundary, Clip;
};

struct Signature {
  struct {
    std::string ProviderName, Company, Version;
  } provider;
  std::string SignatureDateTime, SignatureMethod;
  std::string CheckMethod;
  std::vector<Reference> ReferenceList;
  std::vector<StampAnnot> StampAnnotList;
  std::string SealBaseLoc;
  std::string SignedValue;
};

common::Result<OFD> ReadOFD(std::string_view xml);
common::Result<Document> ReadDocument(std::string_view xml);
common::Result<Page> ReadPage(std::string_view xml);
common::Result<Signatures> ReadSignatures(std::string_view xml);
// Enough of a signature description to know what it protects and where its parts are.
common::Result<Signature> ReadSignature(std::string_view xml);

// The written bytes, declaration included.
std::string WriteOFD(const OFD& ofd);
std::string WriteSignatures(const Signatures& signatures);
std::string WriteSignature(const Signature& signature);

}  // namespace qv::ofd
