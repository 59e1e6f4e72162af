/*
 * Turns argv into Options. argv[1] is the command; each later argument is either positional or an
 * option whose name must belong to one of three fixed sets. A value comes after '=' or from the
 * next argument. Repeatable options keep every value, valued options keep the last one, and
 * switches are stored by name. An unknown name or a missing value fails the whole parse.
 */
#include "cli/options.h"

namespace qv::cli {

namespace {

// Given twice, a valued option keeps its last value.
const std::set<std::string> kValued = {"server",      "key",   "config",   "provider",    "seal",
                                       "page",        "x",     "y",        "doc",         "out",
                                       "save-images", "from",  "text",     "certificate", "at-text",
                                       "match",       "since", "document", "trail"};
const std::set<std::string> kRepeated = {"trust", "checkpoint-key"};
// A switch written with '=' matches neither branch: "--json=1" fails as "unknown option --json".
const std::set<std::string> kSwitches = {"cross-page", "in-place", "json", "intact-is-enough"};

}  // namespace

std::string Options::Value(const std::string& name, const std::string& fallback) const {
  auto found = values.find(name);
  return found == values.end() ? fallback : found->second;
}

std::vector<std::string> Options::Values(const std::string& name) const {
  auto found = repeated.find(name);
  return found == repeated.end() ? std::vector<std::string>{} : found->second;
}

common::Result<Options> ParseOptions(int argc, char** argv) {
  Options options;
  if (argc < 2) return common::Fail("no command given");
  options.command = argv[1];
  // A single dash is not an option prefix, so "-x" and "-" are positional; a lone "--" fails as an
  // unknown, empty name.
  for (int i = 2; i < argc; ++i) {
    std::string argument = argv[i];
    if (!argument.starts_with("--")) {
      options.positional.push_back(std::move(argument));
      continue;
    }
    std::string name = argument.substr(2);
    std::string value;
    // The split happens at the first '=': "--text=a=b" gives name "text" and value "a=b", and
    // "--text=" gives an empty value.
    const size_t equals = name.find('=');
    const bool inline_value = equals != std::string::npos;
    if (inline_value) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    if (kSwitches.contains(name) && !inline_value) {
      options.switches.insert(name);
    } else if (kValued.contains(name) || kRepeated.contains(name)) {
      if (!inline_value) {
        if (i + 1 >= argc) return common::Fail("--" + name + " needs a value");
        // The next argument is taken verbatim even when it starts with "--": "--text --json" sets
        // text to "--json".
        value = argv[++i];
      }
      if (kRepeated.contains(name)) {
        options.repeated[name].push_back(std::move(value));
      } else {
        options.values[name] = value;
      }
    } else {
      return common::Fail("unknown option --" + name);
    }
  }
  return options;
}

}  // namespace qv::cli
