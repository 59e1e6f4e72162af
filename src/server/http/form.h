#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "server/http/types.h"

namespace qv::http {

// Decoded URL-encoded arguments; a name may come more than once, the first value counts.
class Form {
 public:
  void Add(std::string name, std::string value) {
    values_[std::move(name)].push_back(std::move(value));
  }
  // The first value of `name`; empty when absent.
  std::string_view Get(std::string_view name) const;
  // Present and not empty.
  bool Has(std::string_view name) const { return !Get(name).empty(); }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// Percent-decoding of one query component: "+" is a blank and %XX a byte. Fails with
// `invalid URL escape "%zz"`.
common::Result<std::string> QueryUnescape(std::string_view text);

// Parses "a=1&b=2". Every well-formed pair is kept; the first fault is the error (a bad escape, or
// "invalid semicolon separator in query" for a pair holding ";").
common::Result<Form> ParseQuery(std::string_view text);

// The arguments of a request: those of its body when it is sent as
// application/x-www-form-urlencoded (none otherwise). The query string is checked for faults but
// its values are not taken. A body over the form limit fails with "http: POST too large".
common::Result<Form> ParseRequestForm(const Request& request);

}  // namespace qv::http
