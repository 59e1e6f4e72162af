#include "dev_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "common/process.h"

namespace qv::e2e {

namespace fs = std::filesystem;

DevService::DevService(const std::string& server_lines, const std::string& key) : port_(testing::FreePort()) {
  const std::string bin = QV_BIN_DIR;
  for (const char* program : {"qv-signature-server", "qv-oes", "qv-sign", "libqv-devoes.so"}) {
    fs::create_symlink(bin + "/" + program, File(program));
  }
  testing::Program init(bin + "/qv-devoes-init", {"-id", "demo", File("seals")}, folder_.path().string(),
                        File("init.txt"));
  EXPECT_EQ(init.WaitForExit(30), 0);
  folder_.Write("log.xml", "<logging level=\"info\"><rotating-file path=\"" + File("server.log") + "\"/></logging>");
  const std::string row = "\", \"Dev\", \"" + File("libqv-devoes.so") + "\", \"" + File("seals") + "\"]";
  folder_.Write("oes.toml", "[log]\nlog_config_file = \"" + File("log.xml") + "\"\n[oes]\nproviders = [[\"dev" + row +
                                ", [\"dev-child" + row + "]\n");
  folder_.Write("config.toml", "[server]\nip = \"127.0.0.1\"\nport = \"" + std::to_string(port_) + "\"\n" +
                                   server_lines + "\n[log]\nlog_config_file = \"log.xml\"\n" +
                                   (key.empty() ? "" : "[AES]\nkey = \"" + key + "\"\n") +
                                   "[oes.daemon]\nproviders = [[\"dev\", \"Dev\"]]\n"
                                   "[oes.subprocess]\nproviders = [[\"dev-child\", \"Dev child\"]]\n");
  server_ = std::make_unique<testing::Program>(File("qv-signature-server"), std::vector<std::string>{},
                                               folder_.path().string(), File("server.txt"));
  EXPECT_TRUE(server_->WaitForPort(port_, 20));
}

DevService::~DevService() {
  server_.reset();
  (void)common::KillProcess("qv-oes");
}

}  // namespace qv::e2e
