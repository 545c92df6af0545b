// The block chain of a RAR archive (format 4 or 5), walked without the
// UnRAR library to tell a whole archive from one cut short, which the
// library reads as the ordinary end of the archive, and to read the file
// entries' names as they are stored, which the library hands over cut at
// 1,023 characters, empty when they are not UTF-8, and garbled when they are
// in a legacy 8-bit form.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tallyvane {

enum class RarEnding {
  // The chain reaches the end-of-archive block, or, in format 4, which may
  // be written without one, ends exactly with the file.
  complete,
  // A block runs past the end of the file, or a format-5 chain ends without
  // its end-of-archive block.
  cut,
  // Not a chain this walk follows: no marker in the first 2 MiB, encrypted
  // headers, or a file that cannot be read.
  unknown,
};

// A file entry's name as the archive stores it.
struct RarStoredName {
  std::string bytes;
  // Format 5 stores names as UTF-8, with "/" between folders; format 4
  // without a Unicode form stores only the legacy 8-bit form, in the code
  // page of the archiver's system, with "\\" (or "/") between folders.
  bool utf8 = false;
  // Written on Windows (format 5), where "\\" cannot be part of a name.
  bool from_windows = false;
  // Only the start of a name longer than RAR_LONGEST_STORED_NAME bytes is
  // kept; far longer than an entry's name may be in any case.
  bool cut = false;
};

inline constexpr std::size_t RAR_LONGEST_STORED_NAME = 8192;

struct RarLayout {
  RarEnding ending = RarEnding::unknown;
  // The names of the file entries, in the chain's order, as far as it was
  // walked; none for a name stored in format 4's Unicode form, which only
  // the library decodes. These are the entries the library reads, one for
  // one, in the same order.
  std::vector<std::optional<RarStoredName>> names;
};

RarLayout read_rar_layout(const std::string& archive_path);

}  // namespace tallyvane
