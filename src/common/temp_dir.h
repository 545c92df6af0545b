// The program's temporary folders. They live in one parent that belongs to
// this user alone (mode 0700): "<system temporary directory>/tallyvane-<uid>",
// or one in the user's runtime or cache folder when another user holds that
// name; or else beside what they will replace. Each lies beside a lock file
// that its owner keeps locked for as long as it lives.
// The lock dies with the process, so a folder whose lock nobody holds was
// left by a process that ended without cleaning up, and the next start
// removes it. At exit the program first stops whatever still fills a
// folder, then deletes the folders.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace tallyvane {

// "<system temporary directory>/tallyvane-<uid>", made (mode 0700) when
// missing. When that is a link, not a folder or another user's, it is left
// alone and the parent is "$XDG_RUNTIME_DIR/tallyvane" when that variable
// holds an absolute path, else "tmp" in the program's cache folder
// ("$XDG_CACHE_HOME/cn.quorvel.tallyvane", by default under ~/.cache). The
// parent is refused when it is a link, not a folder or another user's, and
// made private again when its mode lets others in.
Result<std::string> temp_dir_parent();

// From now on the folder at `path` counts as another user's: for tests,
// which can give a folder away for real only when they run as root.
void regard_as_foreign(const std::string& path);

// A new folder ".tmp" + six random letters or digits in the parent, private
// to its owner, deleted with everything in it when the owner lets go of it
// (a failure is ignored). A new folder counts as being filled until its
// owner says it is filled: the exit waits for its filler to stop.
class TempDir {
 public:
  // Fails with the cause alone (the system's error text, or why the parent
  // is refused), and once the program is closing.
  static Result<TempDir> create();
  // A folder `prefix` + six random letters or digits in `parent`, a folder
  // that exists: for one that must lie on the file system of what it will
  // replace, named for what it holds. It is deleted at the end like the
  // others, but the next start does not look for it.
  static Result<TempDir> create_in(const std::string& parent, std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }

  // Ends the filling: from now on the folder is only read.
  void mark_filled();
  // Lets go of the folder without deleting it, when its path names what
  // must stay; only its lock file goes.
  void release();
  // Whether the program is closing; a filler then stops at once.
  bool stop_requested() const;
  // A descriptor that becomes readable when the program is closing, for a
  // filler that waits in poll().
  int stop_fd() const;

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  void remove(bool with_folder);

  std::string path_;
};

// The end of the program, which runs no destructors: no folder is made any
// more, the fillers are told to stop and are waited for (a few seconds at
// most), then every folder still owned is deleted.
void close_temp_dirs();

// Deletes the folders, with their lock files, whose lock no process holds,
// in the parent in either place. Touches nothing else, and nothing in a
// parent that is not a folder of this user.
void remove_stale_temp_dirs();

}  // namespace tallyvane
