#include "page_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "posix_file.h"
#include "user_dirs.h"

namespace tallyvane {

namespace fs = std::filesystem;

namespace {

using std::chrono::milliseconds;

// PRAGMA user_version of the tables below; a database of a later version
// is neither read nor written.
constexpr int SCHEMA_VERSION = 1;
// Keys of meta: set once the earlier version's records are in the store;
// the keys whose values were kept aside while copying them and that no
// load has told yet (a JSON list).
constexpr std::string_view IMPORTED = "web_storage_imported";
constexpr std::string_view UNTOLD = "set_aside_untold";

// Makes what is missing of the tables, as a store restored from a dump
// (which keeps no user_version) or an empty file needs it.
constexpr const char* SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS history (
  id TEXT PRIMARY KEY,
  position INTEGER NOT NULL,
  record TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS page_value (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS unreadable (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  set_aside_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
PRAGMA user_version = 1;
)SQL";

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool is_value_key(std::string_view key) { return std::ranges::find(VALUE_KEYS, key) != std::end(VALUE_KEYS); }

// "<key>.unreadable-<ms>": where an earlier version kept a history or a
// buyer list it could not read.
bool is_backup_key(std::string_view key) {
  return std::ranges::any_of(std::initializer_list<std::string_view>{HISTORY_KEY, BUYERS_KEY}, [&](std::string_view of) {
    return key.starts_with(of) && key.substr(of.size()).starts_with(".unreadable-");
  });
}

Result<void> check_value_key(const std::string& key) {
  if (!is_value_key(key)) return fail("未知的存储项: " + key);
  return {};
}

std::string write_failure(const std::string& cause) { return "数据保存失败: " + cause; }
std::string read_failure(const std::string& cause) { return "数据读取失败: " + cause; }

const std::string LOCKED = "数据库正被其他程序使用";

// How the log names a history record: its id and the source it analysed.
std::string history_record_name(const std::string& id, const std::string& text) {
  const auto record = nlohmann::json::parse(text, nullptr, false);
  const auto source = record.is_object() ? record.find("sourcePath") : record.end();
  const bool named = record.is_object() && source != record.end() && source->is_string();
  return "历史记录 " + id + "（来源 " + (named ? source->get<std::string>() : std::string("不明")) + "）";
}

std::string history_records_name(const std::vector<std::string>& ids) {
  std::string names;
  for (const auto& id : ids) names += (names.empty() ? "" : ", ") + id;
  return "历史记录 " + names;
}

// The columns of each table, as a table name and column name per row.
using Columns = std::set<std::pair<std::string, std::string>>;

Result<Columns> columns_of(sqlite::Database& db) {
  auto rows = TRY(db.prepare(
      "SELECT m.name, c.name FROM sqlite_master AS m, pragma_table_info(m.name) AS c WHERE m.type = 'table'"));
  Columns columns;
  while (TRY(rows.step())) columns.emplace(rows.text(0), rows.text(1));
  return columns;
}

// The columns SCHEMA makes.
const Columns& schema_columns() {
  static const Columns columns = [] {
    auto memory = sqlite::Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    (void)memory.execute(SCHEMA);
    return columns_of(memory).value();
  }();
  return columns;
}

// What stands at the store's path, judged from its header before SQLite
// opens it: SQLite would first play a journal left beside it back into it.
enum class Standing { absent, empty, store, later_version, damaged };

Result<Standing> standing_of(const fs::path& path) {
  // Without blocking: a FIFO in its place must not hold the start.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!fd) {
    if (errno == ENOENT) return Standing::absent;
    // A symbolic link; whatever else stands there is judged below.
    if (errno != ELOOP) return fail("无法打开 " + path.string() + ": " + os_error_text(errno));
  } else if (::fstat(fd.get(), &status) != 0) {
    return fail("无法读取 " + path.string() + ": " + os_error_text(errno));
  }
  if (!fd || !S_ISREG(status.st_mode)) return fail(path.string() + " 不是普通文件");
  if (status.st_size == 0) return Standing::empty;
  unsigned char header[100];
  const auto count = TRY(read_full_at(fd.get(), 0, header, sizeof header));
  if (count < sizeof header || std::memcmp(header, "SQLite format 3", 16) != 0) return Standing::damaged;
  // PRAGMA user_version: a big-endian 32-bit number at offset 60.
  const std::uint32_t version = std::uint32_t(header[60]) << 24 | std::uint32_t(header[61]) << 16 |
                                std::uint32_t(header[62]) << 8 | std::uint32_t(header[63]);
  return version > SCHEMA_VERSION ? Standing::later_version : Standing::store;
}

// Moves the store and its journal aside, unchanged, as
// "<name>.unreadable-<ms>" and "<name>.unreadable-<ms>-journal" (where
// SQLite finds a journal when the copy is opened).
Result<void> move_aside(const fs::path& path, const std::string& cause) {
  const std::string kept = path.string() + ".unreadable-" + std::to_string(now_ms());
  if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0) {
    return fail("无法移走损坏的数据库 " + path.string() + ": " + os_error_text(errno));
  }
  spdlog::warn("数据库 {} 无法读取（{}），已原样移至 {}，并新建数据库", path.string(), cause, kept);
  const std::string journal = path.string() + "-journal";
  if (::renameat2(AT_FDCWD, journal.c_str(), AT_FDCWD, (kept + "-journal").c_str(), RENAME_NOREPLACE) != 0 &&
      errno != ENOENT) {
    spdlog::warn("无法移走日志文件 {}: {}", journal, os_error_text(errno));
  }
  return {};
}

// Why a store cannot be used: another process's lock, damage, or another cause.
enum class Fault { none, busy, damaged, other };

Fault fault_of(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
      return Fault::busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Fault::damaged;
    default:
      return Fault::other;
  }
}

// A store opened and checked through: whole, and its tables as this
// version knows them (a table may be missing, none may lack a column).
struct Inspection {
  std::optional<sqlite::Database> db;
  Fault fault = Fault::none;
  std::string cause;
  bool complete = false;  // every table there, at this version
};

Inspection inspect(const fs::path& path, milliseconds patience, bool empty) {
  Inspection found;
  // SQLite opens a file it cannot write (read-only, immutable) for reading
  // alone: what it holds is still shown.
  auto db = sqlite::Database::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
  if (!db) return {std::nullopt, Fault::other, db.error()};
  const auto checked = [&]() -> Result<void> {
    // First: every statement after it may meet another process's lock.
    db->busy_timeout(patience);
    TRY(db->execute("PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL"));
    if (empty) {
      // Only a database without tables takes it at once; deleted records
      // then give their pages back at each write.
      return db->execute("PRAGMA auto_vacuum = INCREMENTAL");
    }
    auto check = TRY(db->prepare("PRAGMA quick_check"));
    TRY(check.step());
    if (check.text(0) != "ok") {
      found.fault = Fault::damaged;
      return fail(check.text(0));
    }
    auto version = TRY(db->prepare("PRAGMA user_version"));
    TRY(version.step());
    const auto columns = TRY(columns_of(*db));
    bool complete = version.integer(0) == SCHEMA_VERSION;
    for (const auto& column : schema_columns()) {
      if (columns.contains(column)) continue;
      const bool table_there = std::ranges::any_of(columns, [&](const auto& c) { return c.first == column.first; });
      if (table_there) {
        found.fault = Fault::damaged;
        return fail("表 " + column.first + " 缺少列 " + column.second);
      }
      complete = false;
    }
    found.complete = complete;
    return {};
  }();
  if (!checked) {
    if (found.fault == Fault::none) found.fault = fault_of(db->error_code());
    found.cause = checked.error();
    return found;
  }
  found.db.emplace(std::move(*db));
  return found;
}

// An existing store that gives no pages back is rebuilt once to do so:
// VACUUM writes it anew in one transaction, and a failure (a full disk,
// a read-only file, another process reading it) leaves it as it was until
// the next start. It waits for no lock: the page waits for the history.
void give_pages_back(sqlite::Database& db, const fs::path& path, milliseconds patience) {
  const bool gives_back = [&] {
    auto mode = db.prepare("PRAGMA auto_vacuum");
    return !mode || !mode->step().ok() || mode->integer(0) != 0;
  }();
  if (gives_back) return;
  db.busy_timeout(milliseconds(0));
  if (auto done = db.execute("PRAGMA auto_vacuum = INCREMENTAL; VACUUM"); !done) {
    spdlog::warn("无法整理数据库 {}，删除的记录暂不释放空间: {}", path.string(), done.error());
  }
  db.busy_timeout(patience);
}

}  // namespace

