#include "server/signing/sign_task.h"

#include <spdlog/spdlog.h>

#include <charconv>

#include "common/base64.h"
#include "common/random_id.h"
#include "server/ofd/ofd_records.h"
#include "server/signing/signature_builder.h"

namespace qv::signing {

namespace {

constexpr int kFailed = -1;
constexpr int kSignFailed = -2;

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

std::string notANumber(std::string_view text) { return "\"" + std::string(text) + "\" is not a decimal integer"; }

// The directory part of an entry name, with its trailing "/" ("" at the top).
std::string directoryOf(std::string_view name) {
  const size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(name.substr(0, slash + 1));
}

// The ID of an existing signature of the list that protects the list itself, if any: adding an
// entry to the list would break that signature.
std::optional<std::string> protectorOfList(const ofd::Signatures& list, const std::string& list_path,
                                           package::FileOp& file_op) {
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

}  // namespace

common::Result<std::string> SignTask::Sign(SignRequest request, std::shared_ptr<package::FileOp> file_op) {
  auto id = common::NewUuidHex();
  if (!id) return std::unexpected(id.error());
  id_ = *id;
  progress_ = 0;
  is_running_ = true;  // before the run starts, so that a second request sees it at once
  runner_ = std::jthread([this, request = std::move(request), file_op = std::move(file_op)]() mutable {
    run(std::move(request), std::move(file_op));
  });
  return id_;
}

common::Result<std::string> SignTask::ReadSignProgress(const std::string& id) const {
  if (id != id_) return common::Fail("unknown task id");
  return std::to_string(progress_.load());
}

void SignTask::run(SignRequest request, std::shared_ptr<package::FileOp> file_op) {
  std::vector<package::FileOp::EntryState> touched;
  int final = kFailed;
  try {
    final = steps(request, *file_op, touched);
  } catch (const std::exception& fault) {
    spdlog::error("sign task exception({})", fault.what());
  }
  // A failed run leaves the document as it found it: the client's own unsaved writes survive,
  // and nothing of the run is saved later.
  if (final != 100) file_op->RestoreEntryStates(touched);
  progress_ = final;
  is_running_ = false;
}

int SignTask::steps(const SignRequest& request, package::FileOp& file_op,
                    std::vector<package::FileOp::EntryState>& touched) {
  auto operations = invoker_.For(request.provider);
  if (!operations) return kFailed;
  const oes::OESInvokeMethod method = *invoker_.Table().GetOESInvokeMethod(request.provider);
  touched = file_op.SaveEntryStates({"OFD.xml"});

  auto ofd_text = file_op.ReadOfdFile("OFD.xml");
  auto ofd = ofd_text ? ofd::ReadOFD(*ofd_text) : common::Result<ofd::OFD>(std::unexpected(ofd_text.error()));
  if (!ofd) {
    spdlog::error("unmarshal ofd object error({})", ofd.error().text);
    return kFailed;
  }
  const auto doc_index = decimal(request.docIndex);
  if (!doc_index) {
    spdlog::error("parse docIndex({}) error({})", request.docIndex, notANumber(request.docIndex));
    return kFailed;
  }
  if (*doc_index < 0 || static_cast<size_t>(*doc_index) >= ofd->DocBodyList.size()) {
    spdlog::error("invalid doc index");
    return kFailed;
  }
  ofd::DocBody& body = ofd->DocBodyList[static_cast<size_t>(*doc_index)];

  // The document number: between the first "Doc_" and the first "/" of DocRoot, whose one leading
  // "/" (as real documents write it) does not count.
  int document_number = 0;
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
    document_number = *number;
  }
  const std::string documentFolder = "Doc_" + std::to_string(document_number);

  const bool list_named_before = !body.Signatures.empty();
  if (!list_named_before) body.Signatures = documentFolder + "/Signs/Signatures.xml";
  const std::string list_path(dropOneSlash(body.Signatures));

  ofd::Signatures list{"0", {}};
  if (file_op.IsExist(list_path)) {
    auto content = file_op.ReadOfdFile(list_path);
    auto read = content ? ofd::ReadSignatures(*content)
                        : common::Result<ofd::Signatures>(std::unexpected(content.error()));
    if (!read) {
      spdlog::error("unmarshal signatures loc({})  error({})", list_path, read.error().text);
      return kFailed;
    }
    list = std::move(*read);
  }
  if (auto protector = protectorOfList(list, list_path, file_op)) {
    spdlog::error("document signatures are protected by signature {}", *protector);
    return kFailed;
  }

