/*
 * Makes SM2 keys and certificates for tests, signed by an issuer's key or by their own when none
 * is given, and turns calendar parts into UTC time_t values. Errors from key or certificate
 * creation are thrown as std::runtime_error.
 */
#include "support/pki.h"

#include <atomic>
#include <stdexcept>

#include "common/crypto/certificate.h"

namespace qv::testing {

Holder MakeHolder(const CertificateWanted& plan, const Holder* issuer) {
  // The static atomic counter gives each certificate made in the process its own serial, starting
  // at 1000, even across threads.
  static std::atomic<long> next_serial{1000};
  auto key = crypto::Sm2Key::Generate();
  if (!key) throw std::runtime_error(key.error().text);
  crypto::CertificateRequest request;
  request.subject_common_name = plan.name;
  request.subject_organization = "QV Tests";
  request.serial = next_serial++;
  request.not_before = plan.from;
  request.not_after = plan.until;
  request.is_ca = plan.is_ca;
  request.path_length = plan.path_length;
  request.time_stamping = plan.time_stamping;
  request.key_usage = plan.key_usage;
  // Without an issuer the certificate is signed with its own key and gets no issuer certificate.
  auto certificate = crypto::MakeCertificate(request, *key, issuer ? issuer->key : *key,
                                             issuer ? issuer->certificate : "");
  if (!certificate) throw std::runtime_error(certificate.error().text);
  return {std::move(*key), std::move(*certificate)};
}

time_t Utc(int year, int month, int day, int hour) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  // timegm reads the fields as UTC, and minutes and seconds stay zero.
  return timegm(&parts);
}

}  // namespace qv::testing
