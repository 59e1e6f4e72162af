#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qv::common {

// Runs `/bin/sh -c <command_line>` and waits for it. Returns its standard output without
// surrounding white space; fails when it cannot start or ends with a non-zero status.
Result<std::string> RunInLinux(const std::string& command_line);

// The ids of the current user's processes whose program (the base name of the executable) is
// exactly `program`, never the calling process itself. An executable replaced on disk since it
// started still counts under its name. Fails with "no process named <program>" when none matches.
Result<std::vector<pid_t>> GetPid(std::string_view program);

// Sends SIGKILL to every process that GetPid finds; the first failing kill ends the loop and its
// error is returned, as is GetPid's error when nothing matched.
Status KillProcess(std::string_view program);

// The command line of process `pid`, one element per argument (the program first); empty when
// the process is gone or not readable.
std::vector<std::string> CommandLineOf(pid_t pid);

// Whether process `pid` exists (it may be a zombie).
bool IsProcessAlive(pid_t pid);

// Starts `program` with `arguments` (each one argument, no shell), standard input, output and
// error on the null device, the environment and working directory inherited.
Result<pid_t> SpawnProcess(const std::string& program, const std::vector<std::string>& arguments);

// Waits for the child `pid` to end. With a non-zero `limit`, a child still running at the limit is
// killed and the wait fails with "killed after running longer than <limit>". Fails with
// "exit status N" or "signal: N" when the child did not end with status 0.
Status WaitProcess(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(0));

}  // namespace qv::common
