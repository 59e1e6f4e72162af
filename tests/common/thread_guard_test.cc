#include "common/thread_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/error.h"
#include "support/log_capture.h"

namespace qv::common {
namespace {

TEST(RunGuarded, StopsAndLogsWhatABodyRaises) {
  testing::LogCapture log;
  EXPECT_TRUE(RunGuarded("quiet", [] {}));
  // On a thread of its own, as the guard is used: the process goes on.
  bool raised_fault = true, raised_other = true;
  std::thread([&] {
    raised_fault =
        RunGuarded("digest worker", [] { Check(false, "a position the data does not have"); });
    raised_other = RunGuarded("sweep", [] { throw 7; });
  }).join();
  EXPECT_FALSE(raised_fault);
  EXPECT_FALSE(raised_other);
  EXPECT_TRUE(log.Contains("[error] digest worker error(a position the data does not have)"));
  EXPECT_TRUE(log.Contains("[error] sweep error(unknown failure)"));
  EXPECT_FALSE(log.Contains("quiet"));
}

}  // namespace
}  // namespace qv::common
