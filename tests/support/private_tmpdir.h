// Points the system's temporary directory (TMPDIR) at a fresh folder of
// its own for as long as the guard lives, so a test can see every
// temporary folder the code under test leaves behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace tallyvane::testing {

class PrivateTmpdir {
 public:
  PrivateTmpdir();
  ~PrivateTmpdir();
  PrivateTmpdir(const PrivateTmpdir&) = delete;
  PrivateTmpdir& operator=(const PrivateTmpdir&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  // The names of the entries now in the folder.
  std::vector<std::string> leftovers() const;

 private:
  ScratchDir dir_;
  std::optional<std::string> previous_;
};

}  // namespace tallyvane::testing
