#include "server/signing/signature_builder.h"

#include <spdlog/spdlog.h>

#include <charconv>

#include "server/signing/protected_digests.h"
#include "server/signing/stamp_geometry.h"

namespace qv::signing {

namespace {

common::Result<int> parseNumber(const std::string& name, const std::string& text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    const std::string reason = "\"" + text + "\" is not a decimal integer";
    spdlog::error("parse {} error({})", name, reason);
    return common::Fail(reason);
  }
  return value;
}

template <typename T>
common::Result<T> logged(const char* format, common::Result<T> result) {
  if (!result) spdlog::error(fmt::runtime(format), result.error().text);
  return result;
}

common::Result<ofd::Document> readDocument(package::FileOp& file_op, int document_number) {
  auto content = file_op.ReadOfdFile("Doc_" + std::to_string(document_number) + "/Document.xml");
  if (!content) return std::unexpected(content.error());
  return ofd::ReadDocument(*content);
}

// One stamp annotation per page content entry, each showing its slice of the seal.
common::Status addCrossPageStamps(ofd::Signature& signature, const std::vector<std::string>& pages,
                                  const ofd::Document& document, Size document_size, int seal_width,
                                  int seal_height, const std::string& id,
                                  package::FileOp& file_op) {
  const int count = static_cast<int>(pages.size());
  Size first{};
  for (int i = 0; i < count; ++i) {
    const std::string& entry = pages[static_cast<size_t>(i)];
    auto content = file_op.ReadOfdFile(entry);
    auto page = content ? ofd::ReadPage(*content)
                        : common::Result<ofd::Page>(std::unexpected(content.error()));
    if (!page) {
      spdlog::error("unmarshal page loc({}) error({})", entry, page.error().text);
      return std::unexpected(page.error());
    }
    auto own = getPageRect(*page);
    Size size = own ? *own : Size{};
    if (!own) {  // a page without its own area takes the first page's size, else the document's
      size.width = first.width != 0 ? first.width : document_size.width;
      size.height = first.height != 0 ? first.height : document_size.height;
    }
    if (i == 0) first = size;
    const size_t pages_at = entry.find("Pages");
    if (pages_at == std::string::npos) {
      spdlog::error("get page id loc({}) error(unknown page location)", entry);
      return common::Fail("unknown page location");
    }
    const std::string page_path = entry.substr(pages_at);
    auto page_id = getPageId(document, page_path);
    if (!page_id) {
      spdlog::error("get page id loc({}) error({})", page_path, page_id.error().text);
      return std::unexpected(page_id.error());
    }
    signature.StampAnnotList.push_back(
        {*page_id, id, calcStampAnnotBoundary(i, seal_width, seal_height, size, count),
         calcStampAnnotClip(i, seal_width, seal_height, count)});
  }
  return {};
}

}  // namespace

common::Result<protocol::OESBaseInfo> DescribeSigner(ofd::Signature& signature,
                                                     const SignatureInputs& inputs,
                                                     oes::SealOperations& operations) {
  auto info = operations.BaseInfo(inputs.provider, inputs.seal_id);
  if (!info) {
    spdlog::error("get oes base info by sub process error({})", info.error().text);
    return info;
  }
  signature.SignedValue = "SignedValue.dat";
  signature.provider = {info->provider.PuchName, info->provider.PuchCompany,
                        info->provider.PuchVersion};
  signature.SignatureDateTime = info->signature_datetime;
  signature.SignatureMethod = info->signature_method;
  signature.CheckMethod = info->digest_method;
  return info;
}

common::Result<std::vector<std::string>> DigestProtectedEntries(
    ofd::Signature& signature, const SignatureInputs& inputs, oes::SealOperations& operations,
    package::FileOp& file_op, const server::Config& config, std::atomic<int>& progress) {
  auto files = file_op.GetFileList();
  if (!files) {
    spdlog::error("get ofd file list error({})", files.error().text);
    return std::unexpected(files.error());
  }
  std::vector<std::string> candidates = std::move(*files);
  candidates.push_back(inputs.seal_path);
  const Protection protection{inputs.base_location, inputs.seal_path, inputs.document_number};
  const ProgressSpan span{progress, progress.load(), 20};
  std::vector<std::string> pages;
  if (inputs.method == oes::OESInvokeMethod::OESInvokeBySubProcess ||
      config.base.digest_method == 0) {
    pages = digestProtectedFilesSync(candidates, protection, signature, operations, inputs.provider,
                                     file_op, span);
  } else if (config.base.digest_method == 1) {
    pages = digestProtectedFilesAsync(candidates, protection, signature, operations,
                                      inputs.provider, file_op, span,
                                      static_cast<int>(config.base.digest_per_thread_record_num));
  }
  if (pages.empty()) {
    spdlog::error("digest protected files error({})", "no page content digested");
    return common::Fail("no page content digested");
  }
  return pages;
}

common::Status PlaceStamps(ofd::Signature& signature, const SignatureInputs& inputs,
                           const protocol::OESBaseInfo& info, const std::vector<std::string>& pages,
                           package::FileOp& file_op) {
  auto seal_x = parseNumber("sealX", inputs.seal_x);
  if (!seal_x) return std::unexpected(seal_x.error());
  auto seal_y = parseNumber("sealY", inputs.seal_y);
  if (!seal_y) return std::unexpected(seal_y.error());
  auto document =
      logged("unmarshal document error({})", readDocument(file_op, inputs.document_number));
  if (!document) return std::unexpected(document.error());
  auto document_size = logged("unmarshal document error({})", getDocumentRect(*document));
  if (!document_size) return std::unexpected(document_size.error());

  const std::string id = std::to_string(inputs.sign_number);
  const int seal_width = static_cast<int>(info.seal_width);
  const int seal_height = static_cast<int>(info.seal_height);
  if (!inputs.cross_page) {
    signature.StampAnnotList.push_back({inputs.page_id, id,
                                        std::to_string(*seal_x) + " " + std::to_string(*seal_y) +
                                            " " + std::to_string(seal_width) + " " +
                                            std::to_string(seal_height),
                                        ""});
  } else if (auto stamped = addCrossPageStamps(signature, pages, *document, *document_size,
                                               seal_width, seal_height, id, file_op);
             !stamped) {
    return stamped;
  }
  signature.SealBaseLoc = "Seal.esl";
  return {};
}

}  // namespace qv::signing
