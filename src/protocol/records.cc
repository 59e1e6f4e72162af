/*
 * Turns protocol records into JSON and back by walking each record's one Fields list with a
 * visitor. Encoder writes each field into an ordered JSON object. Decoder reads each field out of
 * one, and keeps the first type mismatch as its error. Encode goes from record to toJson to
 * MarshalJson, and Decode goes from text to parse to fromJson, so both use the same keys in the
 * same order. The templates are defined only here, so the explicit instantiations at the end
 * decide which records other files can encode and decode.
 */
#include "protocol/records.h"

#include <nlohmann/json.hpp>

#include "common/json_text.h"

namespace qv::protocol {

namespace {

using Json = nlohmann::ordered_json;

// A record: a type with a field list.
template <typename T, typename V>
concept RecordFor = requires(T& record, V& visitor) {
  // Lets the nested-record overloads of Encoder and Decoder match only types with a Fields member,
  // so strings, bools and integers reach their own overloads.
  record.Fields(visitor);
};

// Writes the fields of a record into a JSON object, in their order.
struct Encoder {
  Json& out;
  // ordered_json keeps insertion order, so keys come out in the order Fields lists them.
  void operator()(const char* key, const std::string& value) { out[key] = value; }
  void operator()(const char* key, bool value) { out[key] = value; }
  void operator()(const char* key, int64_t value) { out[key] = value; }
  template <RecordFor<Encoder> Record>
  void operator()(const char* key, Record& nested) {
    Json object = Json::object();
    Encoder inner{object};
    nested.Fields(inner);
    out[key] = std::move(object);
  }
};

// Used only for error texts; every kind of number, and any value type not listed, is named
// "number".
const char* typeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// Reads the fields of a record from a JSON object; the first value of a wrong type is the error.
struct Decoder {
  const Json& in;
  std::string error;

  // nullptr makes every visitor skip the field, so the field keeps the value it was constructed
  // with.
  const Json* find(const char* key) {
    auto found = in.find(key);
    // A null stands for a missing value, as it does for our peers.
    if (found == in.end() || found->is_null()) return nullptr;
    return &*found;
  }
  void mismatch(const char* key, const Json& value, const char* wanted) {
    // Later mismatches are ignored, so the error names the first bad field in visiting order.
    if (error.empty()) {
      error = std::string("json: cannot unmarshal ") + typeName(value) + " into field " + key +
              " of type " + wanted;
    }
  }
  void operator()(const char* key, std::string& value) {
    if (const Json* found = find(key)) {
      if (found->is_string()) {
        value = found->get<std::string>();
      } else {
        mismatch(key, *found, "string");
      }
    }
  }
  void operator()(const char* key, bool& value) {
    if (const Json* found = find(key)) {
      if (found->is_boolean()) {
        value = found->get<bool>();
      } else {
        mismatch(key, *found, "bool");
      }
    }
  }
  void operator()(const char* key, int64_t& value) {
    if (const Json* found = find(key)) {
      // Both signed and unsigned JSON integers pass here; a float such as 3.0 is a mismatch.
      if (found->is_number_integer()) {
        value = found->get<int64_t>();
      } else {
        mismatch(key, *found, "int");
      }
    }
  }
  template <RecordFor<Decoder> Record>
  void operator()(const char* key, Record& nested) {
    if (const Json* found = find(key)) {
      if (!found->is_object()) return mismatch(key, *found, "object");
      // The inner decoder collects its own error, and the outer one adopts it only if the outer
      // has none yet.
      Decoder inner{*found, {}};
      nested.Fields(inner);
      if (error.empty()) error = std::move(inner.error);
    }
  }
};

common::Result<Json> parse(std::string_view json) {
  // With exceptions off, bad text yields a discarded value instead of throwing.
  Json parsed = Json::parse(json, nullptr, false);
  if (parsed.is_discarded()) return common::Fail("json: invalid JSON text");
  return parsed;
}

template <typename Record>
Json toJson(const Record& record) {
  Json object = Json::object();
  Encoder encoder{object};
  // Fields is one list for reading and writing; the encoder only reads through it.
  const_cast<Record&>(record).Fields(encoder);
  return object;
}

template <typename Record>
common::Result<Record> fromJson(const Json& value) {
  // A top level that is not an object fails; for example, [] gives "json: cannot unmarshal array
  // into a record".
  if (!value.is_object()) {
    return common::Fail(std::string("json: cannot unmarshal ") + typeName(value) +
                        " into a record");
  }
  Record record;
  Decoder decoder{value, {}};
  record.Fields(decoder);
  if (!decoder.error.empty()) return common::Fail(decoder.error);
  return record;
}

}  // namespace

template <typename Record>
std::string Encode(const Record& record) {
  return common::MarshalJson(toJson(record));
}

template <typename Record>
common::Result<Record> Decode(std::string_view json) {
  auto parsed = parse(json);
  if (!parsed) return std::unexpected(parsed.error());
  return fromJson<Record>(*parsed);
}

std::string EncodeSealList(const std::vector<SealListEntry>& seals) {
  // An empty list is written as null, which DecodeSealList reads back as an empty vector.
  if (seals.empty()) return "null";
  Json array = Json::array();
  for (const auto& seal : seals) array.push_back(toJson(seal));
  return common::MarshalJson(array);
}

common::Result<std::vector<SealListEntry>> DecodeSealList(std::string_view json) {
  auto parsed = parse(json);
  if (!parsed) return std::unexpected(parsed.error());
  std::vector<SealListEntry> seals;
  if (parsed->is_null()) return seals;
  if (!parsed->is_array()) return common::Fail("json: a seal list is an array");
  // One bad entry fails the whole list with that entry's error.
  for (const Json& entry : *parsed) {
    auto seal = fromJson<SealListEntry>(entry);
    if (!seal) return std::unexpected(seal.error());
    seals.push_back(std::move(*seal));
  }
  return seals;
}

// The records of the protocol.
#define QV_RECORD(Record)                             \
  template std::string Encode<Record>(const Record&); \
  template common::Result<Record> Decode<Record>(std::string_view);
// Each line instantiates Encode and Decode for one record. UnloadOESParameter is the same type as
// GetSealListParameter, so it is covered too.
QV_RECORD(Command)
QV_RECORD(GetSealListParameter)
QV_RECORD(GetSealParameter)
QV_RECORD(GetBaseInfoParameter)
QV_RECORD(DigestParameter)
QV_RECORD(SignParameter)
QV_RECORD(SealListEntry)
QV_RECORD(OESBaseInfo)
#undef QV_RECORD

}  // namespace qv::protocol
