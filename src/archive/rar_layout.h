// The block chain of a RAR archive (format 4 or 5), walked without the
// UnRAR library to tell a whole archive from one cut short: the library
// reads a cut header as the ordinary end of the archive.
#pragma once

#include <string>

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

RarEnding rar_ending(const std::string& archive_path);

}  // namespace tallyvane
