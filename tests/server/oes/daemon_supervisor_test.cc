/*
 * Checks ServesSocket, which decides from a process's argument list whether it is the long-running
 * qv-oes daemon on a given socket. The table covers -s given separately or as -s=, -m 0 marking a
 * one-shot child, a missing -s meaning the default /tmp/qv-oes.sock, and an empty command line for
 * a process that has exited.
 */
#include "server/oes/daemon_supervisor.h"

#include <gtest/gtest.h>

namespace qv::oes {
namespace {

// Which running qv-oes is the daemon of a socket, by its command line.
TEST(ServesSocket, MatchesTheDaemonOfThatSocketOnly) {
  const std::string mine = "/run/user/1000/qv-signature/qv-oes.sock";
  const struct {
    std::string name;
    std::vector<std::string> command_line;
    std::string socket;
    // A missing -m still counts as daemon mode, as the bare {"qv-oes"} case shows.
    bool serves;
  } kCases[] = {
      {"this socket", {"qv-oes", "-m", "1", "-s", mine, "-c", "oes.toml"}, mine, true},
      {"this socket, -s=", {"/usr/lib/qv-oes", "-m=1", "-s=" + mine}, mine, true},
      {"another instance's socket", {"qv-oes", "-m", "1", "-s", "/tmp/other.sock"}, mine, false},
      {"a one-shot child", {"qv-oes", "-m", "0", "-s", mine, "-cmd", "digest"}, mine, false},
      {"no -s: the default socket",
       {"qv-oes", "-m", "1", "-c", "oes.toml"},
       "/tmp/qv-oes.sock",
       true},
      {"no -s and no -m: a daemon on the default socket", {"qv-oes"}, "/tmp/qv-oes.sock", true},
      {"no -s is not this socket", {"qv-oes", "-m", "1"}, mine, false},
      {"gone: no command line", {}, "/tmp/qv-oes.sock", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServesSocket(c.command_line, c.socket), c.serves);
  }
}

}  // namespace
}  // namespace qv::oes
