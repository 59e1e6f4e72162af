/*
 * Runs one signing in the background and publishes its progress and outcome. SignTask::New creates
 * the task, and Start launches `run` on a thread of its own. `run` optionally digests the package
 * for the audit trail, then drives a SigningRun through nine steps in order: read the document,
 * find the signature list, allocate the sign number, write the seal, build, digest, stamp, sign
 * and write out. Each step keeps what it finds in members for the later steps and can end the run
 * with an outcome. Before changing anything, the run saves the states of the entries it will
 * touch. A run that does not end done restores those states, and the audit record is appended
 * before the reason and then the progress are published.
 */
#include "server/signing/sign_task.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <optional>

#include "audit/audit_trail.h"
#include "common/base64.h"
#include "common/decimal.h"
#include "common/random_id.h"
#include "common/thread_guard.h"
#include "ofd/document_model.h"
#include "ofd/ofd_records.h"
#include "server/signing/protected_digests.h"
#include "server/signing/signature_builder.h"

namespace qv::signing {

namespace {

using package::FileOp;

// The ID of an existing signature of the list that protects the list itself, if any: adding an
// entry to the list would break that signature.
std::optional<std::string> protectorOfList(const ofd::Signatures& list,
                                           const std::string& list_entry,
                                           const ofd::PackageReader& package) {
  // Entries whose description does not read or parse are skipped rather than failing. Each
  // reference is resolved relative to the description's own entry before it is compared with the
  // list's path.
  for (const auto& entry : list.SignatureLocList) {
    std::string description_entry;
    auto content = package.ReadAt(list_entry, entry.BaseLoc, &description_entry);
    if (!content) continue;
    auto signature = ofd::ReadSignature(*content);
    if (!signature) continue;
    for (const auto& reference : signature->ReferenceList) {
      if (package.Locate(description_entry, reference.FileRef) == list_entry) return entry.ID;
    }
  }
  return std::nullopt;
}

// Why a run ends early, and with which outcome.
struct Ended {
  SigningOutcome outcome;
  std::string reason;
};

// A step's answer: the ending, or nothing, to go on to the next step.
using Ending = std::optional<Ended>;
// A step returns kGoOn to let Run continue to the next step.
constexpr Ending kGoOn = std::nullopt;

// Logs `line` (an fmt format with one "{}") with `reason` and ends the run with `outcome`.
Ending endWith(std::string_view line, const std::string& reason,
               SigningOutcome outcome = SigningOutcome::kFailed) {
  // `fmt::runtime` is needed because the format arrives as a runtime string_view.
  spdlog::error(fmt::runtime(line), reason);
  return Ended{outcome, reason};
}

// The steps of one run, in the order they happen; each logs its own failure. What a step finds
// or makes is kept for the steps after it. Confined to the run's task.
class SigningRun {
 public:
  SigningRun(const SignRequest& request, FileOp& file_op, oes::SealOperations& operations,
             oes::OESInvokeMethod method, const server::Config& config, std::atomic<int>& progress,
             std::vector<FileOp::EntryState>& touched, SigningFacts& facts)
      : request_(request),
        file_op_(file_op),
        operations_(operations),
        method_(method),
        config_(config),
        progress_(progress),
        touched_(touched),
        facts_(facts) {}

  // The first step that returns an Ended stops the run. On success the progress is left where the
  // steps put it, and `run` sets 100.
  Ending Run() {
    using Step = Ending (SigningRun::*)();
    for (Step step :
         {&SigningRun::readDocument, &SigningRun::locateSignatureList, &SigningRun::allocateNumber,
          &SigningRun::writeSeal, &SigningRun::buildSignature, &SigningRun::digestProtectedEntries,
          &SigningRun::placeStamps, &SigningRun::sign, &SigningRun::writeOut}) {
      if (Ending ended = (this->*step)()) return ended;
    }
    spdlog::info("sign successful docIndex({}) pageId({}) sealId({})", request_.document_index,
                 request_.page_id, request_.seal_id);
    return kGoOn;
  }

