/*
 * Diverts spdlog's default logger into memory for a test's lifetime. The constructor installs a
 * logger named "capture" over a shared Sink, and the destructor puts back the logger it found. The
 * sink appends each line under its own mutex, so Lines, Count and Clear can run while other
 * threads log.
 */
#include "support/log_capture.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>

namespace qv::testing {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  void sink_it_(const spdlog::details::log_msg& message) override {
    std::lock_guard lock(lines_mutex);
    // Only the level name and the raw payload are kept, without the logger's pattern.
    lines.push_back("[" + std::string(spdlog::level::to_string_view(message.level).data()) + "] " +
                    std::string(message.payload.data(), message.payload.size()));
  }
  void flush_() override {}
  mutable std::mutex lines_mutex;
  std::vector<std::string> lines;
};

// The former logger is taken before the replacement, so the destructor can restore it.
LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
  auto logger = std::make_shared<spdlog::logger>("capture", sink_);
  logger->set_level(spdlog::level::debug);
  spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() { spdlog::set_default_logger(previous_); }

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard lock(sink_->lines_mutex);
  return sink_->lines;
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

size_t LogCapture::Count(const std::string& text) const {
  // Matching works on a copy, so the lock is not held while searching.
  const auto lines = Lines();
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(),
                    [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

void LogCapture::Clear() {
  std::lock_guard lock(sink_->lines_mutex);
  sink_->lines.clear();
}

}  // namespace qv::testing