  // The sign number follows MaxSignId, which may carry a leading "s".
  const bool prefixed = list.MaxSignId.find('s') != std::string::npos;
  const std::string digits = prefixed ? list.MaxSignId.substr(1) : list.MaxSignId;
  const auto max_sign_id = decimal(digits);
  if (!max_sign_id) {
    spdlog::error("parse MaxSignId({}) error({})", digits, notANumber(digits));
    return kFailed;
  }
  const int sign_number = *max_sign_id + 1;
  list.MaxSignId = (prefixed ? "s" : "") + std::to_string(sign_number);
  const int folder = sign_number - 1;
  const std::string base_location =
      (!list.SignatureLocList.empty() && list_path.find("Signs") == std::string::npos ? "Signs/" : "") +
      ("Sign_" + std::to_string(folder) + "/Signature.xml");
  list.SignatureLocList.push_back({std::to_string(sign_number), "", base_location});
  progress_ = 20;

  const std::string sign_folder = documentFolder + "/Signs/Sign_" + std::to_string(folder) + "/";
  const std::string seal_path = sign_folder + "Seal.esl";
  const std::string signed_value_path = sign_folder + "SignedValue.dat";
  const std::string signature_path = sign_folder + "Signature.xml";
  for (auto& state : file_op.SaveEntryStates({list_path, seal_path, signed_value_path, signature_path})) {
    touched.push_back(std::move(state));
  }

  auto seal = (*operations)->Seal(request.provider, request.sealId);
  if (!seal) {
    spdlog::error("oes get seal data error({})", seal.error().text);
    return kFailed;
  }
  if (auto written = file_op.WriteOfdFile(seal_path, *seal); !written) {
    spdlog::error("write seal file error({})", written.error().text);
    return kFailed;
  }
  // An OFD.xml that already named the list is left as the package has it: other signatures may
  // protect those very bytes.
  if (!list_named_before) {
    if (auto written = file_op.WriteOfdFile("OFD.xml", ofd::WriteOFD(*ofd)); !written) {
      spdlog::error("write ofd file loc({}) error({})", "OFD.xml", written.error().text);
      return kFailed;
    }
  }
  progress_ = 40;

  ofd::Signature signature;
  const SignatureInputs inputs{base_location, request.pageId, request.sealX, request.sealY, request.cross_page,
                               sign_number, document_number, request.sealId, seal_path, request.provider, method};
  if (auto built = buildSignature(signature, inputs, **operations, file_op, config_, progress_); !built) {
    spdlog::error("build signature error({})", built.error().text);
    return kFailed;
  }
  // These bytes are digested, signed and stored: one encoding for all three.
  const std::string description = ofd::WriteSignature(signature);

  auto digest = (*operations)->Digest(description, base_location, request.provider);
  if (!digest) {
    spdlog::error("digest puch data error({})", digest.error().text);
    spdlog::error("write sign file error({})", digest.error().text);
    return kSignFailed;
  }
  protocol::SignParameter parameter;
  parameter.provider = request.provider;
  parameter.puch_seal_id = request.sealId;
  parameter.puch_doc_property = "/" + signature_path;
  parameter.puch_digest_value = common::Base64Encode(*digest);
  parameter.puch_sign_datetime = signature.SignatureDateTime;
  auto signed_value = (*operations)->Sign(parameter);
  if (!signed_value) {
    spdlog::error("write sign file error({})", signed_value.error().text);
    return kSignFailed;
  }
  if (auto written = file_op.WriteOfdFile(signed_value_path, *signed_value); !written) {
    spdlog::error("write ofd file loc({}) error({})", signed_value_path, written.error().text);
    spdlog::error("write sign file error({})", written.error().text);
    return kSignFailed;
  }
  progress_ = progress_.load() + 20;

  if (auto written = file_op.WriteOfdFile(signature_path, description); !written) {
    spdlog::error("write signature file loc({}) error({})", signature_path, written.error().text);
    return kFailed;
  }
  if (auto written = file_op.WriteOfdFile(list_path, ofd::WriteSignatures(list)); !written) {
    spdlog::error("write signatures file loc({}) error({})", list_path, written.error().text);
    return kFailed;
  }
  spdlog::info("sign successful docIndex({}) pageId({}) sealId({})", request.docIndex, request.pageId, request.sealId);
  return 100;
}

}  // namespace qv::signing
