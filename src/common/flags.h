#pragma once

#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qv::common {

// Command-line flags the usual way of our programs: one or two leading dashes, `-flag value` or
// `-flag=value`; parsing stops at the first argument that is not a flag, or after "--".
class FlagSet {
 public:
  enum class Outcome { kParsed, kHelp, kError };

  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  // REQUIRES: the targets outlive Parse. Each target is set to its default at once.
  void String(const std::string& name, std::string* target, std::string default_value,
              std::string usage);
  void Int(const std::string& name, int* target, int default_value, std::string usage);
  // A switch: `-name` alone sets it; `-name=false` clears it.
  void Bool(const std::string& name, bool* target, bool default_value, std::string usage);

  // Parses `arguments` (without the program name). On -h/-help prints the usage to `errors` and
  // answers kHelp; on a flag that is not defined, a missing or bad value prints the reason and the
  // usage to `errors` and answers kError.
  Outcome Parse(std::span<const std::string> arguments, std::ostream& errors);

  // Parse of argv; exits with status 0 after -h/-help and 2 after a bad command line.
  void ParseOrExit(int argc, char** argv);

  void PrintUsage(std::ostream& out) const;
  const std::vector<std::string>& Rest() const { return rest_; }

 private:
  struct Flag {
    std::variant<std::string*, int*, bool*> target;
    std::string default_text;
    std::string usage;
  };
  bool set(const std::string& name, Flag& flag, const std::string& value, std::ostream& errors);
  Outcome fail(std::ostream& errors, const std::string& reason) const;

  std::string program_;
  std::map<std::string, Flag> flags_;  // sorted: the usage lists flags by name
  std::vector<std::string> rest_;
};

}  // namespace qv::common
