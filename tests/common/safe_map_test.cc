/*
 * Tests SafeMap from common/safe_map.h: Set returns true even when it replaces a value, Get
 * returns an optional, Check tests presence, and copies share one underlying map. Four threads
 * writing and deleting their own keys while reading others must leave exactly the expected count.
 */
#include "common/safe_map.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qv::common {
namespace {

TEST(SafeMap, GetSetCheckDeleteClear) {
  SafeMap<std::string, std::string> map;
  EXPECT_FALSE(map.Get("a").has_value());
  EXPECT_FALSE(map.Check("a"));
  EXPECT_TRUE(map.Set("a", "1"));
  EXPECT_TRUE(map.Set("a", "2"));
  EXPECT_EQ(map.Get("a").value(), "2");
  EXPECT_TRUE(map.Check("a"));
  map.Delete("a");
  EXPECT_FALSE(map.Check("a"));
  map.Set("b", "x");
  map.Clear();
  EXPECT_EQ(map.Size(), 0u);
}

TEST(SafeMap, CopiesShareOneMap) {
  SafeMap<int, int> map;
  SafeMap<int, int> copy = map;
  copy.Set(1, 1);
  EXPECT_TRUE(map.Check(1));
}

TEST(SafeMap, ConcurrentWritersAndReaders) {
  SafeMap<int, int> map;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&map, t] {
      for (int i = 0; i < 1000; ++i) {
        map.Set(t * 1000 + i, i);
        map.Get(i);
        if (i % 3 == 0) map.Delete(t * 1000 + i);
      }
    });
  }
  // Clearing the vector destroys every jthread, which joins it, before the size is read.
  threads.clear();
  // Each thread keeps its keys for i in 0..999 not divisible by 3: 1000 minus 334 deleted is 666,
  // times 4 threads.
  EXPECT_EQ(map.Size(), 4u * 666);
}

}  // namespace
}  // namespace qv::common
