/*
 * Creates and reads seal stores on disk. issue makes each key and certificate, self-signed or
 * under an issuer, and writeFiles puts a group of files into a folder it creates. Create,
 * CreateTimeStampAuthority and LoadOrCreateRoot combine these, and rootOf turns an optional root
 * folder into an optional issuer. SealStore::Load reads back what Create wrote, plus the
 * store-wide time-stamp authority when one exists, for the provider's signing calls.
 */
#include "devoes/seal_store.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "common/crypto/certificate.h"
#include "common/crypto/random.h"
#include "common/files.h"
#include "common/moments.h"
#include "common/random_id.h"
#include "devoes/seal_picture.h"
#include "seal/ses.h"

namespace qv::devoes {

namespace {

namespace fs = std::filesystem;

constexpr char kTimeStampFolder[] = "tsa";

// Ids are 1 to 64 letters, digits, - or _, so neither "/" nor "." can occur and an id always names
// a single sub-folder of the store.
bool validId(const std::string& id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

// A random positive serial number, so that stores sharing a root never repeat one.
common::Result<long> randomSerial() {
  // The bytes are read big-endian, and shifting right by two then adding one keeps the value
  // positive. With an 8-byte long, all bytes 0xff give 2^62 and all zero bytes give 1.
  auto bytes = crypto::RandomBytes(sizeof(long));
  if (!bytes) return std::unexpected(bytes.error());
  unsigned long value = 0;
  for (char byte : *bytes) value = value << 8 | static_cast<unsigned char>(byte);
  return static_cast<long>(value >> 2) + 1;
}

struct Validity {
  time_t from = 0, until = 0;
};

Validity yearsFromNow(int years) {
  const time_t now = std::time(nullptr);
  // Years are counted as 365 days: 10 years add 315360000 seconds.
  return {now, now + static_cast<time_t>(years) * 365 * 24 * 3600};
}

crypto::CertificateRequest requestFor(std::string common_name, const Validity& validity) {
  crypto::CertificateRequest request;
  request.subject_common_name = std::move(common_name);
  request.subject_organization = "QV Development";
  request.not_before = validity.from;
  request.not_after = validity.until;
  return request;
}

// A certificate for a fresh key, issued by `issuer` (self-signed when it is empty).
common::Result<KeyAndCertificate> issue(crypto::CertificateRequest request,
                                        const std::optional<KeyAndCertificate>& issuer) {
  auto key = crypto::Sm2Key::Generate();
  if (!key) return std::unexpected(key.error());
  auto serial = randomSerial();
  if (!serial) return std::unexpected(serial.error());
  request.serial = *serial;
  // Without an issuer, the new key signs its own certificate and no issuer certificate is passed.
  auto certificate = crypto::MakeCertificate(request, *key, issuer ? issuer->key : *key,
                                             issuer ? issuer->certificate : "");
  if (!certificate) return std::unexpected(certificate.error());
  return KeyAndCertificate{std::move(*key), std::move(*certificate)};
}

struct FileToWrite {
  const char* name;
  std::string bytes;
  mode_t mode;
};

common::Status writeFiles(const std::string& folder, const std::vector<FileToWrite>& files) {
  // The folder is created owner-only. Files are written in the given order, and the first failure
  // stops the rest, leaving earlier files in place.
  if (auto created = common::CreateDirIfNotExists(folder, 0700); !created) return created;
  for (const auto& file : files) {
    if (auto written = common::WriteFile(folder + "/" + file.name, file.bytes, file.mode); !written)
      return written;
  }
  return {};
}

common::Result<KeyAndCertificate> readKeyAndCertificate(const std::string& key_path,
                                                        const std::string& certificate_path) {
  auto pem = common::ReadAll(key_path);
  // A failed key read is carried into certificate, so one check covers both reads; the key is
  // parsed only after both files are read.
  auto certificate = pem ? common::ReadAll(certificate_path) : pem;
  if (!certificate) return std::unexpected(certificate.error());
  auto key = crypto::Sm2Key::FromPrivatePem(*pem);
  if (!key) return std::unexpected(key.error());
  return KeyAndCertificate{std::move(*key), std::move(*certificate)};
}

common::Result<std::optional<KeyAndCertificate>> rootOf(const std::string& root_folder, int years) {
  // An empty folder name means no root, which is not an error.
  if (root_folder.empty()) return std::optional<KeyAndCertificate>();
  auto root = LoadOrCreateRoot(root_folder, years);
  if (!root) return std::unexpected(root.error());
  return std::optional<KeyAndCertificate>(std::move(*root));
}

}  // namespace

common::Result<KeyAndCertificate> LoadOrCreateRoot(const std::string& folder, int years) {
  const std::string key_path = folder + "/root-key.pem";
  const std::string certificate_path = folder + "/root-cert.der";
  // Only the key file is tested. When it exists the certificate is read too, and a missing
  // certificate is an error rather than a reason to make a new root.
  if (common::IsFileExists(key_path)) return readKeyAndCertificate(key_path, certificate_path);
  // The root outlives the stores it issues for.
  const Validity validity = yearsFromNow(std::max(years, 1) * 4);
  crypto::CertificateRequest request = requestFor("QV Development Root", validity);
  request.is_ca = true;
  auto root = issue(request, std::nullopt);
  if (!root) return std::unexpected(root.error());
  auto pem = root->key.PrivatePem();
  auto certificate_pem = pem ? crypto::CertificatePem(root->certificate) : pem;
  if (!certificate_pem) return std::unexpected(certificate_pem.error());
  if (auto written = writeFiles(folder, {{"root-key.pem", *pem, 0600},
                                         {"root-cert.der", root->certificate, 0644},
                                         {"root-cert.pem", *certificate_pem, 0644}});
      !written) {
    return std::unexpected(written.error());
  }
  return root;
}

common::Result<std::vector<std::string>> SealStore::Ids() const {
  std::error_code error;
  std::vector<std::string> ids;
  // Only sub-folders holding seal.esl count; other entries are skipped. Iteration errors land in
  // error and are reported after the loop.
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    if (entry.is_directory() && fs::exists(entry.path() / "seal.esl"))
      ids.push_back(entry.path().filename());
  }
  if (error)
    return common::Fail("the seal store " + folder_ + " cannot be read: " + error.message());
  if (ids.empty()) return common::Fail("the seal store " + folder_ + " holds no seal");
  // Sorting gives callers a stable order, since directory order is unspecified.
  std::sort(ids.begin(), ids.end());
  return ids;
}

common::Result<SealStore::Entry> SealStore::Load(const std::string& id) const {
  // The id is checked before any path is built from it.
  if (!validId(id) || !common::IsFileExists(folder_ + "/" + id + "/seal.esl")) {
    return common::Fail("no seal \"" + id + "\" in the seal store");
  }
  const std::string base = folder_ + "/" + id + "/";
  auto seal = common::ReadAll(base + "seal.esl");
  if (!seal) return std::unexpected(seal.error());
  auto signer = readKeyAndCertificate(base + "signer-key.pem", base + "signer-cert.der");
  if (!signer) return std::unexpected(signer.error());
  Entry entry{std::move(*seal), std::move(signer->key), std::move(signer->certificate),
              std::nullopt};
  // The authority exists once per store, not per seal, so every seal of a store shares it. A key
  // without its certificate fails the whole load.
  const std::string authority = folder_ + "/" + kTimeStampFolder;
  if (common::IsFileExists(authority + "/tsa-key.pem")) {
    auto loaded = readKeyAndCertificate(authority + "/tsa-key.pem", authority + "/tsa-cert.der");
    if (!loaded) return std::unexpected(loaded.error());
    entry.time_stamp_authority = std::move(*loaded);
  }
  return entry;
}

common::Status SealStore::Create(const std::string& folder, const std::string& id,
                                 const std::string& name, int years,
                                 const std::string& root_folder) {
  if (!validId(id)) return common::Fail("a seal id is letters, digits, - and _");
  auto root = rootOf(root_folder, years);
  if (!root) return std::unexpected(root.error());
  const Validity validity = yearsFromNow(years);
  // Self-made, the maker is an authority that issues the signer's certificate; under a root it is
  // an end entity beside the signer.
  crypto::CertificateRequest maker_request = requestFor("QV Development Seal Maker", validity);
  if (!*root) {
    maker_request.is_ca = true;
    maker_request.key_usage = "critical,digitalSignature,keyCertSign,cRLSign";
  }
  auto maker = issue(maker_request, *root);
  if (!maker) return std::unexpected(maker.error());
  // The signer is issued by the root when there is one, else by the maker.
  auto signer =
      issue(requestFor(name, validity), *root ? *root : std::optional<KeyAndCertificate>(*maker));
  if (!signer) return std::unexpected(signer.error());
  auto es_id = common::RandomHexId();
  if (!es_id) return std::unexpected(es_id.error());

  seal::SesSealInfo info;
  info.vid = "QVDEV";
  info.es_id = *es_id;
  info.type = 1;
  info.name = name;
  // The seal lists only the signer's certificate, and OES_Verify requires a signature's
  // certificate to match one in this list.
  info.certs = {signer->certificate};
  info.create_date = common::GeneralizedTimeText(validity.from);
  info.valid_start = info.create_date;
  info.valid_end = common::GeneralizedTimeText(validity.until);
  info.picture_type = "png";
  // A 400-pixel picture is declared as 40 by 40 millimetres.
  info.picture = DrawSealPicture(400);
  info.width_mm = 40;
  info.height_mm = 40;
  const std::string info_der = seal::EncodeSealInfo(info);
  auto maker_signature = maker->key.Sign(info_der);
  if (!maker_signature) return std::unexpected(maker_signature.error());
  // The maker signs the encoded seal info, and the seal carries that signature together with the
  // maker's certificate.
  const std::string seal_der = seal::EncodeSeal(info_der, maker->certificate, *maker_signature);

  auto signer_pem = signer->key.PrivatePem();
  auto maker_pem = signer_pem ? maker->key.PrivatePem() : signer_pem;
  if (!maker_pem) return std::unexpected(maker_pem.error());
  // Keys are written owner-only and the other files readable; seal.esl is written last.
  return writeFiles(folder + "/" + id, {{"signer-key.pem", *signer_pem, 0600},
                                        {"maker-key.pem", *maker_pem, 0600},
                                        {"signer-cert.der", signer->certificate, 0644},
                                        {"maker-cert.der", maker->certificate, 0644},
                                        {"seal.esl", seal_der, 0644}});
}

common::Status SealStore::CreateTimeStampAuthority(const std::string& folder, int years,
                                                   const std::string& root_folder) {
  const std::string authority_folder = folder + "/" + kTimeStampFolder;
  // An existing authority key ends the call with success, whatever root_folder names.
  if (common::IsFileExists(authority_folder + "/tsa-key.pem")) return {};
  auto root = rootOf(root_folder, years);
  if (!root) return std::unexpected(root.error());
  const Validity validity = yearsFromNow(years);
  crypto::CertificateRequest request = requestFor("QV Development Time-Stamp Authority", validity);
  // Marks the certificate for time stamping and limits its key to digital signatures.
  request.time_stamping = true;
  request.key_usage = "critical,digitalSignature";
  auto authority = issue(request, *root);
  if (!authority) return std::unexpected(authority.error());
  auto pem = authority->key.PrivatePem();
  auto certificate_pem = pem ? crypto::CertificatePem(authority->certificate) : pem;
  if (!certificate_pem) return std::unexpected(certificate_pem.error());
  return writeFiles(authority_folder, {{"tsa-key.pem", *pem, 0600},
                                       {"tsa-cert.der", authority->certificate, 0644},
                                       {"tsa-cert.pem", *certificate_pem, 0644}});
}

}  // namespace qv::devoes
