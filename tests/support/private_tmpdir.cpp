#include "private_tmpdir.h"

#include <stdlib.h>
#include <unistd.h>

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
  const std::string kept = "tallyvane-" + std::to_string(geteuid());
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    const std::string relative = std::filesystem::relative(entry.path(), dir_.path()).string();
    if (relative != kept) paths.push_back(relative);
  }
  return paths;
}

}  // namespace tallyvane::testing
