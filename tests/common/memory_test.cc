#include "common/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qv::common {
namespace {

using namespace std::chrono_literals;

// Waits up to ten seconds for `condition`.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 1000 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

TEST(MemoryReturner, GivesBackOnceLargeWorkHasPausedAndNothingIsUnderWay) {
  std::atomic<int> given_back = 0;
  MemoryReturner memory(50ms, [&] { ++given_back; });

  memory.WorkStarted();
  memory.WorkEnded(false);  // small work: nothing to give back
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(given_back, 0);

  memory.WorkStarted();
  memory.WorkEnded(true);
  EXPECT_TRUE(eventually([&] { return given_back == 1; }));

  // Work under way holds it back, however long ago the large work ended.
  memory.WorkStarted();
  memory.WorkEnded(true);
  memory.WorkStarted();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(given_back, 1);
  memory.WorkEnded(false);
  EXPECT_TRUE(eventually([&] { return given_back == 2; }));
}

}  // namespace
}  // namespace qv::common
