// Depth-first walk of a folder tree: the starting folder first (followed
// when it is a link), then each entry in the order the system lists it, a
// folder's subtree right after the folder. Links inside the tree are
// entries of their own and never descended into; a folder that cannot be
// listed is passed over without stopping the walk. And the way back from a
// path's text (path_text) to the path, and what a path names.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tallyvane {

// Calls `visit` with the path of every entry of the tree below `root`,
// `root` itself first. Paths are `root` joined with the entries' names.
void walk_folder(const std::string& root, const std::function<void(const std::string&)>& visit);

// The path whose text is `text`, for an absolute text: `text` itself when
// it names an entry as written; otherwise, component by component, the
// entry of that very name or else the one entry whose name decodes to the
// component (a name that is not UTF-8). None when a component names no
// entry, or several that its text cannot tell apart.
std::optional<std::string> path_of_text(const std::string& text);

// What a path names, following links; for a link that reaches nothing,
// why.
enum class PathKind {
  none,  // nothing there, or nothing that can be looked at
  file,  // a regular file
  folder,
  fifo,
  socket,
  device,            // a character or block device
  dangling_link,     // its target does not exist
  link_loop,         // it leads back to itself
  unreachable_link,  // its target cannot be looked at
};

// Looks at the path's metadata only: a FIFO or a device is never opened.
PathKind path_kind(const std::string& path);

// The path names a regular file, following links.
bool is_regular_file(const std::string& path);

// The path names a folder, following links.
bool is_directory(const std::string& path);

}  // namespace tallyvane
