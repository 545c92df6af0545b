// Writes a local-storage database laid out as WebKitGTK leaves one: the
// table ItemTable, each key as text and each value as its UTF-16LE bytes,
// in write-ahead log mode. Tests and benchmarks stand it in for what an
// earlier version of the program left.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tallyvane::testing {

// Adds `items` (key, UTF-8 value) to the database at `path`, creating it and
// its folders. With `leave_log` the writer ends without closing, as a web
// process that was killed does, so the items stay in the log beside the
// database. Answers whether everything was written.
bool write_web_storage(const std::filesystem::path& path,
                       const std::vector<std::pair<std::string, std::string>>& items, bool leave_log = false);

}  // namespace tallyvane::testing
