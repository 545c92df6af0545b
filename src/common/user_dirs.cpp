/*
 * Finds the user's folders: the home directory from $HOME or the user database, a folder from an
 * environment variable or a path under home, and the program's folder below the data folder. It
 * also creates private directories. program_data_dir builds on user_dir, which falls back to
 * home_directory.
 */
#include "user_dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "posix_file.h"

namespace tallyvane {

namespace fs = std::filesystem;

std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when there is no fixed limit; 16384 bytes then hold the strings of the user
  // entry.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return fs::path(found->pw_dir);
}

std::optional<fs::path> user_dir(const char* variable, std::string_view under_home) {
  // A relative or empty value is ignored, as the XDG rules require, and the path under home is
  // used instead.
  if (const char* value = std::getenv(variable); value && *value && fs::path(value).is_absolute()) {
    return fs::path(value);
  }
  const auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / under_home;
}

std::optional<fs::path> program_data_dir() {
  const auto data = user_dir("XDG_DATA_HOME", ".local/share");
  if (!data) return std::nullopt;
  return *data / TALLYVANE_IDENTIFIER;
}

Result<void> make_private_dir(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (error) return fail("无法创建目录 " + folder.parent_path().string() + ": " + os_error_text(error.value()));
  // Only the last folder gets mode 0700 (less the umask); EEXIST is accepted, so a folder that
  // already exists is left as it is.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("无法创建目录 " + folder.string() + ": " + os_error_text(errno));
  }
  return {};
}

}  // namespace tallyvane
