// Captures what the sign-in modules (or other targets, the default logger
// among them) log, at every level, while it lives.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace tallyvane::testing {

class CapturedLog {
 public:
  // Replaces the loggers of the given targets with capturing ones; the
  // empty target is the default logger.
  explicit CapturedLog(std::vector<std::string> targets = {"tallyvane_lib::auth", "tallyvane_lib::auth_commands"});
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;

  // One line per event: "<level> <target> <message>".
  std::string text() const;
  std::vector<std::string> lines() const;

 private:
  std::vector<std::string> targets_;
  std::shared_ptr<std::ostringstream> stream_;
  std::shared_ptr<spdlog::logger> default_;  // the default logger replaced, if any
};

}  // namespace tallyvane::testing
