#include "folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "path_text.h"

namespace tallyvane {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

struct Child {
  std::string path;
  bool descend = false;  // a real folder, not a link to one
};

bool is_real_directory(const std::string& path, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder's entries, read in full so that the folder is closed again
// before any of them is descended into.
std::vector<Child> list_folder(const std::string& folder) {
  std::vector<Child> children;
  const std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return children;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Child child{join_path(folder, name)};
    child.descend = is_real_directory(child.path, entry->d_type);
    children.push_back(std::move(child));
  }
  return children;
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
  if (stat(root.c_str(), &info) != 0) return;
  visit(root);
  if (S_ISDIR(info.st_mode)) walk_below(root, visit);
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace tallyvane