// The earlier version's records as they go into the store.
struct PageStore::Import {
  std::vector<PageData::Record> history;                    // newest first
  std::vector<std::pair<std::string, std::string>> values;  // key, text
  std::vector<std::pair<std::string, std::string>> unreadable;
  std::vector<std::string> set_aside;  // keys the user is told of

  explicit Import(WebStorageItems items) {
    for (auto& [key, value] : items) {
      if (key == HISTORY_KEY) {
        split_history(std::move(value));
      } else if (is_value_key(key)) {
        values.emplace_back(key, std::move(value));
      } else if (is_backup_key(key)) {
        unreadable.emplace_back(key, std::move(value));
      }
    }
  }

  // The records of a stored history, {"version": 1, "records": [...]},
  // each with its own text. When the value is no such history, or one of
  // its entries is no object with an id of text (or repeats an id), the
  // whole value is kept aside as well.
  void split_history(std::string value) {
    using nlohmann::ordered_json;
    const auto parsed = ordered_json::parse(value, nullptr, false);
    bool whole = false;
    if (parsed.is_object()) {
      const auto version = parsed.find("version");
      const auto records = parsed.find("records");
      whole = version != parsed.end() && version->is_number() && version->get<double>() == 1 &&
              records != parsed.end() && records->is_array();
      std::set<std::string> ids;
      if (whole) {
        for (const auto& record : *records) {
          const auto id = record.is_object() ? record.find("id") : record.end();
          if (id == record.end() || !id->is_string() || !ids.insert(id->get<std::string>()).second) {
            whole = false;
            continue;
          }
          history.push_back({id->get<std::string>(), record.dump(-1, ' ', false, ordered_json::error_handler_t::replace)});
        }
      }
    }
    if (!whole) {
      unreadable.emplace_back(HISTORY_KEY, std::move(value));
      set_aside.emplace_back(HISTORY_KEY);
    }
  }

