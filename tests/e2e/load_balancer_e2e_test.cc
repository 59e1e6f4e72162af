// Three services behind HAProxy with the shipped deploy/haproxy.cfg (its addresses replaced by
// this test's ports): many sessions, each keeping its cookies as qv-sign does, open, read, write,
// sign through the daemon, download and close. A request that reached another instance than the
// one holding its document would find no document there and fail.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "cli/api_client.h"
#include "common/files.h"
#include "dev_service.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
const char* const kHaproxy = "/usr/sbin/haproxy";
constexpr char kKey[] = "9081726354453627";

// The shipped configuration with its front address and its three instances' addresses replaced.
std::string haproxyConfig(uint16_t front, const std::vector<uint16_t>& instances) {
  // value() throws when the shipped configuration cannot be read, ending the test.
  std::string text = common::ReadAll(QV_SOURCE_DIR "/deploy/haproxy.cfg").value();
  text = std::regex_replace(text, std::regex("127\\.0\\.0\\.1:8099"),
                            "127.0.0.1:" + std::to_string(front));
  for (size_t i = 0; i < instances.size(); ++i) {
    text = std::regex_replace(text, std::regex("127\\.0\\.0\\.1:810" + std::to_string(i + 1)),
                              "127.0.0.1:" + std::to_string(instances[i]));
  }
  return text;
}

// One client's whole session; answers what went wrong, empty when nothing did.
std::string runSession(const std::string& front, const std::string& document,
                       const std::string& out) {
  // One client per session, so each session keeps its own cookies, and those cookies are what keep
  // its requests on one instance.
  const cli::ApiClient api(front, kKey);
  auto session = api.Call("/open", {{"f", document}});
  if (!session) return "open: " + session.error().text;
  const std::string u = *session;
  auto ofd = api.Call("/read", {{"u", u}, {"f", "OFD.xml"}});
  // Only the instance that opened the document can answer its OFD.xml, which names DocBody.
  if (!ofd || ofd->find("DocBody") == std::string::npos)
    return "read: " + (ofd ? *ofd : ofd.error().text);
  // /write answers the bare envelope whether it wrote or not; the download shows it.
  (void)api.Call("/write", {{"u", u}, {"f", "Doc_0/Extra.xml"}, {"v", "<extra/>"}});
  // Seals page 1 with "demo" at (20, 30) through the daemon's "dev" provider; every instance's
  // store holds that seal.
  auto task = api.Call("/signSeal", {{"u", u},
                                     {"d", "0"},
                                     {"p", "1"},
                                     {"i", "demo"},
                                     {"x", "20"},
                                     {"y", "30"},
                                     {"b", "false"},
                                     {"sp", "dev"}});
  if (!task) return "signSeal: " + task.error().text;
  // /signProgress answers "100" when done and text starting with "-" on failure; after 601 polls
  // 50 ms apart, about 30 s, the session fails.
  for (int i = 0;; ++i) {
    auto progress = api.Call("/signProgress", {{"u", u}, {"t", *task}});
    if (!progress) return "signProgress: " + progress.error().text;
    if (*progress == "100") break;
    if (progress->starts_with("-") || i > 600) return "progress " + *progress;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto package = api.Call("/download", {{"u", u}});
  if (!package) return "download: " + package.error().text;
  // The entry's name shows up only if the earlier /write reached the instance that produced this
  // download.
  if (package->find("Doc_0/Extra.xml") == std::string::npos) return "the download lacks the write";
  if (auto written = common::WriteFile(out, *package); !written) return written.error().text;
  (void)api.Call("/close", {{"u", u}});
  // The empty answer marks a session in which nothing went wrong.
  return "";
}

// The search resumes one character past each find, so overlapping occurrences count too.
size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(LoadBalancerE2eTest, SessionsStickToTheirInstanceAndSpreadOverAll) {
  // Without HAProxy the test fails when CI is set and is skipped everywhere else.
  if (!fs::exists(kHaproxy)) {
    if (std::getenv("CI") != nullptr) FAIL() << kHaproxy << " is missing";
    GTEST_SKIP() << "no HAProxy at " << kHaproxy << " (scripts/install-deps installs it)";
  }
  std::vector<std::unique_ptr<DevService>> instances;
  std::vector<uint16_t> ports;
  for (int i = 0; i < 3; ++i) {
    // Each instance has its own daemon socket, so the three daemons stay apart.
    instances.push_back(std::make_unique<DevService>(DevService::Options::OwnSocket("demo")));
    ports.push_back(instances.back()->port());
  }
  testing::TempDir front_dir;
  const uint16_t front_port = testing::FreePort();
  front_dir.Write("haproxy.cfg", haproxyConfig(front_port, ports));
  // -db keeps HAProxy in the foreground, a child the Program object can end.
  testing::Program haproxy(kHaproxy, {"-db", "-f", front_dir.File("haproxy.cfg")},
                           front_dir.path().string(), front_dir.File("haproxy.txt"));
  ASSERT_TRUE(haproxy.WaitForPort(front_port, 20))
      << testing::ReadFileOrEmpty(front_dir.File("haproxy.txt"));
  const std::string front = "http://127.0.0.1:" + std::to_string(front_port);
  const std::string document = testing::CopyFixture("one-page.ofd", front_dir.path());

  // 4 threads of 3 sessions each, 12 sessions, all opening the same document and each saving its
  // own signed copy.
  constexpr int kThreads = 4;
  constexpr int kSessionsEach = 3;
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&, t] {
      for (int s = 0; s < kSessionsEach; ++s) {
        const std::string out =
            front_dir.File("signed-" + std::to_string(t) + "-" + std::to_string(s) + ".ofd");
        if (std::string failed = runSession(front, document, out); !failed.empty()) {
          // The threads share failures, so each push holds the mutex.
          std::lock_guard lock(mutex);
          failures.push_back(failed);
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  // gtest evaluates the streamed message only when the check fails, that is, only when failures
  // holds at least one entry.
  EXPECT_TRUE(failures.empty()) << failures.front();

  // Every instance opened documents, and served exactly the requests of its own sessions.
  size_t opened = 0;
  for (auto& instance : instances) {
    const std::string log = testing::ReadFileOrEmpty(instance->File("server.log"));
    // Each session opens, downloads and closes once, so equal counts on an instance mean every
    // download and close reached the instance holding its session's document.
    const size_t opens = count(log, "req: \"/open\"");
    EXPECT_GT(opens, 0u) << "an instance got no session";
    EXPECT_EQ(count(log, "req: \"/download\""), opens);
    EXPECT_EQ(count(log, "req: \"/close\""), opens);
    opened += opens;
  }
  // The three logs' opens must add up to all 12 sessions, none counted twice or lost.
  EXPECT_EQ(opened, static_cast<size_t>(kThreads * kSessionsEach));

  // Only the sessions' signed copies are verified; the fixture copy and HAProxy's files share the
  // folder.
  for (const auto& entry : fs::directory_iterator(front_dir.path())) {
    if (!entry.path().filename().string().starts_with("signed-")) continue;
    SCOPED_TRACE(entry.path().string());
    testing::Program verify(instances[0]->File("qv-sign"),
                            {"verify", entry.path().string(), "--intact-is-enough"},
                            front_dir.path().string(), front_dir.File("verify.txt"));
    EXPECT_EQ(verify.WaitForExit(60), 0) << testing::ReadFileOrEmpty(front_dir.File("verify.txt"));
  }
}

}  // namespace
}  // namespace qv::e2e
