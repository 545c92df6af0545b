// The user's own folders, found as the XDG base-directory rules say.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "result.h"

namespace tallyvane {

// The user's home: $HOME, else the user database's entry; none when
// neither names one.
std::optional<std::filesystem::path> home_directory();

// The folder the environment variable `variable` names when it holds an
// absolute path, else `under_home` below the home directory; none when no
// home directory is known. ("XDG_DATA_HOME", ".local/share") is the data
// folder, ("XDG_CACHE_HOME", ".cache") the cache folder.
std::optional<std::filesystem::path> user_dir(const char* variable, std::string_view under_home);

// The program's own folder in the user's data folder
// ("$XDG_DATA_HOME/cn.quorvel.tallyvane"); none when no home is known.
std::optional<std::filesystem::path> program_data_dir();

// Makes `folder` (mode 0700) and the folders above it where missing; a
// folder that exists keeps its mode. Fails with the system's error text.
Result<void> make_private_dir(const std::filesystem::path& folder);

}  // namespace tallyvane