  // Adds the records that `data` does not hold, below its own.
  void add_missing_to(PageData& data) const {
    std::set<std::string> ids;
    for (const auto& record : data.history) ids.insert(record.id);
    for (const auto& record : history) {
      if (ids.insert(record.id).second) data.history.push_back(record);
    }
    std::set<std::string> keys;
    for (const auto& [key, value] : data.values) keys.insert(key);
    for (const auto& entry : values) {
      if (keys.insert(entry.first).second) data.values.push_back(entry);
    }
  }
};

std::string to_lines(const PageData& data) {
  using nlohmann::ordered_json;
  constexpr auto replace = ordered_json::error_handler_t::replace;
  auto values = ordered_json::object();
  for (const auto& [key, value] : data.values) values[key] = value;
  const ordered_json head = {{"values", std::move(values)},
                             {"set_aside", data.set_aside},
                             {"save_error", data.save_error ? ordered_json(*data.save_error) : nullptr},
                             {"read_error", data.read_error ? ordered_json(*data.read_error) : nullptr}};
  std::string lines = head.dump(-1, ' ', false, replace) + '\n';
  // Room for the quotes and line ends besides the texts.
  std::size_t size = lines.size();
  for (const auto& record : data.history) size += record.id.size() + record.text.size() + 8;
  lines.reserve(size);
  for (const auto& record : data.history) {
    lines += ordered_json(record.id).dump(-1, ' ', false, replace);
    lines += '\n';
    if (record.text.find('\n') == std::string::npos) {
      lines += record.text;
    } else {
      lines += '#';
      lines += ordered_json(record.text).dump(-1, ' ', false, replace);
    }
    lines += '\n';
  }
  return lines;
}

PageStore::PageStore(std::optional<fs::path> database, std::optional<fs::path> web_storage,
                     StorePatience patience)
    : database_(std::move(database)), web_storage_(std::move(web_storage)), patience_(patience) {}
PageStore::~PageStore() = default;

