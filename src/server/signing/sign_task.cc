#include "server/signing/sign_task.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <optional>

#include "common/base64.h"
#include "common/random_id.h"
#include "ofd/ofd_records.h"
#include "server/signing/signature_builder.h"

namespace qv::signing {

namespace {

using package::FileOp;

std::string_view dropOneSlash(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

std::optional<int> decimal(std::string_view text) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string notANumber(std::string_view text) {
  return "\"" + std::string(text) + "\" is not a decimal integer";
}

// The directory part of an entry name, with its trailing "/" ("" at the top).
std::string directoryOf(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(name.substr(0, slash + 1));
}

// The ID of an existing signature of the list that protects the list itself, if any: adding an
// entry to the list would break that signature.
std::optional<std::string> protectorOfList(const ofd::Signatures& list,
                                           const std::string& list_path, FileOp& file_op) {
  for (const auto& entry : list.SignatureLocList) {
    const std::string base = std::string(dropOneSlash(entry.BaseLoc));
    const std::string path = entry.BaseLoc.starts_with('/') ? base : directoryOf(list_path) + base;
    auto content = file_op.ReadOfdFile(path);
    if (!content) continue;
    auto signature = ofd::ReadSignature(*content);
    if (!signature) continue;
    for (const auto& reference : signature->ReferenceList) {
      if (reference.FileRef.find("Signatures.xml") != std::string::npos) return entry.ID;
    }
  }
  return std::nullopt;
}

// A step's answer: the outcome that ends the run, or nothing, to go on to the next step.
using Ending = std::optional<SigningOutcome>;
constexpr Ending kGoOn = std::nullopt;
constexpr Ending kFailed = SigningOutcome::kFailed;
constexpr Ending kSignedValueFailed = SigningOutcome::kSignedValueFailed;

// The steps of one run, in the order they happen; each logs its own failure. What a step finds
// or makes is kept for the steps after it. Confined to the run's task.
class SigningRun {
 public:
  SigningRun(const SignRequest& request, FileOp& file_op, oes::SealOperations& operations,
             oes::OESInvokeMethod method, const server::Config& config, std::atomic<int>& progress,
             std::vector<FileOp::EntryState>& touched)
      : request_(request),
        file_op_(file_op),
        operations_(operations),
        method_(method),
        config_(config),
        progress_(progress),
        touched_(touched) {}

  SigningOutcome Run() {
    using Step = Ending (SigningRun::*)();
    for (Step step :
         {&SigningRun::locateSignatureList, &SigningRun::allocateNumber, &SigningRun::writeSeal,
          &SigningRun::buildSignature, &SigningRun::digestProtectedEntries,
          &SigningRun::placeStamps, &SigningRun::sign, &SigningRun::writeOut}) {
      if (Ending ended = (this->*step)()) return *ended;
    }
    spdlog::info("sign successful docIndex({}) pageId({}) sealId({})", request_.document_index,
                 request_.page_id, request_.seal_id);
    return SigningOutcome::kDone;
  }

 private:
  // OFD.xml, the document it names, its number, and its signature list (read, or a new empty one
  // that OFD.xml names from now on). A list that a signature protects cannot take another one.
  Ending locateSignatureList() {
    touched_ = file_op_.SaveEntryStates({"OFD.xml"});
    auto ofd_text = file_op_.ReadOfdFile("OFD.xml");
    auto ofd = ofd_text ? ofd::ReadOFD(*ofd_text)
                        : common::Result<ofd::OFD>(std::unexpected(ofd_text.error()));
    if (!ofd) {
      spdlog::error("unmarshal ofd object error({})", ofd.error().text);
      return kFailed;
    }
    ofd_ = std::move(*ofd);
    const auto doc_index = decimal(request_.document_index);
    if (!doc_index) {
      spdlog::error("parse docIndex({}) error({})", request_.document_index,
                    notANumber(request_.document_index));
      return kFailed;
    }
    if (*doc_index < 0 || static_cast<size_t>(*doc_index) >= ofd_.DocBodyList.size()) {
      spdlog::error("invalid doc index");
      return kFailed;
    }
    ofd::DocBody& body = ofd_.DocBodyList[static_cast<size_t>(*doc_index)];

    // The document number: between the first "Doc_" and the first "/" of DocRoot, whose one
    // leading "/" (as real documents write it) does not count.
    const std::string_view root = dropOneSlash(body.DocRoot);
    const size_t doc = root.find("Doc_");
    const size_t slash = root.find('/');
    if (doc != std::string_view::npos && slash != std::string_view::npos && slash > doc) {
      const std::string_view digits = root.substr(doc + 4, slash - doc - 4);
      const auto number = decimal(digits);
      if (!number) {
        spdlog::error("parse doc root({}) error({})", body.DocRoot, notANumber(digits));
        return kFailed;
      }
      document_number_ = *number;
    }
    document_folder_ = "Doc_" + std::to_string(document_number_);

    list_named_before_ = !body.Signatures.empty();
    if (!list_named_before_) body.Signatures = document_folder_ + "/Signs/Signatures.xml";
    list_path_ = std::string(dropOneSlash(body.Signatures));
    if (file_op_.IsExist(list_path_)) {
      auto content = file_op_.ReadOfdFile(list_path_);
      auto read = content ? ofd::ReadSignatures(*content)
                          : common::Result<ofd::Signatures>(std::unexpected(content.error()));
      if (!read) {
        spdlog::error("unmarshal signatures loc({})  error({})", list_path_, read.error().text);
        return kFailed;
      }
      list_ = std::move(*read);
    }
    if (auto protector = protectorOfList(list_, list_path_, file_op_)) {
      spdlog::error("document signatures are protected by signature {}", *protector);
      return kFailed;
    }
    return kGoOn;
  }

  // The sign number follows MaxSignId, which may carry a leading "s"; the list gets its entry,
  // and the new signature its folder.
  Ending allocateNumber() {
    const bool prefixed = list_.MaxSignId.find('s') != std::string::npos;
    const std::string digits = prefixed ? list_.MaxSignId.substr(1) : list_.MaxSignId;
    const auto max_sign_id = decimal(digits);
    if (!max_sign_id) {
      spdlog::error("parse MaxSignId({}) error({})", digits, notANumber(digits));
      return kFailed;
    }
    sign_number_ = *max_sign_id + 1;
    list_.MaxSignId = (prefixed ? "s" : "") + std::to_string(sign_number_);
    const int folder = sign_number_ - 1;
    base_location_ =
        (!list_.SignatureLocList.empty() && list_path_.find("Signs") == std::string::npos ? "Signs/"
                                                                                          : "") +
        ("Sign_" + std::to_string(folder) + "/Signature.xml");
    list_.SignatureLocList.push_back({std::to_string(sign_number_), "", base_location_});
    progress_ = 20;

    const std::string sign_folder =
        document_folder_ + "/Signs/Sign_" + std::to_string(folder) + "/";
    seal_path_ = sign_folder + "Seal.esl";
    signed_value_path_ = sign_folder + "SignedValue.dat";
    signature_path_ = sign_folder + "Signature.xml";
    for (auto& state :
         file_op_.SaveEntryStates({list_path_, seal_path_, signed_value_path_, signature_path_})) {
      touched_.push_back(std::move(state));
    }
    return kGoOn;
  }

  // The provider's seal into the signature's folder, and OFD.xml when it names the list anew.
  Ending writeSeal() {
    auto seal = operations_.Seal(request_.provider, request_.seal_id);
    if (!seal) {
      spdlog::error("oes get seal data error({})", seal.error().text);
      return kFailed;
    }
    if (auto written = file_op_.WriteOfdFile(seal_path_, *seal); !written) {
      spdlog::error("write seal file error({})", written.error().text);
      return kFailed;
    }
    // An OFD.xml that already named the list is left as the package has it: other signatures may
    // protect those very bytes.
    if (!list_named_before_) {
      if (auto written = file_op_.WriteOfdFile("OFD.xml", ofd::WriteOFD(ofd_)); !written) {
        spdlog::error("write ofd file loc({}) error({})", "OFD.xml", written.error().text);
        return kFailed;
      }
    }
    progress_ = 40;
    inputs_ = {base_location_,      request_.page_id,  request_.seal_x,  request_.seal_y,
               request_.cross_page, sign_number_,      document_number_, request_.seal_id,
               seal_path_,          request_.provider, method_};
    return kGoOn;
  }

  Ending buildSignature() {
    auto info = DescribeSigner(signature_, inputs_, operations_);
    if (!info) return failedBuild(info.error());
    info_ = std::move(*info);
    return kGoOn;
  }

  Ending digestProtectedEntries() {
    auto pages =
        DigestProtectedEntries(signature_, inputs_, operations_, file_op_, config_, progress_);
    if (!pages) return failedBuild(pages.error());
    pages_ = std::move(*pages);
    return kGoOn;
  }

  Ending placeStamps() {
    if (auto placed = PlaceStamps(signature_, inputs_, info_, pages_, file_op_); !placed) {
      return failedBuild(placed.error());
    }
    return kGoOn;
  }

  Ending failedBuild(const common::Error& error) {
    spdlog::error("build signature error({})", error.text);
    return kFailed;
  }

  // The provider digests the signature's description and signs the digest. The description's
  // bytes are digested, signed and stored: one encoding for all three.
  Ending sign() {
    description_ = ofd::WriteSignature(signature_);
    auto digest = operations_.Digest(description_, base_location_, request_.provider);
    if (!digest) {
      spdlog::error("digest puch data error({})", digest.error().text);
      spdlog::error("write sign file error({})", digest.error().text);
      return kSignedValueFailed;
    }
    if (method_ == oes::OESInvokeMethod::OESInvokeByMessage) {
      spdlog::info("puchData: {}", description_.size());
      spdlog::info("puchDigestValue: {}", digest->size());
    }
    protocol::SignParameter parameter;
    parameter.provider = request_.provider;
    parameter.puch_seal_id = request_.seal_id;
    parameter.puch_doc_property = "/" + signature_path_;
    parameter.puch_digest_value = common::Base64Encode(*digest);
    parameter.puch_sign_datetime = signature_.SignatureDateTime;
    auto signed_value = operations_.Sign(parameter);
    if (!signed_value) {
      spdlog::error("write sign file error({})", signed_value.error().text);
      return kSignedValueFailed;
    }
    if (auto written = file_op_.WriteOfdFile(signed_value_path_, *signed_value); !written) {
      spdlog::error("write ofd file loc({}) error({})", signed_value_path_, written.error().text);
      spdlog::error("write sign file error({})", written.error().text);
      return kSignedValueFailed;
    }
    progress_ = progress_.load() + 20;
    return kGoOn;
  }

  // The description and the list with its new entry.
  Ending writeOut() {
    if (auto written = file_op_.WriteOfdFile(signature_path_, description_); !written) {
      spdlog::error("write signature file loc({}) error({})", signature_path_,
                    written.error().text);
      return kFailed;
    }
    if (auto written = file_op_.WriteOfdFile(list_path_, ofd::WriteSignatures(list_)); !written) {
      spdlog::error("write signatures file loc({}) error({})", list_path_, written.error().text);
      return kFailed;
    }
    return kGoOn;
  }

  const SignRequest& request_;
  FileOp& file_op_;
  oes::SealOperations& operations_;
  const oes::OESInvokeMethod method_;
  const server::Config& config_;
  std::atomic<int>& progress_;
  std::vector<FileOp::EntryState>& touched_;

  ofd::OFD ofd_;
  int document_number_ = 0;
  std::string document_folder_;
  bool list_named_before_ = false;
  std::string list_path_;
  ofd::Signatures list_{"0", {}};
  int sign_number_ = 0;
  std::string base_location_, seal_path_, signed_value_path_, signature_path_;
  SignatureInputs inputs_;
  ofd::Signature signature_;
  protocol::OESBaseInfo info_;
  std::vector<std::string> pages_;
  std::string description_;
};

}  // namespace

int ProgressOf(SigningOutcome outcome) {
  switch (outcome) {
    case SigningOutcome::kDone:
      return 100;
    case SigningOutcome::kFailed:
      return -1;
    case SigningOutcome::kSignedValueFailed:
      return -2;
  }
  return -1;
}

common::Result<std::shared_ptr<SignTask>> SignTask::New(const server::Config& config,
                                                        const oes::OesInvoker& invoker) {
  auto id = common::NewUuidHex();
  if (!id) return std::unexpected(id.error());
  return std::shared_ptr<SignTask>(new SignTask(config, invoker, std::move(*id)));
}

void SignTask::Start(SignRequest request, std::shared_ptr<package::FileOp> file_op) {
  runner_ =
      std::jthread([this, request = std::move(request), file_op = std::move(file_op)]() mutable {
        run(std::move(request), std::move(file_op));
      });
}

common::Result<std::string> SignTask::ReadSignProgress(const std::string& id) const {
  if (id != id_) return common::Fail("unknown task id");
  return std::to_string(progress_.load());
}

void SignTask::run(SignRequest request, std::shared_ptr<package::FileOp> file_op) {
  std::vector<FileOp::EntryState> touched;
  SigningOutcome outcome = SigningOutcome::kFailed;
  try {
    if (auto operations = invoker_.For(request.provider)) {
      const oes::OESInvokeMethod method = *invoker_.Table().GetOESInvokeMethod(request.provider);
      outcome =
          SigningRun(request, *file_op, **operations, method, config_, progress_, touched).Run();
    }
  } catch (const std::exception& fault) {
    spdlog::error("sign task exception({})", fault.what());
  }
  // A failed run leaves the document as it found it: the client's own unsaved writes survive,
  // and nothing of the run is saved later.
  if (outcome != SigningOutcome::kDone) file_op->RestoreEntryStates(touched);
  progress_ = ProgressOf(outcome);
  is_running_ = false;
}

}  // namespace qv::signing
