#include "server/oes/folder_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/files.h"
#include "support/temp_dir.h"

namespace qv::oes {
namespace {

using namespace std::chrono_literals;

// A waiter wakes on the file the daemon moves into place, not at the end of its wait; a file
// written and closed there counts too, and so does WakeAll.
TEST(FolderWatch, WakesWaitersOnFilesMovedOrWrittenThere) {
  testing::TempDir folder;
  FolderWatch watch;
  ASSERT_TRUE(watch.Start(folder.path().string()).has_value());
  ASSERT_TRUE(watch.Start(folder.path().string()).has_value());  // once is enough

  auto wakes = [&](auto event) {
    const uint64_t seen = watch.Events();
    std::jthread cause(event);
    const auto started = std::chrono::steady_clock::now();
    watch.WaitAfter(seen, 60s);
    return watch.Events() > seen && std::chrono::steady_clock::now() - started < 50s;
  };
  EXPECT_TRUE(wakes([&] {
    folder.Write("result.tmp", "answer");
    std::filesystem::rename(folder.File("result.tmp"), folder.File("result.json"));
  }));
  EXPECT_TRUE(wakes([&] { folder.Write("written.json", "answer"); }));
  EXPECT_TRUE(wakes([&] { watch.WakeAll(); }));

  // With nothing happening the wait ends at its timeout.
  const uint64_t seen = watch.Events();
  watch.WaitAfter(seen, 10ms);
  EXPECT_EQ(watch.Events(), seen);
}

TEST(FolderWatch, AFolderThatIsNotThereIsNotWatched) {
  FolderWatch watch;
  auto started = watch.Start("/nonexistent/qv-folder");
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().text.find("inotify watch /nonexistent/qv-folder"), std::string::npos);
  const uint64_t seen = watch.Events();
  watch.WaitAfter(seen, 10ms);  // a plain timed wait
  EXPECT_EQ(watch.Events(), seen);
}

}  // namespace
}  // namespace qv::oes