std::unique_ptr<PageStore> PageStore::open(const std::optional<fs::path>& database,
                                           const std::optional<fs::path>& web_storage, StorePatience patience) {
  return std::unique_ptr<PageStore>(new PageStore(database, web_storage, patience));
}

milliseconds PageStore::time_to_finish() const {
  const auto deadline = finish_by_.load();
  return deadline == 0 ? milliseconds(0) : milliseconds(std::max<std::int64_t>(0, deadline - steady_ms()));
}

milliseconds PageStore::patience() const {
  if (finish_by_.load() != 0) return std::max(time_to_finish(), milliseconds(1));
  return loaded_ ? patience_.write : patience_.first_load;
}

void PageStore::finish_by(std::chrono::steady_clock::time_point deadline) {
  const auto at = std::chrono::duration_cast<milliseconds>(deadline.time_since_epoch()).count();
  finish_by_.store(std::max<std::int64_t>(1, at));  // 0 stands for a program that runs on
}

// Opens the store, or answers why it cannot be used now; busy_ tells
// whether another process's lock is the cause.
Result<void> PageStore::connect() {
  busy_ = false;
  if (db_) {
    db_->busy_timeout(patience());
    return {};
  }
  if (!database_) return fail("无法确定用户数据目录");
  const fs::path& path = *database_;
  TRY(make_private_dir(path.parent_path()));
  for (;;) {
    switch (TRY(standing_of(path))) {
      case Standing::absent: {
        // Made here so that it is the user's alone from the start (SQLite
        // would make it 0644); SQLite gives its journal the database's mode.
        UniqueFd created(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!created && errno != EEXIST) return fail("无法创建 " + path.string() + ": " + os_error_text(errno));
        continue;  // made, or made by another process meanwhile
      }
      case Standing::empty:
        TRY(use_store(true));
        return {};
      case Standing::store:
        if (!TRY(use_store(false))) continue;  // damaged, and moved aside
        return {};
      case Standing::later_version:
        return fail("数据库由较新版本的程序写入");
      case Standing::damaged:
        TRY(move_aside(path, "不是 SQLite 数据库"));
        moved_aside_ = true;
        continue;
    }
  }
}

// Opens the store at the path, `fresh` when it holds nothing yet; false
// when it was found damaged and moved aside.
Result<bool> PageStore::use_store(bool fresh) {
  auto found = inspect(*database_, patience(), fresh);
  if (found.fault == Fault::damaged) {
    found.db.reset();
    TRY(move_aside(*database_, found.cause));
    moved_aside_ = true;
    return false;
  }
  if (!found.db) {
    busy_ = found.fault == Fault::busy;
    return fail(busy_ ? LOCKED : found.cause);
  }
  if (!fresh) give_pages_back(*found.db, *database_, patience());
  db_ = std::move(found.db);
  complete_ = found.complete;
  // The records of the store that stood here are gone with it: the earlier
  // version's, which were copied into it, must not come back.
  if (moved_aside_ && !pending_import_) pending_import_ = std::make_unique<Import>(WebStorageItems());
  read_web_storage_once();
  return true;
}

Result<bool> PageStore::imported() {
  auto marker = TRY(db_->prepare("SELECT 1 FROM meta WHERE key = ?"));
  marker.bind(1, IMPORTED);
  return marker.step();
}

void PageStore::read_web_storage_once() {
  if (!web_storage_ || pending_import_) return;
  if (const auto done = imported(); done && *done) return;
  const auto items = read_web_storage(*web_storage_);
  if (!items) {
    // Left as it is; the next start tries again.
    spdlog::warn("无法读取早期版本保存在网页存储中的记录 {}: {}", web_storage_->string(), items.error());
    return;
  }
  pending_import_ = std::make_unique<Import>(std::move(*items).value_or(WebStorageItems()));
}

Result<void> PageStore::make_tables() {
  TRY(db_->execute(SCHEMA));
  complete_ = true;
  return {};
}