 private:
  // OFD.xml, the document it names and that document's number and page list.
  Ending readDocument() {
    // Assigning here, rather than appending, makes OFD.xml the first saved state. allocateNumber
    // appends the others, so a failure at any later step can restore OFD.xml.
    touched_ = file_op_.SaveEntryStates({"OFD.xml"});
    const ofd::PackageReader package = file_op_.Reader();
    auto entry_point = package.Locate("", "OFD.xml");
    // Each failure is carried into the next Result, so a missing or unreadable OFD.xml ends with
    // the single "unmarshal ofd object" line.
    auto ofd_text = entry_point ? package.Read(*entry_point)
                                : common::Result<std::string>(std::unexpected(entry_point.error()));
    auto ofd = ofd_text ? ofd::ReadOFD(*ofd_text)
                        : common::Result<ofd::OFD>(std::unexpected(ofd_text.error()));
    if (!ofd) return endWith("unmarshal ofd object error({})", ofd.error().text);
    ofd_ = std::move(*ofd);
    // Dereferencing is sound here because a successfully read OFD implies the entry point was
    // located.
    entry_point_ = *entry_point;
    auto doc_index = common::ParseDecimal(request_.document_index);
    if (!doc_index) {
      spdlog::error("parse docIndex({}) error({})", request_.document_index,
                    doc_index.error().text);
      return Ended{SigningOutcome::kFailed, "parse docIndex(" + request_.document_index +
                                                ") error(" + doc_index.error().text + ")"};
    }
    // The index must name an existing DocBody. For example, with two DocBodies, "2" or "-1" ends
    // with "invalid doc index".
    if (*doc_index < 0 || static_cast<size_t>(*doc_index) >= ofd_.DocBodyList.size()) {
      return endWith("{}", "invalid doc index");
    }
    document_index_ = static_cast<size_t>(*doc_index);
    auto document = ofd::LoadDocument(package, document_index_);
    if (!document) return endWith("unmarshal document error({})", document.error().text);
    document_ = std::move(*document);
    if (document_.pages.empty()) {
      return endWith("unmarshal document error({})",
                     document_.root.document_entry + " lists no page");
    }
    // 0 for a document whose folder is not Doc_N, or that lies at the package's top.
    auto number = DocumentFolderNumber(document_.root.document_entry).value_or(0);
    if (!number) {
      spdlog::error("parse doc root({}) error({})", document_.root.body.DocRoot,
                    number.error().text);
      return Ended{SigningOutcome::kFailed, "parse doc root(" + document_.root.body.DocRoot +
                                                ") error(" + number.error().text + ")"};
    }
    document_number_ = *number;
    // The folder name is rebuilt from the parsed number, so a document at the package's top is
    // given "Doc_0" for its new signature paths.
    document_folder_ = "Doc_" + std::to_string(document_number_);
    return kGoOn;
  }

  // The document's signature list (read, or a new empty one that OFD.xml names from now on). A
  // list that a signature protects cannot take another one.
  Ending locateSignatureList() {
    ofd::DocBody& body = ofd_.DocBodyList[document_index_];
    // A list is named before when the document root already has one. In that case OFD.xml is not
    // rewritten.
    list_named_before_ = !document_.root.signature_list.empty();
    if (list_named_before_) {
      list_path_ = document_.root.signature_list;
    } else {
      // This changes only the in-memory OFD. writeSeal writes it out.
      body.Signatures = document_folder_ + "/Signs/Signatures.xml";
      list_path_ = body.Signatures;
    }
    const ofd::PackageReader package = file_op_.Reader();
    // When the list exists neither in the package nor through the file op, `list_` keeps its
    // default, with MaxSignId "0" and no entries.
    if (package.Has(list_path_) || file_op_.IsExist(list_path_)) {
      auto content = file_op_.ReadOfdFile(list_path_);
      auto read = content ? ofd::ReadSignatures(*content)
                          : common::Result<ofd::Signatures>(std::unexpected(content.error()));
      if (!read) {
        spdlog::error("unmarshal signatures loc({})  error({})", list_path_, read.error().text);
        return Ended{SigningOutcome::kFailed,
                     "the signature list " + list_path_ + " does not read: " + read.error().text};
      }
      list_ = std::move(*read);
    }
    // A new empty list has no entries, so this check can only refuse a list that already existed.
    if (auto protector = protectorOfList(list_, list_path_, package)) {
      return endWith("{}", "document signatures are protected by signature " + *protector);
    }
    return kGoOn;
  }

