/*
 * Routes the log events of chosen spdlog targets into one in-memory stream while the object lives.
 * The constructor gives each target a trace-level logger writing through a single shared ostream
 * sink. The destructor restores the replaced default logger and drops the others from the
 * registry.
 */
#include "captured_log.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace tallyvane::testing {

CapturedLog::CapturedLog(std::vector<std::string> targets)
    : targets_(std::move(targets)), stream_(std::make_shared<std::ostringstream>()) {
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream_);
  sink->set_pattern("%l %n %v");
  for (const auto& target : targets_) {
    auto logger = std::make_shared<spdlog::logger>(target, sink);
    logger->set_level(spdlog::level::trace);
    // The default logger is swapped rather than registered, and the old one is kept so the
    // destructor can put it back.
    if (target.empty()) {
      default_ = spdlog::default_logger();
      spdlog::set_default_logger(logger);
      continue;
    }
    // Dropping first lets register_logger succeed when a logger of that name already exists.
    spdlog::drop(target);
    spdlog::register_logger(logger);
  }
}

CapturedLog::~CapturedLog() {
  if (default_) spdlog::set_default_logger(default_);
  for (const auto& target : targets_) {
    if (!target.empty()) spdlog::drop(target);
  }
}

std::string CapturedLog::text() const { return stream_->str(); }

std::vector<std::string> CapturedLog::lines() const {
  std::vector<std::string> lines;
  std::istringstream in(stream_->str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tallyvane::testing
