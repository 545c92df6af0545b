// Where the entries of an archive go below the folder they are unpacked
// into, and which entries are not unpacked at all. Nothing may land outside
// that folder, an entry never replaces an earlier one, and a name the file
// system cannot take is written shorter instead of failing the archive.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace tallyvane {

// Why an entry is not unpacked, as the skipped files show it.
inline constexpr const char* REFUSED_UNSAFE_PATH = "路径不安全，未解压";
inline constexpr const char* REFUSED_UNREADABLE_NAME = "文件名无法识别，未解压";
inline constexpr const char* REFUSED_NAME_TOO_LONG = "文件名过长，未解压";
// A link stored in a RAR archive: never made, as its target may lie anywhere.
inline constexpr const char* REFUSED_LINK = "链接文件，未解压";

// The longest entry name, in characters, that is unpacked: the UnRAR
// library cuts longer ones, and both kinds of archive keep one rule.
inline constexpr std::size_t LONGEST_ENTRY_NAME = 1023;

// A file entry that was not unpacked: its whole name as text, and why.
struct RefusedEntry {
  std::string name;
  std::string reason;
};

// What an unpack knows beyond the files it wrote.
struct UnpackNames {
  // Each file and folder written under another name than its entry's, by
  // its path relative to the unpack's folder, with the name it has in the
  // archive (its last component).
  std::map<std::string, std::string> renamed;
  // The file entries that were not unpacked, in the archive's order.
  std::vector<RefusedEntry> refused;
};

// Why an entry of this name is not unpacked; none when it may be. Longer
// than LONGEST_ENTRY_NAME characters; absolute, holding a NUL byte or a
// ".." component under either separator (it would leave the folder); or
// naming nothing (empty, or only "." and separators).
std::optional<std::string> refusal_of(std::string_view name);

// The paths of one unpack below `root`, a folder that exists. A component
// longer than the file system's longest name (pathconf) is cut, keeping its
// extension, and a folder that would leave too little of the longest path
// for its files goes to the top of `root` instead; such a folder, a folder
// whose name a file took, and a file whose name is taken, take the first
// free "name (n).ext". Each
// renamed path is remembered with the entry's own name. Nothing may be
// deleted from `root` during the unpack.
class UnpackTargets {
 public:
  explicit UnpackTargets(std::string root);

  // The folder of the directory entry `name` (one refusal_of lets pass),
  // made with the folders above it. Fails with the system's error text.
  Result<std::string> folder(std::string_view name);
  // A free path for the file entry `name` (one refusal_of lets pass), the
  // folders above it made. Fails with the system's error text.
  Result<std::string> file(std::string_view name);

  const std::map<std::string, std::string>& renamed() const { return renamed_; }

 private:
  Result<std::string> folders(const std::vector<std::string_view>& parts, std::size_t count);
  Result<std::string> place_folder(const std::string& parent, std::string_view name);
  // `name` cut to the longest name, with " (number)" before its extension
  // when `number` is above 1.
  std::string fitted(std::string_view name, unsigned long number) const;
  void remember(const std::string& path, std::string_view name);

  std::string root_;
  std::size_t longest_name_;
  std::size_t longest_path_;  // in bytes, with the closing NUL
  std::map<std::string, std::string> folders_;  // an entry's folder → the folder made for it
  std::set<std::string> moved_folders_;  // folders made under another name or place
  std::map<std::string, unsigned long> last_number_;  // a file's path → the last number given beside it
  std::map<std::string, std::string> renamed_;
};

}  // namespace tallyvane
