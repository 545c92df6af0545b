/*
 * Wraps the SQLite C API for the store: Database owns the connection and each Statement its
 * prepared statement, both released by their deleters, and every failing call becomes a Result
 * carrying SQLite's message and extended code. Database::write brackets the caller's work in BEGIN
 * IMMEDIATE and COMMIT, rolls back whatever stays open after a failure, and keeps the failing code
 * for write_error_code.
 */
#include "sqlite.h"

#include <sqlite3.h>

namespace tallyvane::sqlite {

void Statement::Finalize::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
void Database::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

namespace {

// SQLite's message for the connection's last failed call, followed by its extended result code in
// parentheses.
std::string error_of(sqlite3* db) {
  return std::string(sqlite3_errmsg(db)) + " (sqlite " + std::to_string(sqlite3_extended_errcode(db)) + ")";
}

}  // namespace

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive this call; the
  // explicit size keeps embedded zero bytes and needs no terminator.
  sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  sqlite3_bind_int64(statement_.get(), index, number);
  return *this;
}

Result<bool> Statement::step() {
  const int code = sqlite3_step(statement_.get());
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return fail(error_of(db_));
}

Result<void> Statement::run() {
  // Steps until SQLITE_DONE, skipping any rows; the first failing step ends the loop and its error
  // is returned.
  while (TRY(step())) {
  }
  return {};
}

std::string Statement::text(int column) const { return std::string(bytes(column)); }

std::string_view Statement::bytes(int column) const {
  // Fetching the blob before its size makes the size count the bytes just produced; a NULL or
  // empty column gives a null pointer and so an empty view.
  const void* data = sqlite3_column_blob(statement_.get(), column);
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string_view();
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_.get(), column); }

bool Statement::is_null(int column) const { return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL; }

bool Statement::is_blob(int column) const { return sqlite3_column_type(statement_.get(), column) == SQLITE_BLOB; }

Result<Database> Database::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // Wrapped before the code is checked, so a handle SQLite hands back on failure is still closed
  // by the deleter; only a null handle means out of memory.
  Database database(db);
  if (code != SQLITE_OK) {
    return fail(db ? error_of(db) : std::string("out of memory"));
  }
  // Extended codes make error_code and the messages tell apart the variants of a failure, such as
  // the kinds of busy.
  sqlite3_extended_result_codes(db, 1);
  return database;
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // Only the first statement in `sql` is prepared; any text after it is ignored.
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
    return fail(error_of(db_.get()));
  }
  return Statement(db_.get(), statement);
}

Result<void> Database::execute(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(error_of(db_.get()));
  return {};
}

Result<void> Database::write(const std::function<Result<void>()>& work) {
  // Reset first so that write_error_code reads SQLITE_OK after a write that holds.
  write_error_ = SQLITE_OK;
  auto done = execute("BEGIN IMMEDIATE");
  if (done) done = work();
  if (done) done = execute("COMMIT");
  if (done) return done;
  // Taken before ROLLBACK runs, since that call would otherwise replace the connection's last
  // error code.
  write_error_ = error_code();
  // A failed COMMIT may leave the transaction open (SQLITE_BUSY, or a full
  // disk while the journal is written); nothing of it may stay.
  if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return done;
}

void Database::busy_timeout(std::chrono::milliseconds patience) {
  sqlite3_busy_timeout(db_.get(), static_cast<int>(patience.count()));
}

int Database::error_code() const { return sqlite3_extended_errcode(db_.get()); }

}  // namespace tallyvane::sqlite
