#include "server/signing/signature_builder.h"

#include <spdlog/spdlog.h>

#include "common/decimal.h"
#include "server/signing/protected_digests.h"
#include "server/signing/stamp_geometry.h"

namespace qv::signing {

namespace {

common::Result<int> parseNumber(const std::string& name, const std::string& text) {
  auto value = common::ParseDecimal(text);
  if (!value) spdlog::error("parse {} error({})", name, value.error().text);
  return value;
}

// One stamp annotation per listed page, in page order, each showing its slice of the seal at the
// right edge of its own page.
void addCrossPageStamps(ofd::Signature& signature, const ofd::DocumentModel& document,
                        int seal_width, int seal_height, const std::string& id) {
  const int count = static_cast<int>(document.pages.size());
  for (int i = 0; i < count; ++i) {
    const ofd::ListedPage& page = document.pages[static_cast<size_t>(i)];
    // A stamp annotation needs the page's ID, not its content.
    if (page.entry.empty() || !page.problem.empty()) {
      spdlog::warn("cross-page stamp: page {} ({}) is stamped without its content: {}", page.id,
                   page.location, page.problem);
    }
    if (page.size_source == ofd::SizeSource::kDefault) {
      spdlog::warn(
          "cross-page stamp: page {} ({}) has no area of its own, its document's or its "
          "template's: A4 ({} x {} mm) is used",
          page.id, page.location, ofd::kDefaultPageWidth, ofd::kDefaultPageHeight);
    }
    const Size size{static_cast<float>(page.width), static_cast<float>(page.height)};
    signature.StampAnnotList.push_back(
        {page.id, id, calcStampAnnotBoundary(i, seal_width, seal_height, size, count),
         calcStampAnnotClip(i, seal_width, seal_height, count)});
  }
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

common::Status DigestProtectedEntries(ofd::Signature& signature, const SignatureInputs& inputs,
                                      oes::SealOperations& operations, package::FileOp& file_op,
                                      const server::Config& config, std::atomic<int>& progress) {
  auto files = file_op.GetFileList();
  if (!files) {
    spdlog::error("get ofd file list error({})", files.error().text);
    return std::unexpected(files.error());
  }
  std::vector<std::string> candidates = std::move(*files);
  candidates.push_back(inputs.seal_path);
  const Protection protection{inputs.base_location, inputs.seal_path, inputs.document_number};
  const ProgressSpan span{progress, progress.load(), 20};
  common::Result<size_t> digested = 0;
  if (inputs.method == oes::OESInvokeMethod::OESInvokeBySubProcess ||
      config.base.digest_method == 0) {
    digested = digestProtectedFilesSync(candidates, protection, signature, operations,
                                        inputs.provider, file_op, span);
  } else if (config.base.digest_method == 1) {
    digested = digestProtectedFilesAsync(
        candidates, protection, signature, operations, inputs.provider, file_op, span,
        static_cast<int>(config.base.digest_per_thread_record_num));
  }
  if (digested && *digested == 0) digested = common::Fail("no protected entry digested");
  if (!digested) {
    spdlog::error("digest protected files error({})", digested.error().text);
    return std::unexpected(digested.error());
  }
  return {};
}

common::Status PlaceStamps(ofd::Signature& signature, const SignatureInputs& inputs,
                           const protocol::OESBaseInfo& info, const ofd::DocumentModel& document) {
  auto seal_x = parseNumber("sealX", inputs.seal_x);
  if (!seal_x) return std::unexpected(seal_x.error());
  auto seal_y = parseNumber("sealY", inputs.seal_y);
  if (!seal_y) return std::unexpected(seal_y.error());

  const std::string id = std::to_string(inputs.sign_number);
  const int seal_width = static_cast<int>(info.seal_width);
  const int seal_height = static_cast<int>(info.seal_height);
  if (!inputs.cross_page) {
    if (document.PageWithId(inputs.page_id) == nullptr) {
      const std::string reason = "the document lists no page with ID " + inputs.page_id;
      spdlog::error("get page id loc({}) error({})", inputs.page_id, reason);
      return common::Fail(reason);
    }
    signature.StampAnnotList.push_back({inputs.page_id, id,
                                        std::to_string(*seal_x) + " " + std::to_string(*seal_y) +
                                            " " + std::to_string(seal_width) + " " +
                                            std::to_string(seal_height),
                                        ""});
  } else {
    addCrossPageStamps(signature, document, seal_width, seal_height, id);
  }
  signature.SealBaseLoc = "Seal.esl";
  return {};
}

}  // namespace qv::signing
