#include "common/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

namespace qv::common {
namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for `condition`.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(10ms);
  return condition();
}

// A task that blocks does not delay the next one: each runs at once, on a thread of its own.
TEST(TaskPool, ABlockedTaskDelaysNoOther) {
  TaskPool pool;
  std::latch release(1);
  std::latch second_ran(1);
  pool.Post([&] { release.wait(); });
  pool.Post([&] { second_ran.count_down(); });
  EXPECT_TRUE(second_ran.try_wait() || eventually([&] { return second_ran.try_wait(); }));
  EXPECT_EQ(pool.Threads(), 2u);
  release.count_down();
}

// An idle thread takes the next task; idle threads end after their idle life.
TEST(TaskPool, IdleThreadsAreReusedAndEnd) {
  TaskPool pool(100ms);
  std::atomic<int> done = 0;
  pool.Post([&] { ++done; });
  ASSERT_TRUE(eventually([&] { return done == 1; }));
  std::this_thread::sleep_for(10ms);  // the thread is idle again
  pool.Post([&] { ++done; });
  ASSERT_TRUE(eventually([&] { return done == 2; }));
  EXPECT_EQ(pool.Threads(), 1u);
  EXPECT_TRUE(eventually([&] { return pool.Threads() == 0; }));
  pool.Post([&] { ++done; });  // a new thread when none is left
  EXPECT_TRUE(eventually([&] { return done == 3; }));
}

// The destructor waits for the tasks that run.
TEST(TaskPool, TheDestructorWaitsForRunningTasks) {
  std::atomic<bool> finished = false;
  {
    TaskPool pool;
    std::latch started(1);
    pool.Post([&] {
      started.count_down();
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    started.wait();
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace qv::common
