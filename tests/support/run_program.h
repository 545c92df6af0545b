// Runs another program of the build, as a user would, and collects what it
// wrote. Used by tests that must observe a whole process: its exit status,
// which library it loads, what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tallyvane::testing {

struct ProgramOutput {
  int exit_code = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program's path) in `folder` with this
// process's environment, minus LD_LIBRARY_PATH and NO_COLOR, plus `env`
// ("NAME=value" entries).
ProgramOutput run_program(const std::vector<std::string>& argv, const std::filesystem::path& folder,
                          const std::vector<std::string>& env = {});

}  // namespace tallyvane::testing