  // The sign number follows MaxSignId, which may carry a leading "s"; the list gets its entry,
  // and the new signature its folder.
  Ending allocateNumber() {
    // A MaxSignId containing an "s" anywhere has its first character dropped. For example, "s3"
    // gives 3, the new number 4, MaxSignId "s4" and folder Sign_3. "0" gives 1 and Sign_0.
    const bool prefixed = list_.MaxSignId.find('s') != std::string::npos;
    const std::string digits = prefixed ? list_.MaxSignId.substr(1) : list_.MaxSignId;
    auto max_sign_id = common::ParseDecimal(digits);
    if (!max_sign_id) {
      spdlog::error("parse MaxSignId({}) error({})", digits, max_sign_id.error().text);
      return Ended{SigningOutcome::kFailed,
                   "parse MaxSignId(" + digits + ") error(" + max_sign_id.error().text + ")"};
    }
    sign_number_ = *max_sign_id + 1;
    list_.MaxSignId = (prefixed ? "s" : "") + std::to_string(sign_number_);
    const int folder = sign_number_ - 1;
    // The base location is relative to the list. It gets a "Signs/" prefix only when the list
    // already had entries and its own path contains no "Signs". For example, such a list at
    // Doc_0/Signatures.xml gets "Signs/Sign_3/Signature.xml".
    base_location_ =
        (!list_.SignatureLocList.empty() && list_path_.find("Signs") == std::string::npos ? "Signs/"
                                                                                          : "") +
        ("Sign_" + std::to_string(folder) + "/Signature.xml");
    // The entry's ID is the new sign number, and its BaseLoc is the location computed above.
    list_.SignatureLocList.push_back({std::to_string(sign_number_), "", base_location_});
    progress_ = 20;
    facts_.signature_id = std::to_string(sign_number_);

    const std::string sign_folder =
        document_folder_ + "/Signs/Sign_" + std::to_string(folder) + "/";
    seal_path_ = sign_folder + "Seal.esl";
    signed_value_path_ = sign_folder + "SignedValue.dat";
    signature_path_ = sign_folder + "Signature.xml";
    facts_.signature_entry = signature_path_;
    // The four entries the run may write are saved before any write, so a failure restores them to
    // what the file op held.
    for (auto& state :
         file_op_.SaveEntryStates({list_path_, seal_path_, signed_value_path_, signature_path_})) {
      touched_.push_back(std::move(state));
    }
    return kGoOn;
  }

  // The provider's seal into the signature's folder, and OFD.xml when it names the list anew.
  Ending writeSeal() {
    auto seal = operations_.Seal(request_.provider, request_.seal_id);
    if (!seal) return endWith("oes get seal data error({})", seal.error().text);
    facts_.seal = *seal;
    // The seal is written before OFD.xml. A failure of either write is undone in `run` by
    // restoring the touched entries.
    if (auto written = file_op_.WriteOfdFile(seal_path_, *seal); !written) {
      return endWith("write seal file error({})", written.error().text);
    }
    // An OFD.xml that already named the list is left as the package has it: other signatures may
    // protect those very bytes.
    if (!list_named_before_) {
      if (auto written = file_op_.WriteOfdFile(entry_point_, ofd::WriteOFD(ofd_)); !written) {
        spdlog::error("write ofd file loc({}) error({})", entry_point_, written.error().text);
        return Ended{SigningOutcome::kFailed, written.error().text};
      }
    }
    progress_ = 40;
    // The builder steps that follow take their request values, paths and numbers from this one
    // bundle.
    inputs_ = {base_location_,      request_.page_id,  request_.seal_x,  request_.seal_y,
               request_.cross_page, sign_number_,      document_number_, request_.seal_id,
               seal_path_,          request_.provider, method_};
    return kGoOn;
  }

  Ending buildSignature() {
    // DescribeSigner fills the signer part of `signature_`. The info it returns is used later by
    // placeStamps.
    auto info = DescribeSigner(signature_, inputs_, operations_);
    if (!info) return failedBuild(info.error());
    info_ = std::move(*info);
    facts_.provider_name = signature_.provider.ProviderName;
    return kGoOn;
  }

  Ending digestProtectedEntries() {
    // The digest step receives the progress counter, so the progress moves on from the 40 set by
    // writeSeal while the entries are digested.
    if (auto digested =
            DigestProtectedEntries(signature_, inputs_, operations_, file_op_, config_, progress_);
        !digested) {
      return failedBuild(digested.error());
    }
    return kGoOn;
  }

  Ending placeStamps() {
    if (auto placed = PlaceStamps(signature_, inputs_, info_, document_); !placed) {
      return failedBuild(placed.error());
    }
    // Each stamp's page and boundary are recorded for the audit facts, in stamp order.
    for (const auto& stamp : signature_.StampAnnotList) {
      facts_.pages.push_back(stamp.PageRef);
      facts_.boundaries.push_back(stamp.Boundary);
    }
    return kGoOn;
  }

