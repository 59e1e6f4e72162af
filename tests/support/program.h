#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qv::testing {

// A real program started for a test, with its standard output and error going to a file. Killed
// and reaped when destroyed.
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& arguments,
          const std::string& working_directory, const std::string& output_file);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // Waits up to `seconds` for the program to end; answers its exit status, or -1 when it is
  // still running.
  int WaitForExit(int seconds);
  // Sends SIGTERM and waits up to `seconds` for the program to end, as WaitForExit.
  int Terminate(int seconds);
  // Waits up to `seconds` until 127.0.0.1:port accepts connections while the program runs.
  bool WaitForPort(uint16_t port, int seconds);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A port that was free a moment ago.
uint16_t FreePort();

// The whole content of a file, empty when it cannot be read.
std::string ReadFileOrEmpty(const std::string& path);

}  // namespace qv::testing
