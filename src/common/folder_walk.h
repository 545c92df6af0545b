// Depth-first walk of a folder tree: the starting folder first (followed
// when it is a link), then each entry in the order the system lists it, a
// folder's subtree right after the folder. Links inside the tree are
// entries of their own and never descended into; a folder that cannot be
// listed is passed over without stopping the walk.
#pragma once

#include <functional>
#include <string>

namespace tallyvane {

// Calls `visit` with the path of every entry of the tree below `root`,
// `root` itself first. Paths are `root` joined with the entries' names.
void walk_folder(const std::string& root, const std::function<void(const std::string&)>& visit);

// The path names a regular file, following links.
bool is_regular_file(const std::string& path);

// The path names a folder, following links.
bool is_directory(const std::string& path);

}  // namespace tallyvane
