/*
 * Tests ConfigureLogger from common/logging.h, which reads an XML file whose <logging> root gives
 * a level, a pattern and child output elements, and sets spdlog's default logger from them.
 * FlushLogger makes file output readable at once. The fixture saves the default logger before each
 * test and restores it in TearDown, so one test's configuration does not reach the others.
 */
#include "common/logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace qv::common {
namespace {

class LoggingTest : public ::testing::Test {
 protected:
  void TearDown() override { spdlog::set_default_logger(previous_); }
  testing::TempDir dir_;
  // Captured when the fixture is built, before the test body replaces the default logger.
  std::shared_ptr<spdlog::logger> previous_ = spdlog::default_logger();
};

TEST_F(LoggingTest, WritesToARotatingFileWithLevelAndPattern) {
  const std::string log = dir_.File("logs/server.log");
  const std::string config =
      dir_.Write("log.xml", "<logging level=\"warning\" pattern=\"%l|%v\"><rotating-file path=\"" +
                                log + "\" max-size=\"100000\" max-files=\"2\"/></logging>");
  ASSERT_TRUE(ConfigureLogger(config).has_value());
  spdlog::info("hidden");
  spdlog::warn("shown");
  spdlog::error("also shown");
  // Without the flush, buffered lines may not have reached the file yet.
  FlushLogger();
  std::ifstream in(log);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "warning|shown\nerror|also shown\n");
}

TEST_F(LoggingTest, RefusesBadConfigurationsClearly) {
  const struct {
    std::string name, content, reason;
  } kCases[] = {
      {"notxml.xml", "<logging", "not valid XML"},
      {"root.xml", "<log/>", "the root element must be <logging>"},
      {"level.xml", "<logging level=\"loud\"><console/></logging>", "unknown level \"loud\""},
      {"empty.xml", "<logging/>", "no output"},
      {"output.xml", "<logging><syslog/></logging>", "unknown output <syslog>"},
      {"size.xml", "<logging><rotating-file path=\"x.log\" max-size=\"big\"/></logging>",
       "max-size"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto configured = ConfigureLogger(dir_.Write(c.name, c.content));
    ASSERT_FALSE(configured.has_value());
    // Only a fragment of each reason is matched, so the wording around it may change freely.
    EXPECT_NE(configured.error().text.find(c.reason), std::string::npos) << configured.error().text;
  }
  auto missing = ConfigureLogger(dir_.File("missing.xml"));
  ASSERT_FALSE(missing.has_value());
  // A missing file gets an exact text naming the path.
  EXPECT_EQ(missing.error().text,
            "logging configuration " + dir_.File("missing.xml") + ": file not found");
}

}  // namespace
}  // namespace qv::common
