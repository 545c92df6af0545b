// Sets or clears an environment variable for as long as the guard lives,
// then puts back what was there.
#pragma once

#include <optional>
#include <string>

namespace tallyvane::testing {

class ScopedEnv {
 public:
  // `value` none clears the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace tallyvane::testing
