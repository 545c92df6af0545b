// The page's records in the program's own SQLite database: the history one
// row per record, each other record of the page one value, and the values
// the page could not read kept aside unchanged. Every write is one
// transaction that holds or fails, and a failure is answered at once. The
// database uses a rollback journal with synchronous writes, so a crash or a
// kill in the middle of a write leaves the state before it; a second
// process writing at the same time waits for the other's transaction.
// A store this version cannot read is never written: one of a later
// version, or anything that is not a regular file, is left as it is; a
// damaged one is moved aside unchanged and a new one made in its place.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"
#include "sqlite.h"
#include "web_storage.h"

namespace tallyvane {

// The keys of the page's records: the history, and the records kept as one
// value each. The same keys named them in the web view's local storage.
inline constexpr std::string_view HISTORY_KEY = "tallyvane-history";
inline constexpr std::string_view BUYERS_KEY = "tallyvane-buyer-settings";
inline constexpr std::string_view VALUE_KEYS[] = {
    BUYERS_KEY, "tallyvane-buyer-selection", "tallyvane-onboarding", "tallyvane-demo-mode", "version_skipped"};

// The whole store as the page reads it at start.
struct PageData {
  struct Record {
    std::string id;
    std::string text;  // the record's JSON text as the page wrote it
  };
  std::vector<Record> history;                              // newest first
  std::vector<std::pair<std::string, std::string>> values;  // key, text
  // The keys whose value could not be read and was set aside, unchanged,
  // while copying an earlier version's records and that no load has told
  // yet: the user is told of each once.
  std::vector<std::string> set_aside;
  // Why nothing can be saved, when a trial write at load failed.
  std::optional<std::string> save_error;
  // Why the stored records cannot be read now (none of them is answered):
  // the store was written by a later version, is no regular file, or
  // another process holds it locked.
  std::optional<std::string> read_error;
};

// The answer of the page's load, in lines that the page reads as they
// arrive: first the JSON object {"values": {key: text}, "set_aside": [key],
// "save_error": text or null, "read_error": text or null}, then two lines per record of the history,
// newest first: its id as a JSON string, and its text as it is stored. The
// page writes each record as JSON on one line; a text that holds a line
// break anyway goes on its line as "#" and the text as a JSON string.
std::string to_lines(const PageData& data);

// How long the store waits for another process's lock: at the first load
// (the page shows nothing until it has the history), and at every later
// load or write.
struct StorePatience {
  std::chrono::milliseconds first_load{30000};
  std::chrono::milliseconds write{5000};
};

class PageStore {
 public:

  // The store of the database at `database`, opened at the first load or
  // write: it is then created (mode 0600) with its folder (mode 0700) when
  // missing, and the records that an earlier version kept in the web view's
  // local storage at `web_storage` are copied into it, once, for each record
  // it does not hold. A store that could not be opened is opened again at
  // the next load or write. Never fails: what cannot be read is answered by
  // load(), what cannot be written by load()'s save_error and by every
  // write. None for `database` when the user's data folder is unknown:
  // nothing can then be stored.
  static std::unique_ptr<PageStore> open(const std::optional<std::filesystem::path>& database,
                                         const std::optional<std::filesystem::path>& web_storage,
                                         StorePatience patience = {});

  // The whole store. When the earlier records could not be copied into it
  // yet, they are answered all the same, beside what the store holds; the
  // first write that the store takes copies them. A damaged store moved
  // aside at this load is answered as HISTORY_KEY in set_aside.
  Result<PageData> load();

  // Puts a new record first in the history.
  Result<void> add_history_record(const std::string& id, const std::string& text);
  // Replaces a stored record's text; nothing when no record has the id.
  Result<void> replace_history_record(const std::string& id, const std::string& text);
  Result<void> delete_history_records(const std::vector<std::string>& ids);
  // Moves records the page cannot read out of the history, unchanged, to
  // the values kept aside.
  Result<void> set_aside_history_records(const std::vector<std::string>& ids);
  // Sets one of VALUE_KEYS.
  Result<void> save_value(const std::string& key, const std::string& text);
  // Moves the value `text` of `key`, which the page could not read (or
  // could read only in part), to the values kept aside, unchanged, and
  // stores `replacement` (what the page could read of it) in its place, or
  // nothing. Nothing changes when the key holds another value by now.
  Result<void> set_aside_value(const std::string& key, const std::string& text,
                               const std::optional<std::string>& replacement);

  // The program ends: until `deadline`, a write that another process's
  // lock holds up (now or later) is tried again until it holds, and one
  // that fails all the same is logged as an error naming what it held.
  // Callable from any thread.
  void finish_by(std::chrono::steady_clock::time_point deadline);

  ~PageStore();
  PageStore(const PageStore&) = delete;
  PageStore& operator=(const PageStore&) = delete;

 private:
  struct Import;  // the earlier version's records, as they go into the store

  PageStore(std::optional<std::filesystem::path> database, std::optional<std::filesystem::path> web_storage,
            StorePatience patience);
  Result<void> connect();
  Result<bool> use_store(bool fresh);
  void read_web_storage_once();
  std::chrono::milliseconds patience() const;
  std::chrono::milliseconds time_to_finish() const;
  Result<bool> imported();
  Result<void> make_tables();
  Result<void> insert_import(const Import& records);
  Result<std::vector<std::string>> untold_set_aside();
  Result<void> write_once(const std::function<Result<void>()>& work);
  // `what` names what the write holds, for the log when it fails (none:
  // not logged).
  Result<void> write(const std::function<Result<void>()>& work, const std::function<std::string()>& what);
  Result<PageData> read();
  // load(), with the patience of the load in progress.
  Result<PageData> load_now();

  // None when the user's data folder is unknown: nothing can be written.
  std::optional<std::filesystem::path> database_;
  std::optional<std::filesystem::path> web_storage_;
  StorePatience patience_;
  bool loaded_ = false;  // the first load is over
  std::optional<sqlite::Database> db_;
  // Whether db_ has every table of this version, at this version; when not,
  // the first write that holds makes what is missing.
  bool complete_ = false;
  // Whether the last failure to open or write came from another process's lock.
  bool busy_ = false;
  // A damaged store was moved aside and no load has told it yet.
  bool moved_aside_ = false;
  // The earlier records read at open and not yet in the store.
  std::unique_ptr<Import> pending_import_;
  // When the program ends, in steady-clock milliseconds; 0 while it runs.
  std::atomic<std::int64_t> finish_by_{0};
};

}  // namespace tallyvane
