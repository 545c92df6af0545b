#include "private_tmpdir.h"

#include <unistd.h>

namespace tallyvane::testing {

PrivateTmpdir::PrivateTmpdir() : tmpdir_("TMPDIR", dir_.path().string()) {}

std::vector<std::string> PrivateTmpdir::leftovers() const {
  const std::string kept = "tallyvane-" + std::to_string(geteuid());
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    // Lexically: a link must keep its own name, not its target's.
    const std::string relative = entry.path().lexically_relative(dir_.path()).string();
    if (relative != kept) paths.push_back(relative);
  }
  return paths;
}

}  // namespace tallyvane::testing
