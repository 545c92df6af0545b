/*
 * Walks a folder tree depth first by reading each folder's entries in full, joining each name onto
 * the folder's path, and recursing only into entries that are real folders, so links are visited
 * but never entered. The same listing lets path_of_text rebuild a path one component at a time,
 * matching each component to an entry by exact name or by its decoded text. path_kind calls stat
 * and then lstat, keeping the first call's errno to tell why a link leads nowhere.
 */
#include "folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "path_text.h"

namespace tallyvane {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

struct Entry {
  std::string name;
  unsigned char type;  // DT_UNKNOWN where the system does not tell
};

// The folder's entries but "." and "..", read in full so that the folder is
// closed again before any of them is looked into.
std::vector<Entry> read_folder(const std::string& folder) {
  // A folder that cannot be opened yields no entries, which is how the walk passes over it without
  // stopping.
  std::vector<Entry> entries;
  const std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return entries;
  while (const dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::move(name), entry->d_type});
  }
  return entries;
}

struct Child {
  std::string path;
  bool descend = false;  // a real folder, not a link to one
};

bool is_real_directory(const std::string& path, unsigned char type) {
  // A link reports DT_LNK, not DT_DIR, so it is never descended into; only when the type is
  // unknown does lstat, which does not follow links, decide.
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<Child> list_folder(const std::string& folder) {
  std::vector<Child> children;
  for (const Entry& entry : read_folder(folder)) {
    Child child{join_path(folder, entry.name)};
    child.descend = is_real_directory(child.path, entry.type);
    children.push_back(std::move(child));
  }
  return children;
}

bool exists(const std::string& path) {
  struct stat info {};
  // Uses lstat, so a link counts as existing even when its target does not.
  return lstat(path.c_str(), &info) == 0;
}

// The entry of `folder` that `text` names: the one of that very name, else
// the one whose name decodes to it; none when no entry or several do.
std::optional<std::string> entry_named(const std::string& folder, std::string_view text) {
  // A name that exists as written wins without listing the folder; only otherwise is each entry's
  // decoded text compared, and a second match makes the component ambiguous.
  if (exists(join_path(folder, text))) return std::string(text);
  std::optional<std::string> found;
  for (Entry& entry : read_folder(folder)) {
    if (path_text(entry.name) != text) continue;
    if (found) return std::nullopt;
    found = std::move(entry.name);
  }
  return found;
}

void walk_below(const std::string& folder, const std::function<void(const std::string&)>& visit) {
  for (const Child& child : list_folder(folder)) {
    visit(child.path);
    if (child.descend) walk_below(child.path, visit);
  }
}

}  // namespace

void walk_folder(const std::string& root, const std::function<void(const std::string&)>& visit) {
  struct stat info {};
  // stat follows a link, so a root that links to a folder is walked; a root that cannot be looked
  // at is not visited at all.
  if (stat(root.c_str(), &info) != 0) return;
  visit(root);
  if (S_ISDIR(info.st_mode)) walk_below(root, visit);
}

std::optional<std::string> path_of_text(const std::string& text) {
  if (exists(text)) return text;
  if (!text.starts_with('/')) return std::nullopt;
  std::string path = "/";
  for (std::size_t begin = 1; begin < text.size();) {
    // A missing slash gives npos, clamped to the end. Empty components from doubled or trailing
    // slashes are skipped, so "/a//b/" resolves "a" and then "b".
    const std::size_t slash = std::min(text.find('/', begin), text.size());
    const std::string_view component = std::string_view(text).substr(begin, slash - begin);
    begin = slash + 1;
    if (component.empty()) continue;
    const auto name = entry_named(path, component);
    if (!name) return std::nullopt;
    path = join_path(path, *name);
  }
  return path;
}

PathKind path_kind(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) return PathKind::file;
    if (S_ISDIR(info.st_mode)) return PathKind::folder;
    if (S_ISFIFO(info.st_mode)) return PathKind::fifo;
    if (S_ISSOCK(info.st_mode)) return PathKind::socket;
    return PathKind::device;
  }
  // Saved before lstat can overwrite errno; it holds stat's reason for failing through the link.
  const int error = errno;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return PathKind::none;
  if (error == ELOOP) return PathKind::link_loop;
  if (error == ENOENT || error == ENOTDIR) return PathKind::dangling_link;
  return PathKind::unreachable_link;
}

bool is_regular_file(const std::string& path) { return path_kind(path) == PathKind::file; }

bool is_directory(const std::string& path) { return path_kind(path) == PathKind::folder; }

}  // namespace tallyvane
