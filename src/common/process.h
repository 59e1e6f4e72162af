#pragma once

#include <sys/types.h>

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

}  // namespace qv::common
