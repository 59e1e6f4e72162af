#pragma once

#include <string>

#include "common/error.h"

namespace qv::common {

// Configures the process-wide logger (spdlog's default logger) from an XML file of this form:
//
//   <logging level="info" pattern="%Y-%m-%d %H:%M:%S.%e [%l] %v">
//     <console/>
//     <rotating-file path="logs/server.log" max-size="10485760" max-files="5"/>
//   </logging>
//
// `level` is one of debug, info, warning, error (default info); `pattern` is an spdlog line
// pattern (optional); at least one output is required: <console/> writes to standard error,
// <rotating-file> to a file that rolls over at max-size bytes keeping max-files old files. Relative
// paths are taken against the working directory. Fails with a text naming the file and the fault.
Status ConfigureLogger(const std::string& config_path);

// As ConfigureLogger, but on failure prints the reason on standard error and exits with status 1.
void ConfigureLoggerOrExit(const std::string& config_path);

// Flushes the process-wide logger and makes every later flush happen at once; run on the way out.
void FlushLogger();

// Runs FlushLogger when its scope ends, however a program's main ends.
struct FlushLoggerOnExit {
  FlushLoggerOnExit() = default;
  FlushLoggerOnExit(const FlushLoggerOnExit&) = delete;
  FlushLoggerOnExit& operator=(const FlushLoggerOnExit&) = delete;
  ~FlushLoggerOnExit() { FlushLogger(); }
};

}  // namespace qv::common
