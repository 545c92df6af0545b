/*
 * Saves the variable's current value, if any, then sets or clears it; the destructor sets the
 * saved value back, or unsets the variable if it had none.
 */
#include "scoped_env.h"

#include <stdlib.h>

namespace tallyvane::testing {

namespace {

void set_or_clear(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  if (const char* old = getenv(name_.c_str())) previous_ = old;
  set_or_clear(name_, value);
}

ScopedEnv::~ScopedEnv() { set_or_clear(name_, previous_); }

}  // namespace tallyvane::testing
