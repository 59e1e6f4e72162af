/*
 * Builds a throwaway folder that runs the real signature service with a development seal provider.
 * The constructor links the built programs into the folder, creates a seal store with
 * qv-devoes-init, writes log.xml, oes.toml and config.toml from the options, then starts the
 * server and waits for its port. KillAndRestart restarts it abruptly on the same port and folder.
 * Stop terminates it once and caches the exit status. The destructor requires a clean exit of 0
 * and then kills any leftover qv-oes daemon.
 */
#include "dev_service.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <vector>

#include "common/process.h"

namespace qv::e2e {

namespace fs = std::filesystem;

DevService::DevService(const Options& options)
    : port_(testing::FreePort()),
      socket_(options.own_socket ? File("qv-oes.sock") : "/tmp/qv-oes.sock") {
  const std::string bin = QV_BIN_DIR;
  for (const char* program : {"qv-signature-server", "qv-oes", "qv-sign", "libqv-devoes.so"}) {
    // The programs run from this folder through these links, so the config files written here sit
    // beside them.
    fs::create_symlink(bin + "/" + program, File(program));
  }
  std::vector<std::string> init_arguments = {"-id", options.seal_id};
  if (options.trusted_store) {
    // A trusted store is issued from a root kept in the "root" folder and gets a time-stamp
    // authority (-tsa).
    init_arguments.insert(init_arguments.end(), {"-ca", File("root"), "-tsa"});
  }
  init_arguments.push_back(File("seals"));
  testing::Program init(bin + "/qv-devoes-init", init_arguments, folder_.path().string(),
                        File("init.txt"));
  EXPECT_EQ(init.WaitForExit(30), 0);
  folder_.Write("log.xml", "<logging level=\"info\"><rotating-file path=\"" + File("server.log") +
                               "\"/></logging>");
  // The tail of a provider entry, its display name, library and seal store, shared by "dev" and
  // "dev-child": [["dev", "Dev", lib, seals], ["dev-child", "Dev", lib, seals]].
  const std::string row =
      "\", \"Dev\", \"" + File("libqv-devoes.so") + "\", \"" + File("seals") + "\"]";
  const std::string stall_row =
      ", [\"stall\", \"Stalls\", \"" + bin + "/libqv_test_provider_stalls.so\"]";
  folder_.Write("oes.toml", "[log]\nlog_config_file = \"" + File("log.xml") +
                                "\"\n[oes]\nproviders = [[\"dev" + row + ", [\"dev-child" + row +
                                (options.stalling_child ? stall_row : "") + "]\n");
  // "dev" is served by the daemon and "dev-child" by a subprocess. The stall provider is added to
  // both lists only when asked for.
  folder_.Write("config.toml",
                "[server]\nip = \"127.0.0.1\"\nport = \"" + std::to_string(port_) + "\"\n" +
                    options.server_lines + "\n[log]\nlog_config_file = \"log.xml\"\n" +
                    (options.key.empty() ? "" : "[AES]\nkey = \"" + options.key + "\"\n") +
                    (options.own_socket ? "[oes]\nsocket = \"" + socket_ + "\"\n" : "") +
                    "[oes.daemon]\nproviders = [[\"dev\", \"Dev\"]]\n"
                    "[oes.subprocess]\nproviders = [[\"dev-child\", \"Dev child\"]" +
                    (options.stalling_child ? ", [\"stall\", \"Stalls\"]" : "") + "]\n" +
                    (options.trusted_store ? "[verify]\nsigner_anchors = \"root\"\n"
                                             "seal_maker_anchors = \"root\"\n"
                                             "timestamp_anchors = \"root\"\n"
                                           : ""));
  server_ =
      std::make_unique<testing::Program>(File("qv-signature-server"), std::vector<std::string>{},
                                         folder_.path().string(), File("server.txt"));
  EXPECT_TRUE(server_->WaitForPort(port_, 20));
}

// SIGKILL gives the server no chance to clean up; the new one reuses the same port, folder and
// output file.
void DevService::KillAndRestart() {
  ::kill(server_->pid(), SIGKILL);
  server_->WaitForExit(10);
  server_ =
      std::make_unique<testing::Program>(File("qv-signature-server"), std::vector<std::string>{},
                                         folder_.path().string(), File("server.txt"));
  EXPECT_TRUE(server_->WaitForPort(port_, 20));
}

int DevService::Stop() {
  // The first call terminates the server and keeps its status; later calls, the destructor's among
  // them, only return it.
  if (!exit_status_) exit_status_ = server_->Terminate(10);
  return *exit_status_;
}

DevService::~DevService() {
  // Dumps the server's output if it did not exit with status 0.
  EXPECT_EQ(Stop(), 0) << testing::ReadFileOrEmpty(File("server.txt"));
  server_.reset();
  (void)common::KillProcess("qv-oes");  // a daemon a test started by hand
}

}  // namespace qv::e2e
