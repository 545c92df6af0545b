// Captures what the sign-in modules log, at every level, while it lives.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tallyvane::testing {

class CapturedLog {
 public:
  // Replaces the loggers of the given targets with capturing ones.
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
};

}  // namespace tallyvane::testing