  Ending failedBuild(const common::Error& error) {
    return endWith("build signature error({})", error.text);
  }

  // The provider digests the signature's description and signs the digest. The description's
  // bytes are digested, signed and stored: one encoding for all three.
  Ending sign() {
    // The same `description_` bytes are digested here and written by writeOut, so the stored
    // description matches the one that was signed.
    description_ = ofd::WriteSignature(signature_);
    auto digest = operations_.Digest(description_, base_location_, request_.provider);
    if (!digest) {
      spdlog::error("digest puch data error({})", digest.error().text);
      return endWith("write sign file error({})", digest.error().text,
                     SigningOutcome::kSignedValueFailed);
    }
    if (method_ == oes::OESInvokeMethod::OESInvokeByMessage) {
      spdlog::info("puchData: {}", description_.size());
      spdlog::info("puchDigestValue: {}", digest->size());
    }
    protocol::SignParameter parameter;
    parameter.provider = request_.provider;
    parameter.puch_seal_id = request_.seal_id;
    // The document property is the description's absolute path, for example
    // "/Doc_0/Signs/Sign_0/Signature.xml".
    parameter.puch_doc_property = "/" + signature_path_;
    parameter.puch_digest_value = common::Base64Encode(*digest);
    parameter.puch_sign_datetime = signature_.SignatureDateTime;
    auto signed_value = operations_.Sign(parameter);
    if (!signed_value) {
      // Provider failures end with kSignedValueFailed, which the client sees as progress -2
      // instead of -1.
      return endWith("write sign file error({})", signed_value.error().text,
                     SigningOutcome::kSignedValueFailed);
    }
    facts_.signed_value = *signed_value;
    if (auto written = file_op_.WriteOfdFile(signed_value_path_, *signed_value); !written) {
      spdlog::error("write ofd file loc({}) error({})", signed_value_path_, written.error().text);
      return endWith("write sign file error({})", written.error().text,
                     SigningOutcome::kSignedValueFailed);
    }
    // Adds 20 to whatever value the digest step left.
    progress_ = progress_.load() + 20;
    return kGoOn;
  }

