// Faults under the real server: killed at random moments of a save, a disk that fills during
// one. What is left on disk is checked each time.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "common/files.h"
#include "common/process.h"
#include "support/envelopes.h"
#include "support/http_client.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace qv::e2e {
namespace {

using namespace std::chrono_literals;
constexpr char kKey[] = "9081726354453627";
const std::string kServer = std::string(QV_BIN_DIR) + "/qv-signature-server";

// A 4 MiB tmpfs of its own, mounted for the life of the object (root only).
class SmallDisk {
 public:
  SmallDisk() : path_(folder_.File("disk")) {
    std::filesystem::create_directory(path_);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  testing::TempDir folder_;
  std::string path_;
  bool mounted_ = false;
};

std::string randomBytes(std::mt19937& random, size_t size) {
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

class CrashE2eTest : public ::testing::Test {
 protected:
  CrashE2eTest() : port_(testing::FreePort()) {
    app_.Write("log.xml", "<logging level=\"info\"><rotating-file path=\"server.log\"/></logging>");
    app_.Write("config.toml", "[server]\nip = \"127.0.0.1\"\nport = \"" + std::to_string(port_) +
                                  "\"\n[log]\nlog_config_file = \"log.xml\"\n");
  }
  ~CrashE2eTest() override { (void)common::KillProcess("qv-oes"); }

  void start() {
    server_ = std::make_unique<testing::Program>(kServer, std::vector<std::string>{},
                                                 app_.path().string(), app_.File("output.txt"));
    ASSERT_TRUE(server_->WaitForPort(port_, 20));
  }

  std::string post(const std::string& route,
                   const std::vector<std::pair<std::string, std::string>>& arguments) {
    return testing::OpenEnvelope(
               testing::PostForm(port_, route, testing::EncipheredForm(arguments, kKey)).body, kKey)
        .plain;
  }

  // The marker entry of the package on disk; fails the test when the package is not a whole,
  // readable archive (every entry is read, so a damaged one fails its checksum).
  std::string markerOnDisk(const std::string& package) {
    EXPECT_TRUE(std::filesystem::exists(package));
    try {
      for (const auto& entry : testing::ReadZip(package)) {
        if (entry.name == "marker.txt") return entry.content;
      }
      ADD_FAILURE() << "no marker.txt in the package";
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the package is broken: " << e.what();
    }
    return {};
  }

  testing::TempDir app_;
  uint16_t port_;
  std::unique_ptr<testing::Program> server_;
};

// The package is rewritten from stored random entries (all of them compressed again), so a save
// takes long enough to be hit in its middle. Whenever the server dies, the package on disk is the
// old one or the new one, whole.
TEST_F(CrashE2eTest, AKilledSaveLeavesTheOldOrTheNewPackage) {
  std::mt19937 random(std::random_device{}());
  std::vector<testing::ZipEntry> entries = testing::OfdSkeleton();
  entries.push_back({"marker.txt", "saved 0", true});
  for (int i = 0; i < 24; ++i)
    entries.push_back(
        {"Res/noise_" + std::to_string(i) + ".bin", randomBytes(random, 1 << 20), true});
  const std::string package = app_.File("large.ofd");
  testing::WriteZip(package, entries);

  // One save that runs to its end sets the window the kills are spread over.
  start();
  auto began = std::chrono::steady_clock::now();
  std::string session = post("/open", {{"f", package}});
  ASSERT_FALSE(session.empty());
  post("/write", {{"u", session}, {"f", "marker.txt"}, {"v", "saved 1"}});
  ASSERT_EQ(post("/save", {{"u", session}}), "0");
  const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  ASSERT_EQ(markerOnDisk(package), "saved 1");

  std::string on_disk = "saved 1";
  int interrupted = 0;
  constexpr int kKills = 8;
  for (int kill = 2; kill < 2 + kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    server_.reset();
    start();
    session = post("/open", {{"f", package}});
    ASSERT_FALSE(session.empty());
    const std::string next = "saved " + std::to_string(kill);
    post("/write", {{"u", session}, {"f", "marker.txt"}, {"v", next}});
    // A killed server answers nothing, and may be gone before the request is even sent.
    std::thread save([&] {
      try {
        testing::PostForm(port_, "/save", testing::EncipheredForm({{"u", session}}, kKey));
      } catch (const std::exception&) {
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % (window.count() + 1)));
    ::kill(server_->pid(), SIGKILL);
    save.join();
    EXPECT_NE(server_->WaitForExit(10), -1);
    const std::string found = markerOnDisk(package);
    EXPECT_TRUE(found == on_disk || found == next) << found;
    if (found == on_disk) ++interrupted;
    on_disk = found;
  }
  RecordProperty("interrupted_saves", interrupted);
  std::cout << interrupted << " of " << kKills
            << " saves killed before the package was replaced (window " << window.count()
            << " ms)\n";
}

// The package sits on a disk with room for less than a second copy of it: the save fails with its
// message, the package and the session's writes are kept, and a save after room was made writes
// them.
TEST_F(CrashE2eTest, ASaveOnAFullDiskFailsAndLosesNothing) {
  SmallDisk disk;
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  std::mt19937 random(7);
  const std::string package = disk.File("package.ofd");
  std::vector<testing::ZipEntry> entries = testing::OfdSkeleton();
  entries.push_back({"marker.txt", "before", true});
  entries.push_back({"Res/noise.bin", randomBytes(random, 1536 << 10), true});
  testing::WriteZip(package, entries);
  const std::string filler = disk.File("filler");
  common::WriteFile(filler, std::string(2 << 20, 'f'));

  start();
  const std::string session = post("/open", {{"f", package}});
  ASSERT_FALSE(session.empty());
  post("/write", {{"u", session}, {"f", "marker.txt"}, {"v", "after"}});
  EXPECT_EQ(post("/save", {{"u", session}}), "1");
  EXPECT_EQ(markerOnDisk(package), "before");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk.File("")), {}), 2)
      << "a temporary file was left";
  const std::string log = testing::ReadFileOrEmpty(app_.File("server.log"));
  EXPECT_NE(log.find("save ofd file error("), std::string::npos) << log;
  EXPECT_NE(log.find("no space left on device"), std::string::npos) << log;

  std::filesystem::remove(filler);
  EXPECT_EQ(post("/save", {{"u", session}}), "0");
  EXPECT_EQ(markerOnDisk(package), "after");
}

}  // namespace
}  // namespace qv::e2e
