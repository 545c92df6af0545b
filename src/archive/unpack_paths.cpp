/*
 * Decides whether an entry name may be unpacked, and turns each allowed name into a path below the
 * root, creating folders on the way. Both file and folder split the name into components and let
 * folders walk them through the folders_ cache, so each entry folder is placed once. place_folder
 * and file pick a free, fitted name, and each path that differs from the entry's own name is
 * recorded in renamed_. The maps persist across calls, so one UnpackTargets must serve a whole
 * unpack.
 */
#include "unpack_paths.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "path_text.h"
#include "posix_file.h"
#include "text_util.h"

namespace tallyvane {

namespace fs = std::filesystem;

namespace {

// The components a name makes on disk: "/" separates them, and empty and
// "." components name no folder of their own ("./a.pdf" is "a.pdf").
std::vector<std::string_view> components(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The <= also visits the piece after a trailing slash, and the loop ends once start passes size:
  // "a//b/" yields "a" and "b".
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool leaves_the_folder(std::string_view name) {
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  if (name.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// What pathconf answers for `root`, or `otherwise` when it has no answer.
std::size_t path_limit(const std::string& root, int name, long otherwise) {
  const long limit = pathconf(root.c_str(), name);
  // pathconf answers -1 when the limit is indeterminate or the call fails, so any non-positive
  // answer falls back.
  return static_cast<std::size_t>(limit > 0 ? limit : otherwise);
}

}  // namespace

std::optional<std::string> refusal_of(std::string_view name) {
  if (count_chars(name) > LONGEST_ENTRY_NAME) return REFUSED_NAME_TOO_LONG;
  if (leaves_the_folder(name)) return REFUSED_UNSAFE_PATH;
  if (components(name).empty()) return REFUSED_UNREADABLE_NAME;
  return std::nullopt;
}

UnpackTargets::UnpackTargets(std::string root)
    : root_(std::move(root)),
      longest_name_(path_limit(root_, _PC_NAME_MAX, NAME_MAX)),
      longest_path_(path_limit(root_, _PC_PATH_MAX, PATH_MAX)) {}

Result<std::string> UnpackTargets::folder(std::string_view name) {
  const auto parts = components(name);
  return folders(parts, parts.size());
}

Result<std::string> UnpackTargets::file(std::string_view name) {
  const auto parts = components(name);
  // A name of only separators and dots has no last component to write as a file.
  if (parts.empty()) return fail(os_error_text(EISDIR));
  const std::string folder = TRY(folders(parts, parts.size() - 1));
  const std::string_view own = parts.back();
  std::string path = join_path(folder, fitted(own, 1));
  if (exists(path)) {
    // The counter is keyed by the unnumbered path, so later clashes continue from the last number
    // given instead of probing from 2 again. With a.pdf and a (2).pdf taken, the next a.pdf tries
    // a (3).pdf.
    unsigned long& number = last_number_.try_emplace(join_path(folder, own), 1).first->second;
    do {
      path = join_path(folder, fitted(own, ++number));
    } while (exists(path));
  }
  remember(path, own);
  return path;
}

Result<std::string> UnpackTargets::folders(const std::vector<std::string_view>& parts,
                                           std::size_t count) {
  // entry_folder is the entry's own prefix and the cache key; folder is where that prefix actually
  // landed, which may differ after a move or rename.
  std::string folder = root_;
  std::string entry_folder;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) entry_folder += '/';
    entry_folder += parts[i];
    const auto found = folders_.find(entry_folder);
    if (found != folders_.end()) {
      folder = found->second;
      continue;
    }
    folder = TRY(place_folder(folder, parts[i]));
    folders_.emplace(entry_folder, folder);
  }
  return folder;
}

Result<std::string> UnpackTargets::place_folder(const std::string& parent, std::string_view name) {
  const std::string own = fitted(name, 1);
  std::string base = parent;
  std::string path = join_path(base, own);
  bool moved = own != name;
  // Room for one more name of the longest length, and its closing NUL.
  if (path.size() + 1 + longest_name_ >= longest_path_) {
    base = root_;
    path = join_path(base, own);
    moved = true;
  }
  // A file entry of this name came first: the folder takes a free name
  // beside it, as a repeated file name does.
  std::error_code ignored;
  const bool taken_by_file = exists(path) && !fs::is_directory(fs::symlink_status(path, ignored));
  // A path already given to a moved folder is never reused, so two entries' folders do not merge
  // after a rename. Numbering starts at 2.
  if (moved || taken_by_file || moved_folders_.count(path) != 0) {
    for (unsigned long number = 2; exists(path) || moved_folders_.count(path) != 0; ++number) {
      path = join_path(base, fitted(name, number));
    }
    moved_folders_.insert(path);
  }
  std::error_code error;
  fs::create_directory(path, error);
  if (error) return fail(os_error_text(error.value()));
  remember(path, name);
  return path;
}

std::string UnpackTargets::fitted(std::string_view name, unsigned long number) const {
  const std::string mark = number > 1 ? " (" + std::to_string(number) + ")" : "";
  const std::size_t dot = name.rfind('.');
  // A leading dot, as in ".profile", makes the whole name the stem, with no extension.
  std::string_view extension = dot == std::string_view::npos || dot == 0 ? "" : name.substr(dot);
  // Text after a dot this long is no extension worth keeping whole.
  if (extension.size() > longest_name_ / 4) extension = {};
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  // Clamped at zero so a long mark cannot wrap; the stem gets only the bytes left after mark and
  // extension.
  const std::size_t room = longest_name_ - std::min(longest_name_, mark.size() + extension.size());
  return std::string(first_bytes(stem, room)).append(mark).append(extension);
}

void UnpackTargets::remember(const std::string& path, std::string_view name) {
  if (path.ends_with("/" + std::string(name))) return;
  // The key is the path with root_ and its following slash removed.
  renamed_[path.substr(root_.size() + 1)] = std::string(name);
}

}  // namespace tallyvane
