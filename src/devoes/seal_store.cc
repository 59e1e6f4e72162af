#include "devoes/seal_store.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "common/files.h"
#include "common/random_id.h"
#include "devoes/seal_picture.h"
#include "seal/ses.h"

namespace qv::devoes {

namespace {

namespace fs = std::filesystem;

std::string generalizedTime(time_t moment) {
  std::tm utc{};
  gmtime_r(&moment, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
  return text;
}

bool validId(const std::string& id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
}

}  // namespace

common::Result<std::vector<std::string>> SealStore::Ids() const {
  std::error_code error;
  std::vector<std::string> ids;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    if (entry.is_directory() && fs::exists(entry.path() / "seal.esl"))
      ids.push_back(entry.path().filename());
  }
  if (error)
    return common::Fail("the seal store " + folder_ + " cannot be read: " + error.message());
  if (ids.empty()) return common::Fail("the seal store " + folder_ + " holds no seal");
  std::sort(ids.begin(), ids.end());
  return ids;
}

common::Result<SealStore::Entry> SealStore::Load(const std::string& id) const {
  if (!validId(id) || !common::IsFileExists(folder_ + "/" + id + "/seal.esl")) {
    return common::Fail("no seal \"" + id + "\" in the seal store");
  }
  const std::string base = folder_ + "/" + id + "/";
  auto seal = common::ReadAll(base + "seal.esl");
  auto key_pem = seal ? common::ReadAll(base + "signer-key.pem") : seal;
  auto cert = key_pem ? common::ReadAll(base + "signer-cert.der") : key_pem;
  if (!cert) return std::unexpected(cert.error());
  auto key = crypto::Sm2Key::FromPrivatePem(*key_pem);
  if (!key) return std::unexpected(key.error());
  return Entry{std::move(*seal), std::move(*key), std::move(*cert)};
}

common::Status SealStore::Create(const std::string& folder, const std::string& id,
                                 const std::string& name, int years) {
  if (!validId(id)) return common::Fail("a seal id is letters, digits, - and _");
  const time_t now = std::time(nullptr);
  const time_t until = now + static_cast<time_t>(years) * 365 * 24 * 3600;
  auto maker_key = crypto::Sm2Key::Generate();
  auto signer_key = maker_key ? crypto::Sm2Key::Generate() : maker_key;
  if (!signer_key) return std::unexpected(signer_key.error());
  auto maker_cert =
      crypto::MakeCertificate({"QV Development Seal Maker", "QV Development", 1, now, until, true},
                              *maker_key, *maker_key, "");
  if (!maker_cert) return std::unexpected(maker_cert.error());
  auto signer_cert = crypto::MakeCertificate({name, "QV Development", 2, now, until, false},
                                             *signer_key, *maker_key, *maker_cert);
  if (!signer_cert) return std::unexpected(signer_cert.error());
  auto es_id = common::RandomHexId();
  if (!es_id) return std::unexpected(es_id.error());

  seal::SesSealInfo info;
  info.vid = "QVDEV";
  info.es_id = *es_id;
  info.type = 1;
  info.name = name;
  info.certs = {*signer_cert};
  info.create_date = generalizedTime(now);
  info.valid_start = info.create_date;
  info.valid_end = generalizedTime(until);
  info.picture_type = "png";
  info.picture = DrawSealPicture(400);
  info.width_mm = 40;
  info.height_mm = 40;
  const std::string info_der = seal::EncodeSealInfo(info);
  auto maker_signature = maker_key->Sign(info_der);
  if (!maker_signature) return std::unexpected(maker_signature.error());
  const std::string seal_der = seal::EncodeSeal(info_der, *maker_cert, *maker_signature);

  const std::string base = folder + "/" + id;
  if (auto created = common::CreateDirIfNotExists(base, 0700); !created) return created;
  auto signer_pem = signer_key->PrivatePem();
  auto maker_pem = maker_key->PrivatePem();
  if (!signer_pem || !maker_pem)
    return std::unexpected(signer_pem ? maker_pem.error() : signer_pem.error());
  for (const auto& [file, bytes, mode] :
       {std::tuple<const char*, const std::string&, mode_t>{"signer-key.pem", *signer_pem, 0600},
        {"maker-key.pem", *maker_pem, 0600},
        {"signer-cert.der", *signer_cert, 0644},
        {"maker-cert.der", *maker_cert, 0644},
        {"seal.esl", seal_der, 0644}}) {
    if (auto written = common::WriteFile(base + "/" + file, bytes, mode); !written) return written;
  }
  return {};
}

}  // namespace qv::devoes
