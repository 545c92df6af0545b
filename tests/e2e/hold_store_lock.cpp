// Holds a SQLite database locked as another program may (a backup tool, a
// reader inside a write transaction): an exclusive lock, which keeps
// readers out too. Prints "locked" once it holds it, and lets it go when
// its standard input closes.
//
//   hold_store_lock <database>
#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_store_lock <database>\n");
    return 2;
  }
  sqlite3* db = nullptr;
  const bool locked = sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                      sqlite3_busy_timeout(db, 30000) == SQLITE_OK &&
                      sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!locked) {
    std::fprintf(stderr, "hold_store_lock: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return 1;
  }
  std::puts("locked");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}
