#include "page_store.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "posix_file.h"
#include "user_dirs.h"

namespace tallyvane {

namespace fs = std::filesystem;

namespace {

// PRAGMA user_version of the tables below; a database of a later version
// is neither read nor written.
constexpr int SCHEMA_VERSION = 1;
// How long a write waits for another process's transaction to end.
constexpr int BUSY_TIMEOUT_MS = 5000;
// Keys of meta: set once the earlier version's records are in the store;
// the keys whose values were kept aside while copying them and that no
// load has told yet (a JSON list).
constexpr std::string_view IMPORTED = "web_storage_imported";
constexpr std::string_view UNTOLD = "set_aside_untold";

constexpr const char* SCHEMA = R"SQL(
CREATE TABLE history (
  id TEXT PRIMARY KEY,
  position INTEGER NOT NULL,
  record TEXT NOT NULL
);
CREATE TABLE page_value (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE unreadable (
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  set_aside_at INTEGER NOT NULL
);
CREATE TABLE meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
PRAGMA user_version = 1;
)SQL";

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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
                             {"save_error", data.save_error ? ordered_json(*data.save_error) : nullptr}};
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

PageStore::PageStore() = default;
PageStore::~PageStore() = default;

std::unique_ptr<PageStore> PageStore::open(const std::optional<fs::path>& database,
                                           const std::optional<fs::path>& web_storage) {
  std::unique_ptr<PageStore> store(new PageStore());
  if (database) {
    store->open_database(*database);
  } else {
    store->write_error_ = write_failure("无法确定用户数据目录");
  }
  if (web_storage && !store->read_error_) store->read_web_storage_once(*web_storage);
  return store;
}

void PageStore::open_database(const fs::path& path) {
  if (auto made = make_private_dir(path.parent_path()); !made) {
    write_error_ = write_failure(made.error());
    return;
  }
  // Made here so that it is the user's alone from the start (SQLite would
  // make it 0644); SQLite gives its journal the database's mode.
  UniqueFd created(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!created && errno != EEXIST) {
    // Nothing was stored where nothing can be made.
    write_error_ = write_failure("无法创建 " + path.string() + ": " + os_error_text(errno));
    return;
  }
  created.close();
  // SQLite opens a file it cannot write (read-only, immutable) for reading
  // alone: what it holds is still shown.
  auto db = sqlite::Database::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
  const auto version = [&]() -> Result<std::int64_t> {
    if (!db) return fail(db.error());
    // First: every statement after it may meet another process's lock.
    TRY(db->execute(("PRAGMA busy_timeout = " + std::to_string(BUSY_TIMEOUT_MS)).c_str()));
    TRY(db->execute("PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL"));
    auto query = TRY(db->prepare("PRAGMA user_version"));
    TRY(query.step());
    if (query.integer(0) > SCHEMA_VERSION) return fail(path.string() + " 由较新版本的程序写入");
    return query.integer(0);
  }();
  if (!version) {
    read_error_ = read_failure(version.error());
    write_error_ = write_failure(version.error());
    return;
  }
  db_.emplace(std::move(*db));
  if (*version == 0) {
    if (auto made = write([&] { return db_->execute(SCHEMA); }); !made) {
      // An empty file: there is nothing to read either.
      db_.reset();
      write_error_ = made.error();
    }
  }
}

Result<bool> PageStore::imported() {
  auto marker = TRY(db_->prepare("SELECT 1 FROM meta WHERE key = ?"));
  marker.bind(1, IMPORTED);
  return marker.step();
}

void PageStore::read_web_storage_once(const fs::path& web_storage) {
  if (db_) {
    if (const auto done = imported(); done && *done) return;
  }
  const auto items = read_web_storage(web_storage);
  if (!items) {
    // Left as it is; the next start tries again.
    spdlog::warn("无法读取早期版本保存在网页存储中的记录 {}: {}", web_storage.string(), items.error());
    return;
  }
  pending_import_ = std::make_unique<Import>(std::move(*items).value_or(WebStorageItems()));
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

// Every write first puts the earlier records still waiting into the store,
// in the same transaction.
Result<void> PageStore::write(const std::function<Result<void>()>& work) {
  if (!db_) return fail(write_error_);
  const auto done = db_->write([&]() -> Result<void> {
    if (pending_import_) TRY(insert_import(*pending_import_));
    return work();
  });
  if (!done) return fail(write_failure(done.error()));
  if (pending_import_) {
    spdlog::info("早期版本的记录已复制到数据库");
    pending_import_.reset();
  }
  return {};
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
  if (!db_) {
    if (read_error_) return fail(*read_error_);
    return data;
  }
  const auto read_all = [&]() -> Result<void> {
    auto history = TRY(db_->prepare("SELECT id, record FROM history ORDER BY position DESC"));
    while (TRY(history.step())) data.history.push_back({history.text(0), history.text(1)});
    auto values = TRY(db_->prepare("SELECT key, value FROM page_value"));
    while (TRY(values.step())) data.values.emplace_back(values.text(0), values.text(1));
    return {};
  };
  if (auto done = read_all(); !done) return fail(read_failure(done.error()));
  return data;
}

Result<PageData> PageStore::load() {
  // A trial write, which also tells whether anything can be saved now; the
  // keys to tell go with it, so that each is told once.
  std::vector<std::string> untold;
  const auto written = write([&]() -> Result<void> {
    untold = TRY(untold_set_aside());
    TRY(db_->run("DELETE FROM meta WHERE key = ?", UNTOLD));
    return db_->run("INSERT OR REPLACE INTO meta (key, value) VALUES ('last_load', ?)", std::to_string(now_ms()));
  });
  auto data = TRY(read());
  if (pending_import_) pending_import_->add_missing_to(data);
  // Keys that cannot be marked told are told by a later load that can.
  if (written) {
    data.set_aside = std::move(untold);
  } else {
    data.save_error = written.error();
  }
  return data;
}

Result<void> PageStore::add_history_record(const std::string& id, const std::string& text) {
  return write([&] {
    return db_->run(
        "INSERT INTO history (id, position, record) "
        "VALUES (?, (SELECT COALESCE(MAX(position), 0) + 1 FROM history), ?)",
        id, text);
  });
}

Result<void> PageStore::replace_history_record(const std::string& id, const std::string& text) {
  return write([&] { return db_->run("UPDATE history SET record = ? WHERE id = ?", text, id); });
}

Result<void> PageStore::delete_history_records(const std::vector<std::string>& ids) {
  return write([&]() -> Result<void> {
    for (const auto& id : ids) TRY(db_->run("DELETE FROM history WHERE id = ?", id));
    return {};
  });
}

Result<void> PageStore::set_aside_history_records(const std::vector<std::string>& ids) {
  return write([&]() -> Result<void> {
    for (const auto& id : ids) {
      TRY(db_->run("INSERT INTO unreadable (key, value, set_aside_at) SELECT ?, record, ? FROM history WHERE id = ?",
                   HISTORY_KEY, now_ms(), id));
      TRY(db_->run("DELETE FROM history WHERE id = ?", id));
    }
    return {};
  });
}

Result<void> PageStore::save_value(const std::string& key, const std::string& text) {
  TRY(check_value_key(key));
  return write([&] { return db_->run("INSERT OR REPLACE INTO page_value (key, value) VALUES (?, ?)", key, text); });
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
  });
}

}  // namespace tallyvane