  // The description and the list with its new entry.
  Ending writeOut() {
    // The description is written before the list, so the list names the new entry only after its
    // description is written.
    if (auto written = file_op_.WriteOfdFile(signature_path_, description_); !written) {
      spdlog::error("write signature file loc({}) error({})", signature_path_,
                    written.error().text);
      return Ended{SigningOutcome::kFailed, written.error().text};
    }
    if (auto written = file_op_.WriteOfdFile(list_path_, ofd::WriteSignatures(list_)); !written) {
      spdlog::error("write signatures file loc({}) error({})", list_path_, written.error().text);
      return Ended{SigningOutcome::kFailed, written.error().text};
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
  SigningFacts& facts_;

  ofd::OFD ofd_;
  std::string entry_point_;
  size_t document_index_ = 0;
  ofd::DocumentModel document_;
  int document_number_ = 0;
  std::string document_folder_;
  bool list_named_before_ = false;
  std::string list_path_;
  // With MaxSignId "0", a document without a list gets sign number 1.
  ofd::Signatures list_{"0", {}};
  int sign_number_ = 0;
  std::string base_location_, seal_path_, signed_value_path_, signature_path_;
  SignatureInputs inputs_;
  ofd::Signature signature_;
  protocol::OESBaseInfo info_;
  std::string description_;
};

}  // namespace

// The outcome's progress value. A value outside the enumerators falls through to -1.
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

namespace {

// The outcome as the audit trail words it.
std::string_view recordedOutcome(SigningOutcome outcome) {
  switch (outcome) {
    case SigningOutcome::kDone:
      return "signed";
    case SigningOutcome::kFailed:
      return "failed";
    case SigningOutcome::kSignedValueFailed:
      return "provider-failed";
  }
  return "failed";
}

// The failure of a signing whose record cannot be kept.
Ended auditFailure(const std::string& text) {
  // endWith always returns an engaged optional here, so the dereference holds. The failure is
  // logged and has outcome kFailed.
  return *endWith("{}", "audit trail error(" + text + ")");
}

}  // namespace

common::Result<std::shared_ptr<SignTask>> SignTask::New(const server::Config& config,
                                                        const oes::OesInvoker& invoker,
                                                        audit::AuditTrail& trail) {
  auto id = common::NewUuidHex();
  if (!id) return std::unexpected(id.error());
  // The constructor is private, so the shared_ptr is built from `new` rather than make_shared.
  return std::shared_ptr<SignTask>(new SignTask(config, invoker, trail, std::move(*id)));
}

void SignTask::Start(SignRequest request, std::shared_ptr<package::FileOp> file_op) {
  // The thread captures `this`. `runner_` is the last member, so its join in the destructor
  // happens before the other members are destroyed.
  runner_ =
      std::jthread([this, request = std::move(request), file_op = std::move(file_op)]() mutable {
        run(std::move(request), std::move(file_op));
      });
}

common::Result<std::string> SignTask::ReadSignProgress(const std::string& id) const {
  if (id != id_) return common::Fail("unknown task id");
  return std::to_string(progress_.load());
}

common::Result<SignStatus> SignTask::ReadSignStatus(const std::string& id) const {
  if (id != id_) return common::Fail("unknown task id");
  SignStatus status{progress_.load(), ""};
  // The reason is set before the progress turns negative.
  if (status.progress < 0) {
    common::MutexLock lock(reason_mutex_);
    status.reason = reason_;
  }
  return status;
}

void SignTask::run(SignRequest request, std::shared_ptr<package::FileOp> file_op) {
  // Measures the run's duration for the audit record.
  const auto started = std::chrono::steady_clock::now();
  std::vector<FileOp::EntryState> touched;
  SigningFacts facts;
  // Steps that return early without replacing `ended` leave it kFailed, as when only the reason is
  // set below.
  Ended ended{SigningOutcome::kFailed, "the signing ended unexpectedly"};
  const bool finished = common::RunGuarded("sign task", [&] {
    // The package is digested before signing only when the trail is on, and that digest's failure
    // ends the run before any change.
    if (trail_.IsOn()) {
      auto before = file_op->DigestSm3();
      if (!before) {
        ended = auditFailure("digest the package before signing: " + before.error().text);
        return;
      }
      facts.before_sm3 = std::move(*before);
    }
    auto operations = invoker_.For(request.provider);
    if (!operations) {
      ended.reason = operations.error().text;
      return;
    }
    const oes::OESInvokeMethod method = *invoker_.Table().GetOESInvokeMethod(request.provider);
    Ending run_ended =
        SigningRun(request, *file_op, **operations, method, config_, progress_, touched, facts)
            .Run();
    // An empty ending means every step passed.
    ended = run_ended ? std::move(*run_ended) : Ended{SigningOutcome::kDone, ""};
    if (ended.outcome == SigningOutcome::kDone && trail_.IsOn()) {
      auto after = file_op->DigestSm3();
      if (!after) {
        ended = auditFailure("digest the signed package: " + after.error().text);
        return;
      }
      facts.after_sm3 = std::move(*after);
    }
  });
  // `finished` is false when RunGuarded reports an internal failure, and that failure replaces any
  // outcome set so far.
  if (!finished) ended = {SigningOutcome::kFailed, "the signing ended on an internal failure"};
  // The record is on disk before a client can see the end: a seal whose record cannot be kept is
  // not applied.
  if (trail_.IsOn()) {
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    const SigningAsked asked{request.requester, request.document_index, request.provider,
                             request.seal_id, request.cross_page};
    // Only a successful signing records an after-signing digest.
    if (ended.outcome != SigningOutcome::kDone) facts.after_sm3.clear();
    auto recorded = trail_.Append(
        SigningRecord(asked, facts, recordedOutcome(ended.outcome), ended.reason, took.count()));
    if (!recorded) {
      Ended failed = auditFailure(recorded.error().text);
      // A failed record turns a success into a failure. A run that already failed keeps its own
      // reason.
      if (ended.outcome == SigningOutcome::kDone) ended = std::move(failed);
    }
  }
  // A failed run leaves the document as it found it: the client's own unsaved writes survive,
  // and nothing of the run is saved later.
  if (ended.outcome != SigningOutcome::kDone) {
    // `touched` is empty when the run ended before readDocument, so nothing is restored then.
    file_op->RestoreEntryStates(touched);
  } else {
    file_op->NoteSealedHere();
  }
  {
    common::MutexLock lock(reason_mutex_);
    // The reason is stored before the progress, which ReadSignStatus relies on.
    reason_ = ended.reason;
  }
  progress_ = ProgressOf(ended.outcome);
  // `is_running_` clears last, after the outcome is visible.
  is_running_ = false;
}

}  // namespace qv::signing
