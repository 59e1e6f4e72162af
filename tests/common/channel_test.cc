/*
 * Exercises Channel<T> from common/channel.h. With no capacity, Put blocks until a Take receives
 * the value; with capacity n, Put blocks only while n values wait, and values leave in put order.
 * TakeFor gives up with nullopt after its timeout, and Close wakes blocked callers, after which
 * Take yields nullopt and Put returns false. The 20 ms sleeps give the other thread time to block
 * before its state is checked.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qv::common {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ARendezvousPutWaitsForItsTaker) {
  Channel<int> channel;
  std::atomic<bool> put = false;
  std::jthread putter([&] {
    EXPECT_TRUE(channel.Put(7));
    put = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(put);  // nobody has taken it yet
  EXPECT_EQ(channel.Take(), 7);
  putter.join();
  EXPECT_TRUE(put);
}

TEST(Channel, ABufferedPutWaitsOnlyForRoomAndKeepsTheOrder) {
  Channel<int> channel(2);
  EXPECT_TRUE(channel.Put(1));
  EXPECT_TRUE(channel.Put(2));
  std::atomic<bool> third = false;
  std::jthread putter([&] {
    EXPECT_TRUE(channel.Put(3));
    third = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(third);  // the channel is full
  EXPECT_EQ(channel.Take(), 1);
  putter.join();
  EXPECT_EQ(channel.Take(), 2);
  // TakeFor returns at once when a value is waiting; on an empty channel it returns nullopt once 5
  // ms pass.
  EXPECT_EQ(channel.TakeFor(1s), 3);
  EXPECT_EQ(channel.TakeFor(5ms), std::nullopt);
}

// Closing wakes both sides; what was in the channel is dropped and later puts fail.
TEST(Channel, ClosingWakesEveryoneAndDropsWhatIsLeft) {
  // Capacity 0 is the rendezvous case and 1 the buffered one; in both, three puts with no taker
  // must leave a put blocked until Close.
  for (size_t capacity : {0u, 1u}) {
    SCOPED_TRACE(capacity);
    Channel<int> channel(capacity);
    std::jthread putters([&] {
      bool any_failed = false;
      // Put is called before any_failed is read, so every one of the three puts is attempted even
      // after one has failed.
      for (int i = 0; i < 3; ++i) any_failed = !channel.Put(i) || any_failed;
      EXPECT_TRUE(any_failed);
    });
    std::jthread taker_after_close([&] {
      std::this_thread::sleep_for(20ms);
      channel.Close();
    });
    // The putters can only finish because Close released them, so the closer is joined first.
    taker_after_close.join();
    putters.join();
    EXPECT_TRUE(channel.Closed());
    EXPECT_EQ(channel.Take(), std::nullopt);
    EXPECT_FALSE(channel.Put(9));
  }
}

}  // namespace
}  // namespace qv::common