Result<void> PageStore::insert_import(const Import& records) {
  // Another process of this version may have copied them meanwhile.
  if (TRY(imported())) return {};
  auto lowest = TRY(db_->prepare("SELECT MIN(position) FROM history"));
  TRY(lowest.step());
  std::int64_t position = lowest.is_null(0) ? static_cast<std::int64_t>(records.history.size()) : lowest.integer(0) - 1;
  for (const auto& record : records.history) {
    TRY(db_->run("INSERT OR IGNORE INTO history (id, position, record) VALUES (?, ?, ?)", record.id, position--,
                 record.text));
  }
  for (const auto& [key, value] : records.values) {
    TRY(db_->run("INSERT OR IGNORE INTO page_value (key, value) VALUES (?, ?)", key, value));
  }
  for (const auto& [key, value] : records.unreadable) {
    TRY(db_->run("INSERT INTO unreadable (key, value, set_aside_at) VALUES (?, ?, ?)", key, value, now_ms()));
  }
  if (!records.set_aside.empty()) {
    TRY(db_->run("INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", UNTOLD,
                 nlohmann::json(records.set_aside).dump()));
  }
  return db_->run("INSERT INTO meta (key, value) VALUES (?, ?)", IMPORTED, std::to_string(now_ms()));
}

// Every write first makes the tables that are missing and puts the earlier
// records still waiting into the store, in the same transaction, and ends
// by giving back the pages it freed.
Result<void> PageStore::write_once(const std::function<Result<void>()>& work) {
  TRY(connect());
  const bool complete = complete_;
  const auto done = db_->write([&]() -> Result<void> {
    if (!complete_) TRY(make_tables());
    if (pending_import_) TRY(insert_import(*pending_import_));
    TRY(work());
    return db_->execute("PRAGMA incremental_vacuum");
  });
  if (!done) {
    busy_ = fault_of(db_->write_error_code()) == Fault::busy;
    // What it made is gone with it.
    complete_ = complete;
    return done;
  }
  if (pending_import_) {
    spdlog::info("早期版本的记录已复制到数据库");
    pending_import_.reset();
  }
  return {};
}

Result<void> PageStore::write(const std::function<Result<void>()>& work, const std::function<std::string()>& what) {
  for (;;) {
    const auto done = write_once(work);
    if (done) return done;
    // As the program ends, a lock is waited out while there is time.
    if (busy_ && time_to_finish() > milliseconds(0)) continue;
    if (what && finish_by_.load() != 0) {
      spdlog::error("{} 未能保存，已丢失: {}", what(), done.error());
    } else if (what) {
      spdlog::warn("{} 未能保存: {}", what(), done.error());
    }
    return fail(write_failure(done.error()));
  }
}

Result<std::vector<std::string>> PageStore::untold_set_aside() {
  auto query = TRY(db_->prepare("SELECT value FROM meta WHERE key = ?"));
  query.bind(1, UNTOLD);
  if (!TRY(query.step())) return std::vector<std::string>();
  const auto keys = nlohmann::json::parse(query.text(0), nullptr, false);
  std::vector<std::string> list;
  for (const auto& key : keys.is_array() ? keys : nlohmann::json::array()) {
    if (key.is_string()) list.push_back(key.get<std::string>());
  }
  return list;
}

Result<PageData> PageStore::read() {
  PageData data;
  const auto read_all = [&]() -> Result<void> {
    // A store still without its tables holds nothing of them.
    auto tables = TRY(db_->prepare("SELECT name FROM sqlite_master WHERE type = 'table'"));
    std::set<std::string> present;
    while (TRY(tables.step())) present.insert(tables.text(0));
    if (present.contains("history")) {
      auto history = TRY(db_->prepare("SELECT id, record FROM history ORDER BY position DESC"));
      while (TRY(history.step())) data.history.push_back({history.text(0), history.text(1)});
    }
    if (present.contains("page_value")) {
      auto values = TRY(db_->prepare("SELECT key, value FROM page_value"));
      while (TRY(values.step())) data.values.emplace_back(values.text(0), values.text(1));
    }
    return {};
  };
  if (auto done = read_all(); !done) {
    const bool busy = fault_of(db_->error_code()) == Fault::busy;
    // Opened again, and checked again, by the next load or write.
    db_.reset();
    return fail(busy ? LOCKED : read_failure(done.error()));
  }
  return data;
}

