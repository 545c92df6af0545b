// Where the entries of an archive go below the folder they are unpacked
// into. Nothing may land outside that folder, and an entry never replaces
// an earlier one.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tallyvane {

// Where an entry of this name goes below `root`; none when the name is
// empty, absolute, holds a NUL byte or has a ".." component under either
// separator, so that nothing can land outside `root`.
std::optional<std::string> entry_target(const std::string& root, const std::string& name);

// The names the entries of one unpack are written under: `target` when
// nothing is there yet, else the first free "stem (n).ext" beside it. The
// count for each name goes on from the last number given, so that an
// archive of many entries of one name costs no more than as many names.
// Nothing may be deleted from the folder during the unpack.
class FreeTargets {
 public:
  std::string take(const std::string& target);

 private:
  std::map<std::string, unsigned long> last_number_;
};

// Creates the folders above `target`; the error number on failure.
std::optional<int> create_parent_folders(const std::string& target);

}  // namespace tallyvane
