/*
 * Builds spdlog's default logger from an XML description. The file is read with pugixml, and the
 * level attribute becomes an spdlog level. Each child element of <logging> adds one sink, and
 * sizeAttribute reads the size limits of a rotating file. Every fault returns before the new
 * logger is installed, so a failed call leaves the previous default logger in place. FlushLogger
 * is for shutdown; after it runs, every message is flushed.
 */
#include "common/logging.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <pugixml.hpp>
#include <vector>

namespace qv::common {

namespace {

// 10 MiB (10485760 bytes) and five old files, used when a <rotating-file> leaves out max-size or
// max-files.
constexpr size_t kDefaultMaxSize = 10 * 1024 * 1024;
constexpr size_t kDefaultMaxFiles = 5;

std::unexpected<Error> configError(const std::string& path, const std::string& reason) {
  return Fail("logging configuration " + path + ": " + reason);
}

// A missing attribute yields `fallback`. A present one must be all decimal digits and above zero,
// so "0", "10MB" and "" fail.
Result<size_t> sizeAttribute(const pugi::xml_node& node, const char* name, size_t fallback) {
  const pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) return fallback;
  const std::string_view text = attribute.value();
  size_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) {
    return Fail(std::string("attribute ") + name + " of <" + node.name() +
                "> is not a positive number: \"" + std::string(text) + "\"");
  }
  return value;
}

Result<spdlog::level::level_enum> levelOf(std::string_view text) {
  // A missing level attribute reads as empty text and so means info.
  if (text.empty() || text == "info") return spdlog::level::info;
  if (text == "debug") return spdlog::level::debug;
  if (text == "warning") return spdlog::level::warn;
  if (text == "error") return spdlog::level::err;
  return Fail("unknown level \"" + std::string(text) + "\" (debug, info, warning or error)");
}

}  // namespace

Status ConfigureLogger(const std::string& config_path) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(config_path.c_str());
  if (parsed.status == pugi::status_file_not_found)
    return configError(config_path, "file not found");
  if (parsed.status == pugi::status_io_error) return configError(config_path, "cannot be read");
  if (!parsed) {
    return configError(config_path, std::string("not valid XML: ") + parsed.description() +
                                        " at offset " + std::to_string(parsed.offset));
  }
  const pugi::xml_node root = document.child("logging");
  if (!root) return configError(config_path, "the root element must be <logging>");

  auto level = levelOf(root.attribute("level").value());
  if (!level) return configError(config_path, level.error().text);

  std::vector<spdlog::sink_ptr> sinks;
  for (const pugi::xml_node& output : root.children()) {
    // Comments and text between the outputs are skipped; only elements name outputs.
    if (output.type() != pugi::node_element) continue;
    const std::string_view name = output.name();
    if (name == "console") {
      sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    } else if (name == "rotating-file") {
      const std::string path = output.attribute("path").value();
      if (path.empty()) return configError(config_path, "<rotating-file> needs a path");
      auto max_size = sizeAttribute(output, "max-size", kDefaultMaxSize);
      // Both sizes are read before either is checked, so when both are bad the error reported is
      // the one for max-size.
      auto max_files = sizeAttribute(output, "max-files", kDefaultMaxFiles);
      if (!max_size) return configError(config_path, max_size.error().text);
      if (!max_files) return configError(config_path, max_files.error().text);
      try {  // spdlog reports a file it cannot create by throwing
        sinks.push_back(
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, *max_size, *max_files));
      } catch (const spdlog::spdlog_ex& error) {
        return configError(config_path, error.what());
      }
    } else {
      return configError(config_path, "unknown output <" + std::string(name) + ">");
    }
  }
  if (sinks.empty())
    return configError(config_path, "no output: add <console/> or <rotating-file>");

  auto logger = std::make_shared<spdlog::logger>("qv", sinks.begin(), sinks.end());
  logger->set_level(*level);
  // An empty or missing pattern keeps spdlog's own line format.
  if (const char* pattern = root.attribute("pattern").value(); *pattern != '\0') {
    logger->set_pattern(pattern);
  }
  // Messages at info and above are flushed as they are logged; debug messages wait for a later
  // flush.
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(std::move(logger));
  return {};
}

void ConfigureLoggerOrExit(const std::string& config_path) {
  if (auto configured = ConfigureLogger(config_path); !configured) {
    std::cerr << configured.error().text << '\n';
    std::exit(1);
  }
}

void FlushLogger() {
  if (auto logger = spdlog::default_logger()) {
    logger->flush();
    // Lowering the flush level to trace makes every later message flush as soon as it is logged.
    logger->flush_on(spdlog::level::trace);
  }
}

}  // namespace qv::common
