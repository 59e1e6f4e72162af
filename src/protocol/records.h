#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qv::protocol {

// The command words. The host lower-cases a word before it matches it.
inline constexpr char kGetSealList[] = "getseallist";
inline constexpr char kGetSeal[] = "getseal";
inline constexpr char kGetBaseInfo[] = "getbaseinfo";
inline constexpr char kDigest[] = "digest";
inline constexpr char kSign[] = "sign";
inline constexpr char kUnloadOes[] = "unloadoes";

// Every record lists its fields once, in key order, in `Fields`; that list drives both its JSON
// writing and its reading. Field names are the JSON keys.

// The envelope of a daemon command: the parameter record travels as one JSON string.
struct Command {
  std::string command;
  std::string cmd_parameters;
  template <typename V>
  void Fields(V& v) {
    v("command", command);
    v("cmd_parameters", cmd_parameters);
  }
};

// The three keys at the top level of every parameter record.
struct ParameterBase {
  std::string provider;
  std::string result_file;
  bool is_unload_dll = false;
  template <typename V>
  void Fields(V& v) {
    v("provider", provider);
    v("result_file", result_file);
    v("is_unload_dll", is_unload_dll);
  }
};

struct GetSealListParameter : ParameterBase {};
using UnloadOESParameter = GetSealListParameter;

struct GetSealParameter : ParameterBase {
  std::string seal_id;
  template <typename V>
  void Fields(V& v) {
    ParameterBase::Fields(v);
    v("seal_id", seal_id);
  }
};

struct GetBaseInfoParameter : GetSealParameter {};

struct DigestParameter : ParameterBase {
  std::string digest_data;  // standard Base64
  std::string digest_file;  // used only when digest_data is empty
  template <typename V>
  void Fields(V& v) {
    ParameterBase::Fields(v);
    v("digest_data", digest_data);
    v("digest_file", digest_file);
  }
};

struct SignParameter : ParameterBase {
  std::string puch_seal_id;
  std::string puch_doc_property;
  std::string puch_digest_value;   // standard Base64
  std::string puch_sign_datetime;  // carried, not used by the host
  template <typename V>
  void Fields(V& v) {
    ParameterBase::Fields(v);
    v("puch_seal_id", puch_seal_id);
    v("puch_doc_property", puch_doc_property);
    v("puch_digest_value", puch_digest_value);
    v("puch_sign_datetime", puch_sign_datetime);
  }
};

// One entry of a seal list.
struct SealListEntry {
  std::string id;
  std::string name;
  int64_t width = 0;
  int64_t height = 0;
  std::string img;  // data:image/<type>;base64,<image>
  template <typename V>
  void Fields(V& v) {
    v("id", id);
    v("name", name);
    v("width", width);
    v("height", height);
    v("img", img);
  }
};

// Who made a provider library, as its base information carries it.
struct ProviderIdentity {
  std::string PuchName;
  std::string PuchCompany;
  std::string PuchVersion;
  std::string PuchExtend;
  template <typename V>
  void Fields(V& v) {
    v("PuchName", PuchName);
    v("PuchCompany", PuchCompany);
    v("PuchVersion", PuchVersion);
    v("PuchExtend", PuchExtend);
  }
};

struct OESBaseInfo {
  ProviderIdentity provider;
  int64_t seal_width = 0;
  int64_t seal_height = 0;
  std::string signature_datetime;
  std::string signature_method;
  std::string digest_method;
  template <typename V>
  void Fields(V& v) {
    v("provider", provider);
    v("seal_width", seal_width);
    v("seal_height", seal_height);
    v("signature_datetime", signature_datetime);
    v("signature_method", signature_method);
    v("digest_method", digest_method);
  }
};

// The compact JSON of a record: keys in order, every key present, <, > and & escaped, invalid
// UTF-8 as U+FFFD.
template <typename Record>
std::string Encode(const Record& record);

// Reads a record: unknown keys are ignored, missing keys stay empty; a value of the wrong type
// (such as an object where a string belongs) fails with a text naming the key.
template <typename Record>
common::Result<Record> Decode(std::string_view json);

// A seal list as JSON: an array of entries, or null when it is empty.
std::string EncodeSealList(const std::vector<SealListEntry>& seals);
common::Result<std::vector<SealListEntry>> DecodeSealList(std::string_view json);

}  // namespace qv::protocol
