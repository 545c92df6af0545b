// Unpacking ZIP and RAR archives into fresh temporary folders, leaving out
// operating-system clutter. Nothing is ever written outside the folder:
// entries whose names are absolute or climb out with ".." are passed over,
// links are never created, and an entry whose name is taken by an earlier
// one is written beside it as "name (2).ext" instead of replacing it.
#pragma once

#include <string>

#include "result.h"

namespace tallyvane {

// A new folder ".tmp" + six random letters or digits in the system's
// temporary directory, private to its owner (mode 0700), deleted with
// everything in it when the owner lets go of it (a failure is ignored).
class TempDir {
 public:
  static Result<TempDir> create();

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  void remove();

  std::string path_;
};

// Removes every temporary folder that is still owned. For a process that
// ends without running destructors; the owners' later removal is harmless.
void remove_live_temp_dirs();

// The system's message for an error number, then " (os error N)".
std::string os_error_text(int error_number);

// Each fails with a fixed Chinese prefix ending in ": " and the cause; on
// failure nothing of the temporary folder is left behind.
Result<TempDir> extract_zip_to_temp(const std::string& zip_path);
Result<TempDir> extract_rar_to_temp(const std::string& rar_path);

}  // namespace tallyvane
