#include "user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tallyvane {

namespace fs = std::filesystem;

std::optional<fs::path> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  if (!found->pw_dir || !*found->pw_dir) return std::nullopt;
  return fs::path(found->pw_dir);
}

std::optional<fs::path> user_dir(const char* variable, std::string_view under_home) {
  if (const char* value = std::getenv(variable); value && *value && fs::path(value).is_absolute()) {
    return fs::path(value);
  }
  const auto home = home_directory();
  if (!home) return std::nullopt;
  return *home / under_home;
}

}  // namespace tallyvane
