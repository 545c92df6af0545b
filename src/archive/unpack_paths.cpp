#include "unpack_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "path_text.h"

namespace tallyvane {

namespace fs = std::filesystem;

std::optional<std::string> entry_target(const std::string& root, const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.find('\0') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.compare(start, end - start, "..") == 0) return std::nullopt;
    start = end + 1;
  }
  return join_path(root, name);
}

std::string FreeTargets::take(const std::string& target) {
  struct stat info {};
  if (lstat(target.c_str(), &info) != 0) return target;
  const fs::path path(target);
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  unsigned long& number = last_number_.try_emplace(target, 1).first->second;
  for (;;) {
    const fs::path candidate =
        path.parent_path() / (stem + " (" + std::to_string(++number) + ")" + extension);
    if (lstat(candidate.c_str(), &info) != 0) return candidate.string();
  }
}

std::optional<int> create_parent_folders(const std::string& target) {
  std::error_code error;
  fs::create_directories(fs::path(target).parent_path(), error);
  if (error) return error.value();
  return std::nullopt;
}

}  // namespace tallyvane
