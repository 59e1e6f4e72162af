#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"

namespace qv::cli {

// The command line of qv-sign: a subcommand, its positional arguments, and options written
// --name value or --name=value anywhere after the subcommand.
struct Options {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> repeated;  // options that may be given often
  std::set<std::string> switches;

  std::string Value(const std::string& name, const std::string& fallback = "") const;
  bool Has(const std::string& name) const { return values.contains(name); }
  bool Switch(const std::string& name) const { return switches.contains(name); }
  // Every value of a repeatable option, in the order given.
  std::vector<std::string> Values(const std::string& name) const;
};

common::Result<Options> ParseOptions(int argc, char** argv);

}  // namespace qv::cli
