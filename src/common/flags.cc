/*
 * Binds named command-line flags to variables the caller owns and fills them from an argument
 * list. String, Int and Bool set each variable to its default at once and keep the default as text
 * for the usage listing. Parse reads the arguments left to right and separates each flag's name
 * from its value. It then hands the value to set, which converts it by the variable's type; fail
 * prints the reason followed by the usage. Whatever follows the flags is kept as Rest.
 */
#include "common/flags.h"

#include <charconv>
#include <cstdlib>
#include <iostream>

namespace qv::common {

void FlagSet::String(const std::string& name, std::string* target, std::string default_value,
                     std::string usage) {
  *target = default_value;
  flags_[name] = Flag{target, std::move(default_value), std::move(usage)};
}

void FlagSet::Int(const std::string& name, int* target, int default_value, std::string usage) {
  *target = default_value;
  flags_[name] = Flag{target, std::to_string(default_value), std::move(usage)};
}

void FlagSet::Bool(const std::string& name, bool* target, bool default_value, std::string usage) {
  *target = default_value;
  flags_[name] = Flag{target, default_value ? "true" : "false", std::move(usage)};
}

FlagSet::Outcome FlagSet::fail(std::ostream& errors, const std::string& reason) const {
  errors << reason << '\n';
  PrintUsage(errors);
  return Outcome::kError;
}

bool FlagSet::set(const std::string& name, Flag& flag, const std::string& value,
                  std::ostream& errors) {
  // String flags take the value unchanged, including the empty value of "-name=".
  if (auto* text = std::get_if<std::string*>(&flag.target)) {
    **text = value;
    return true;
  }
  if (auto* on = std::get_if<bool*>(&flag.target)) {
    // Only these four spellings are accepted, so "yes" or "TRUE" is an error.
    if (value != "true" && value != "false" && value != "1" && value != "0") {
      fail(errors, "invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      return false;
    }
    **on = value == "true" || value == "1";
    return true;
  }
  int number = 0;
  const char* end = value.data() + value.size();
  // from_chars must consume the whole text: "-5" parses, while "12x" and "+5" fail.
  auto [stop, error] = std::from_chars(value.data(), end, number);
  if (error != std::errc() || stop != end) {
    fail(errors, "invalid value \"" + value + "\" for flag -" + name + ": parse error");
    return false;
  }
  *std::get<int*>(flag.target) = number;
  return true;
}

FlagSet::Outcome FlagSet::Parse(std::span<const std::string> arguments, std::ostream& errors) {
  // Cleared first, so a failed parse leaves Rest empty rather than holding an earlier parse's
  // leftovers.
  rest_.clear();
  size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" or any argument without a leading dash ends the flags and starts Rest.
    if (argument.size() < 2 || argument[0] != '-') break;
    size_t dashes = 1;
    if (argument[1] == '-') {
      if (argument.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string name = argument.substr(dashes);
    // A name after three dashes, or one that begins with '=', is rejected without a lookup.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail(errors, "bad flag syntax: " + argument);
    }
    std::string value;
    bool has_value = false;
    if (const size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      has_value = true;
    }
    auto found = flags_.find(name);
    if (found == flags_.end()) {
      // Help is answered only when no flag of that name was defined.
      if (name == "h" || name == "help") {
        PrintUsage(errors);
        return Outcome::kHelp;
      }
      return fail(errors, "flag provided but not defined: -" + name);
    }
    // A switch never takes the next argument, so in "-v false" the "false" ends the flags and
    // becomes Rest; only "-v=false" clears the switch.
    if (!has_value && std::holds_alternative<bool*>(found->second.target)) {
      value = "true";
    } else if (!has_value) {
      // Other flags take the next argument even if it begins with a dash; {"-port", "80", "x"}
      // sets port to 80 and leaves Rest {"x"}.
      if (i + 1 >= arguments.size()) return fail(errors, "flag needs an argument: -" + name);
      value = arguments[++i];
    }
    if (!set(name, found->second, value, errors)) return Outcome::kError;
  }
  // After "--", `i` already points past it, so the separator itself is not in Rest.
  rest_.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  return Outcome::kParsed;
}

void FlagSet::ParseOrExit(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (Parse(arguments, std::cerr)) {
    case Outcome::kParsed:
      return;
    case Outcome::kHelp:
      std::exit(0);
    case Outcome::kError:
      std::exit(2);
  }
}

void FlagSet::PrintUsage(std::ostream& out) const {
  out << "Usage of " << program_ << ":\n";
  for (const auto& [name, flag] : flags_) {
    const bool is_string = std::holds_alternative<std::string*>(flag.target);
    const bool is_switch = std::holds_alternative<bool*>(flag.target);
    out << "  -" << name
        << (is_string   ? " string"
            : is_switch ? ""
                        : " int")
        << "\n    \t" << flag.usage;
    // A default equal to the type's zero value (empty, false or 0) is left out of the listing.
    const bool zero_default = is_string   ? flag.default_text.empty()
                              : is_switch ? flag.default_text == "false"
                                          : flag.default_text == "0";
    if (!zero_default) {
      if (is_string) {
        out << " (default \"" << flag.default_text << "\")";
      } else {
        out << " (default " << flag.default_text << ")";
      }
    }
    out << '\n';
  }
}

}  // namespace qv::common
