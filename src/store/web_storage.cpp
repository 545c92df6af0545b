/*
 * Reads an earlier version's local-storage database without touching it: the file and any -wal or
 * -journal beside it are copied under one base name into a fresh temporary folder, the copy is
 * opened there, and every ItemTable row with a key becomes a key and UTF-8 value pair.
 */
#include "web_storage.h"

#include <sqlite3.h>

#include <system_error>

#include "sqlite.h"
#include "temp_dir.h"
#include "text_decoding.h"

namespace tallyvane {

namespace fs = std::filesystem;

namespace {

// Copies `from` into `folder` under `name`; nothing when there is no file.
Result<void> copy_if_present(const fs::path& from, const fs::path& folder, const std::string& name) {
  std::error_code error;
  // An error while checking counts as no file, so only a failing copy ends the read.
  if (!fs::exists(from, error)) return {};
  if (!fs::copy_file(from, folder / name, error)) {
    return fail("无法复制 " + from.string() + ": " + error.message());
  }
  return {};
}

}  // namespace

Result<std::optional<WebStorageItems>> read_web_storage(const fs::path& path) {
  std::error_code error;
  // A missing path or anything other than a regular file answers none rather than failing.
  if (!fs::is_regular_file(path, error)) return std::optional<WebStorageItems>();
  auto folder = TRY(TempDir::create());
  const fs::path copy = fs::path(folder.path()) / "localstorage.db";
  for (const char* suffix : {"", "-wal", "-journal"}) {
    // The same base name plus suffix lets SQLite find the copied log or journal beside the copied
    // database.
    TRY(copy_if_present(path.string() + suffix, folder.path(), copy.filename().string() + suffix));
  }
  folder.mark_filled();
  // Opened read-write so SQLite can take in what the copied log or journal holds; only the copy is
  // ever changed.
  auto db = TRY(sqlite::Database::open(copy.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW));
  auto rows = TRY(db.prepare("SELECT key, value FROM ItemTable"));
  WebStorageItems items;
  while (TRY(rows.step())) {
    // A row without a key cannot be stored under any name, so it is skipped.
    if (rows.is_null(0)) continue;
    // WebKitGTK writes the value as UTF-16LE bytes; text is taken as it is.
    const auto value = rows.bytes(1);
    items.emplace_back(rows.text(0), rows.is_blob(1) ? decode_utf16_lossy(value, false) : std::string(value));
  }
  return std::optional<WebStorageItems>(std::move(items));
}

}  // namespace tallyvane
