// Builds small RAR archives (format 4 and 5) of stored entries for tests:
// files, folders and symbolic links, with any name bytes, and in format 4
// names in the legacy or the Unicode form; separate or solid.
#pragma once

#include <string>
#include <vector>

namespace tallyvane::testing {

enum class RarFormat { rar4, rar5 };

// Solid: each file continues the stream of the one before, so that the
// library reads through every entry, also one it is told to skip.
enum class RarPacking { separate, solid };

struct RarEntry {
  enum class Kind { file, directory, symlink };
  std::string name;  // stored as given (format 4: the legacy 8-bit form); "/" separates folders
  std::string data;  // a file's content, or a link's target
  Kind kind = Kind::file;
  // Format 4: the name, UTF-8 of the Basic Multilingual Plane, is stored in
  // the Unicode form, with "?" for each character in the legacy form.
  bool unicode_name = false;
  // Format 5: the dictionary the entry's header asks for, 128 KiB shifted
  // left by this much (the data is stored all the same).
  unsigned dictionary_shift = 0;
};

// The bytes of a whole archive holding `entries` in order, uncompressed.
std::string make_rar(RarFormat format, const std::vector<RarEntry>& entries,
                     RarPacking packing = RarPacking::separate);

}  // namespace tallyvane::testing
