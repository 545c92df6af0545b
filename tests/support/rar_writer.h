// Builds small RAR archives (format 4 and 5) of stored entries for tests:
// files, folders and symbolic links, with any name bytes.
#pragma once

#include <string>
#include <vector>

namespace tallyvane::testing {

enum class RarFormat { rar4, rar5 };

struct RarEntry {
  enum class Kind { file, directory, symlink };
  std::string name;  // UTF-8; "/" separates folders
  std::string data;  // a file's content, or a link's target
  Kind kind = Kind::file;
};

// The bytes of a whole archive holding `entries` in order, uncompressed.
std::string make_rar(RarFormat format, const std::vector<RarEntry>& entries);

}  // namespace tallyvane::testing
