#include "private_tmpdir.h"

#include <stdlib.h>

namespace tallyvane::testing {

PrivateTmpdir::PrivateTmpdir() {
  if (const char* value = getenv("TMPDIR")) previous_ = value;
  setenv("TMPDIR", dir_.path().c_str(), 1);
}

PrivateTmpdir::~PrivateTmpdir() {
  if (previous_) {
    setenv("TMPDIR", previous_->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

std::vector<std::string> PrivateTmpdir::leftovers() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace tallyvane::testing
