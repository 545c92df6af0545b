// Points the system's temporary directory (TMPDIR) at a fresh folder of
// its own for as long as the guard lives, so a test can see every
// temporary folder the code under test leaves behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scoped_env.h"
#include "scratch_dir.h"

namespace tallyvane::testing {

class PrivateTmpdir {
 public:
  PrivateTmpdir();

  const std::filesystem::path& path() const { return dir_.path(); }
  // Every path now below the folder, relative to it, but for the parent
  // of the program's temporary folders itself, which is kept for reuse.
  std::vector<std::string> leftovers() const;

 private:
  ScratchDir dir_;
  ScopedEnv tmpdir_;
};

}  // namespace tallyvane::testing
