#pragma once

#include <ctime>
#include <string>

#include "common/crypto/sm2.h"

// Keys and certificates for tests: roots, intermediates and end entities, SM2 throughout.
namespace qv::testing {

struct Holder {
  crypto::Sm2Key key;
  std::string certificate;  // DER
};

struct CertificateWanted {
  std::string name;
  time_t from = 0;
  time_t until = 0;
  bool is_ca = false;
  int path_length = -1;
  bool time_stamping = false;
  std::string key_usage;  // OpenSSL's words; empty for the usual one
};

// A fresh key with a certificate issued by `issuer`, or self-signed when it is null. Serial
// numbers count up from 1000 within a test program.
Holder MakeHolder(const CertificateWanted& plan, const Holder* issuer = nullptr);

// Seconds since the epoch of a UTC moment.
time_t Utc(int year, int month, int day, int hour = 0);

// A validity that covers every moment the tests use: authorities live from kFrom until kUntil.
inline const time_t kFrom = Utc(2020, 1, 1);
inline const time_t kUntil = Utc(2040, 1, 1);

}  // namespace qv::testing