Result<PageData> PageStore::load() {
  // Until it ends, the first load waits for another process's lock as long
  // as its patience allows: the page shows nothing before the history.
  auto data = load_now();
  loaded_ = true;
  return data;
}

Result<PageData> PageStore::load_now() {
  PageData data;
  if (auto connected = connect(); !connected) {
    std::error_code error;
    // Where no store stands, nothing stored can be missed.
    if (database_ && fs::symlink_status(*database_, error).type() != fs::file_type::not_found) {
      data.read_error = connected.error();
    } else {
      data.save_error = write_failure(connected.error());
    }
    return data;
  }
  // A trial write, which also tells whether anything can be saved now; the
  // keys to tell go with it, so that each is told once.
  std::vector<std::string> untold;
  const auto written = write(
      [&]() -> Result<void> {
        untold = TRY(untold_set_aside());
        TRY(db_->run("DELETE FROM meta WHERE key = ?", UNTOLD));
        return db_->run("INSERT OR REPLACE INTO meta (key, value) VALUES ('last_load', ?)", std::to_string(now_ms()));
      },
      nullptr);
  auto read = this->read();
  if (!read) {
    data.read_error = read.error();
    return data;
  }
  data = std::move(*read);
  if (pending_import_) pending_import_->add_missing_to(data);
  // Keys that cannot be marked told are told by a later load that can.
  if (written) {
    data.set_aside = std::move(untold);
  } else {
    data.save_error = written.error();
  }
  if (std::exchange(moved_aside_, false) && std::ranges::find(data.set_aside, HISTORY_KEY) == data.set_aside.end()) {
    data.set_aside.emplace_back(HISTORY_KEY);
  }
  return data;
}

Result<void> PageStore::add_history_record(const std::string& id, const std::string& text) {
  return write([&] {
    return db_->run(
        "INSERT INTO history (id, position, record) "
        "VALUES (?, (SELECT COALESCE(MAX(position), 0) + 1 FROM history), ?)",
        id, text);
  }, [&] { return history_record_name(id, text); });
}

Result<void> PageStore::replace_history_record(const std::string& id, const std::string& text) {
  return write([&] { return db_->run("UPDATE history SET record = ? WHERE id = ?", text, id); },
               [&] { return history_record_name(id, text); });
}

Result<void> PageStore::delete_history_records(const std::vector<std::string>& ids) {
  return write([&]() -> Result<void> {
    for (const auto& id : ids) TRY(db_->run("DELETE FROM history WHERE id = ?", id));
    return {};
  }, [&] { return "删除" + history_records_name(ids); });
}

Result<void> PageStore::set_aside_history_records(const std::vector<std::string>& ids) {
  return write([&]() -> Result<void> {
    for (const auto& id : ids) {
      TRY(db_->run("INSERT INTO unreadable (key, value, set_aside_at) SELECT ?, record, ? FROM history WHERE id = ?",
                   HISTORY_KEY, now_ms(), id));
      TRY(db_->run("DELETE FROM history WHERE id = ?", id));
    }
    return {};
  }, [&] { return "另存" + history_records_name(ids); });
}

Result<void> PageStore::save_value(const std::string& key, const std::string& text) {
  TRY(check_value_key(key));
  return write([&] { return db_->run("INSERT OR REPLACE INTO page_value (key, value) VALUES (?, ?)", key, text); },
               [&] { return "存储项 " + key; });
}

Result<void> PageStore::set_aside_value(const std::string& key, const std::string& text,
                                       const std::optional<std::string>& replacement) {
  TRY(check_value_key(key));
  return write([&]() -> Result<void> {
    auto current = TRY(db_->prepare("SELECT 1 FROM page_value WHERE key = ? AND value = ?"));
    current.bind(1, key).bind(2, text);
    if (!TRY(current.step())) return {};
    TRY(db_->run("INSERT INTO unreadable (key, value, set_aside_at) VALUES (?, ?, ?)", key, text, now_ms()));
    if (replacement) return db_->run("UPDATE page_value SET value = ? WHERE key = ?", *replacement, key);
    return db_->run("DELETE FROM page_value WHERE key = ?", key);
  }, [&] { return "另存存储项 " + key; });
}

}  // namespace tallyvane
