/*
 * Checks FlagSet from common/flags.h, a command-line parser in which String, Bool and Int bind
 * each flag to a variable with a default and a usage text. Parse takes the argument vector and a
 * stream for messages and returns kParsed, kHelp or kError. Parsing stops at the first argument
 * that is not a flag, and Rest returns what remains. Help and errors write the usage text to the
 * same stream.
 */
#include "common/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qv::common {
namespace {

// Binds config and port to -c and -p; each case builds a new fixture so both start from their
// defaults.
struct ServerFlags {
  std::string config, port;
  FlagSet set{"qv-signature-server"};
  ServerFlags() {
    set.String("c", &config, "config.toml", " set server config file path");
    set.String("p", &port, "", "port");
  }
};

// Each flag prints its name and type word, then its description on a tab-indented line, verbatim
// with any leading blank, followed by a quoted default only when that default is not empty.
constexpr char kUsage[] =
    "Usage of qv-signature-server:\n"
    "  -c string\n"
    "    \t set server config file path (default \"config.toml\")\n"
    "  -p string\n"
    "    \tport\n";

TEST(FlagSet, AcceptsTheUsualSpellings) {
  const struct {
    std::vector<std::string> arguments;
    std::string config, port;
  } kCases[] = {
      {{}, "config.toml", ""},
      {{"-c", "a.toml"}, "a.toml", ""},
      {{"--c", "a.toml", "-p=8080"}, "a.toml", "8080"},
      {{"-c=b=c.toml"}, "b=c.toml", ""},
      {{"-p", "-c"}, "config.toml", "-c"},  // a value may begin with a dash
      {{"-p", ""}, "config.toml", ""},
  };
  // One or two dashes both work, and a value follows either as the next argument or after "=".
  // Only the first "=" splits, so "-c=b=c.toml" yields "b=c.toml". A string flag takes the next
  // argument even when it starts with a dash or is empty.
  for (const auto& c : kCases) {
    ServerFlags flags;
    std::ostringstream errors;
    ASSERT_EQ(flags.set.Parse(c.arguments, errors), FlagSet::Outcome::kParsed) << errors.str();
    EXPECT_EQ(flags.config, c.config);
    EXPECT_EQ(flags.port, c.port);
  }
}

TEST(FlagSet, ASwitchTakesNoArgument) {
  const struct {
    std::vector<std::string> arguments;
    bool on;
    std::vector<std::string> rest;
    FlagSet::Outcome outcome = FlagSet::Outcome::kParsed;
  } kCases[] = {
      {{}, false, {}},
      {{"-tsa", "store"}, true, {"store"}},
      {{"--tsa=true"}, true, {}},
      {{"-tsa=false", "store"}, false, {"store"}},
      {{"-tsa=yes"}, false, {}, FlagSet::Outcome::kError},
  };
  // A boolean flag never takes the next argument, so "store" stays in Rest; a value needs "=", and
  // "true" and "false" parse while "yes" is an error.
  for (const auto& c : kCases) {
    bool on = false;
    FlagSet set("qv-devoes-init");
    set.Bool("tsa", &on, false, "time stamps");
    std::ostringstream errors;
    ASSERT_EQ(set.Parse(c.arguments, errors), c.outcome) << errors.str();
    if (c.outcome != FlagSet::Outcome::kParsed) continue;
    EXPECT_EQ(on, c.on);
    EXPECT_EQ(set.Rest(), c.rest);
  }
  std::ostringstream usage;
  FlagSet set("qv-devoes-init");
  bool on = false;
  set.Bool("tsa", &on, false, "time stamps");
  set.PrintUsage(usage);
  // A boolean flag's usage line has no type word and its false default is not printed.
  EXPECT_EQ(usage.str(), "Usage of qv-devoes-init:\n  -tsa\n    \ttime stamps\n");
}

TEST(FlagSet, StopsAtTheFirstArgumentThatIsNoFlag) {
  ServerFlags flags;
  std::ostringstream errors;
  // "rest" is not a flag, so parsing ends there; the later "-c x" stays unparsed in Rest and
  // config keeps its default.
  const std::vector<std::string> arguments = {"-p", "1", "rest", "-c", "x"};
  ASSERT_EQ(flags.set.Parse(arguments, errors), FlagSet::Outcome::kParsed);
  EXPECT_EQ(flags.set.Rest(), (std::vector<std::string>{"rest", "-c", "x"}));
  EXPECT_EQ(flags.config, "config.toml");
}

TEST(FlagSet, ReportsBadCommandLinesWithTheUsage) {
  const struct {
    std::vector<std::string> arguments;
    FlagSet::Outcome outcome;
    std::string output;
  } kCases[] = {
      {{"-h"}, FlagSet::Outcome::kHelp, kUsage},
      {{"--help"}, FlagSet::Outcome::kHelp, kUsage},
      {{"-x"},
       FlagSet::Outcome::kError,
       std::string("flag provided but not defined: -x\n") + kUsage},
      {{"-c"}, FlagSet::Outcome::kError, std::string("flag needs an argument: -c\n") + kUsage},
  };
  // -h and --help print only the usage and return kHelp; an unknown flag, or a value-taking flag
  // at the very end, prints a one-line reason before the usage and returns kError.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arguments[0]);
    ServerFlags flags;
    std::ostringstream errors;
    EXPECT_EQ(flags.set.Parse(c.arguments, errors), c.outcome);
    EXPECT_EQ(errors.str(), c.output);
  }
}

TEST(FlagSet, ParsesIntegers) {
  int mode = 0;
  FlagSet set("qv-oes");
  set.Int("m", &mode, 0, "run mode");
  std::ostringstream errors;
  EXPECT_EQ(set.Parse(std::vector<std::string>{"-m", "1"}, errors), FlagSet::Outcome::kParsed);
  EXPECT_EQ(mode, 1);
  // The same set is parsed a second time; the bad integer yields kError and a message naming both
  // the value and the flag, searched for rather than matched whole.
  EXPECT_EQ(set.Parse(std::vector<std::string>{"-m", "one"}, errors), FlagSet::Outcome::kError);
  EXPECT_NE(errors.str().find("invalid value \"one\" for flag -m"), std::string::npos);
}

}  // namespace
}  // namespace qv::common
