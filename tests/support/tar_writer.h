// Writes .tar.gz archives entry by entry, exactly as told: names that climb
// out, absolute names, links anywhere and device entries included, so that
// tests can build the packages an unpacker must refuse.
#pragma once

#include <string>
#include <vector>

namespace tallyvane::testing {

struct TarEntry {
  std::string name;
  char type = '0';   // '0' file, '5' folder, '2' symlink, '1' hard link, '3' device, 'x' pax, ...
  std::string data;  // a file's content, or the records of an extended header
  std::string link;  // the target of a link
  unsigned mode = 0644;
  // The old GNU header: magic "ustar  " and access and change times where
  // POSIX keeps the name prefix.
  bool gnu_header = false;
};

// The ustar archive of `entries` in order, names longer than 100 bytes
// carried by a GNU long-name record, compressed with gzip.
std::string tar_gz(const std::vector<TarEntry>& entries);

// A pax extended-header record "<length> <key>=<value>\n".
std::string pax_record(const std::string& key, const std::string& value);

}  // namespace tallyvane::testing
