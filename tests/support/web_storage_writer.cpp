/*
 * Turns each value into UTF-16LE and inserts it with its key into ItemTable of an SQLite database
 * in WAL mode. With leave_log the inserting runs in a forked child that exits without closing the
 * database and with automatic checkpoints off, so the rows stay in the write-ahead log beside the
 * file; the parent reports success from the child's exit code.
 */
#include "web_storage_writer.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "text_util.h"

namespace tallyvane::testing {

namespace {

std::string utf16le(const std::string& utf8) {
  std::string out;
  const auto unit = [&](char32_t u) {
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>((u >> 8) & 0xff);
  };
  for (const char32_t c : decode_utf8(utf8)) {
    if (c < 0x10000) {
      unit(c);
    } else {
      // Above U+FFFF a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD800 + 0x3D =
      // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      unit(0xd800 + ((c - 0x10000) >> 10));
      unit(0xdc00 + ((c - 0x10000) & 0x3ff));
    }
  }
  return out;
}

bool write_items(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& items,
                 bool leave_log) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_exec(db,
               "PRAGMA journal_mode = WAL;"
               "CREATE TABLE IF NOT EXISTS ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, "
               "value BLOB NOT NULL ON CONFLICT FAIL)",
               nullptr, nullptr, nullptr);
  // With automatic checkpoints off, committed rows are not copied into the main file.
  if (leave_log) sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 0", nullptr, nullptr, nullptr);
  for (const auto& [key, value] : items) {
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES (?, ?)", -1, &insert, nullptr);
    const auto bytes = utf16le(value);
    sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    const bool done = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_finalize(insert);
    if (!done) return false;
  }
  // Ended without closing: the log is not written back.
  if (leave_log) return true;
  return sqlite3_close(db) == SQLITE_OK;
}

}  // namespace

bool write_web_storage(const std::filesystem::path& path,
                       const std::vector<std::pair<std::string, std::string>>& items, bool leave_log) {
  std::filesystem::create_directories(path.parent_path());
  if (!leave_log) return write_items(path, items, false);
  // A child of its own, which ends without closing the database.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(write_items(path, items, true) ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tallyvane::testing
