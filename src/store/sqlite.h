// SQLite in the program's terms: a connection and its statements closed
// with their owners, and every failure a Result carrying SQLite's message.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tallyvane::sqlite {

// One prepared statement; its parameters are numbered from 1, its columns
// from 0.
class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t number);

  // The next row: true while there is one, false once the statement is done.
  Result<bool> step();
  // Runs a statement that answers no rows.
  Result<void> run();

  std::string text(int column) const;
  // A column's bytes as stored, whatever its type.
  std::string_view bytes(int column) const;
  std::int64_t integer(int column) const;
  bool is_null(int column) const;
  bool is_blob(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

class Database {
 public:
  // `flags` as sqlite3_open_v2 takes them (SQLITE_OPEN_*); the path may be
  // a "file:" URI when they include SQLITE_OPEN_URI.
  static Result<Database> open(const std::string& path, int flags);

  Result<Statement> prepare(std::string_view sql);
  // Runs statements that answer no rows, one after the other.
  Result<void> execute(const char* sql);
  // Runs one statement that answers no rows, with `values` bound to its
  // parameters in order.
  template <class... Values>
  Result<void> run(std::string_view sql, const Values&... values) {
    auto statement = TRY(prepare(sql));
    int index = 0;
    (statement.bind(++index, values), ...);
    return statement.run();
  }
  // Runs `work` in a transaction that takes the write lock at its start
  // (waiting for another connection's as long as the busy timeout allows):
  // everything `work` wrote is committed together, or nothing when `work`
  // or the commit fails.
  Result<void> write(const std::function<Result<void>()>& work);

  // How long a statement waits for another connection's lock before it
  // fails with SQLITE_BUSY.
  void busy_timeout(std::chrono::milliseconds patience);
  // The extended result code of the call that has just failed.
  int error_code() const;
  // The extended result code of the last write that failed, kept across
  // its rollback; SQLITE_OK after a write that held.
  int write_error_code() const { return write_error_; }

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };
  explicit Database(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Close> db_;
  int write_error_ = 0;
};

}  // namespace tallyvane::sqlite
