// The page's records as an earlier version of the program left them: in
// the local storage of the web view, which WebKitGTK keeps per origin in a
// SQLite database ("app_localhost_0.localstorage", write-ahead log mode)
// whose table ItemTable holds each key as text and each value as the bytes
// of its UTF-16LE text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

namespace tallyvane {

using WebStorageItems = std::vector<std::pair<std::string, std::string>>;

// Every key with its value (as UTF-8) of the local-storage database at
// `path`; none when there is no file there. The database itself is never
// opened: it is copied, with the write-ahead log or rollback journal beside
// it, into a temporary folder and read there, so nothing of it changes and
// what a web process that was killed left in its log is read as well.
Result<std::optional<WebStorageItems>> read_web_storage(const std::filesystem::path& path);

}  // namespace tallyvane
