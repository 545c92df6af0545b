// Where the entries of an archive go below the folder they are unpacked
// into. Nothing may land outside that folder, and an entry never replaces
// an earlier one.
#pragma once

#include <optional>
#include <string>

namespace tallyvane {

// Where an entry of this name goes below `root`; none when the name is
// empty, absolute, holds a NUL byte or has a ".." component under either
// separator, so that nothing can land outside `root`.
std::optional<std::string> entry_target(const std::string& root, const std::string& name);

// `target` when nothing is there yet, else the first free "stem (n).ext"
// beside it.
std::string free_target(const std::string& target);

// Creates the folders above `target`; the error number on failure.
std::optional<int> create_parent_folders(const std::string& target);

}  // namespace tallyvane
