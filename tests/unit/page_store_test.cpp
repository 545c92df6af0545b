// The page's store: records and values read back as written, every write
// one transaction that holds or fails (a killed writer, a full disk, a
// read-only or immutable store, a second process), what stands at the
// store's path when it is no store of this version (a later version's, a
// damaged one, a dump restored, a folder or a link), another process's
// lock at start, during a run and as the program ends, the space deleted
// records give back, and the copy of the records an earlier version left
// in the web view's local storage.
#include "page_store.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "captured_log.h"
#include "private_tmpdir.h"
#include "scratch_dir.h"
#include "web_storage_writer.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using Values = std::vector<std::pair<std::string, std::string>>;

// SQLite's message for a full disk, which the store's write errors must carry.
const std::string FULL_DISK_CAUSE = "database or disk is full";

// The history record ids in the order the load returned them, which is newest first.
std::vector<std::string> ids_of(const PageData& data) {
  std::vector<std::string> ids;
  for (const auto& record : data.history) ids.push_back(record.id);
  return ids;
}

// Builds a record's JSON text with keys in a fixed order, so it can be compared byte for byte with
// what the store gives back. A padding of n x's makes a record as large as a test needs.
std::string record_text(const std::string& id, std::size_t padding = 0) {
  return nlohmann::ordered_json{{"id", id}, {"sourceName", "三月"}, {"padding", std::string(padding, 'x')}}.dump();
}

// The values kept aside, as (key, value), in the order they were kept.
Values kept_aside(const fs::path& database) {
  auto db = sqlite::Database::open(database.string(), SQLITE_OPEN_READONLY).value();
  auto rows = db.prepare("SELECT key, value FROM unreadable ORDER BY id").value();
  Values kept;
  while (rows.step().value()) kept.emplace_back(rows.text(0), rows.text(1));
  return kept;
}

// The store's folder inside a scratch folder.
struct StoreDir {
  // Declared before database, whose initializer uses its path.
  ScratchDir scratch;
  // The store sits in a subfolder that does not exist yet, so opening must create it.
  fs::path database = scratch.path() / "cn.quorvel.tallyvane" / "tallyvane.db";

  std::unique_ptr<PageStore> open(const std::optional<fs::path>& web_storage = std::nullopt) const {
    return PageStore::open(database, web_storage);
  }
};

// A fresh store loads empty with no save error. It creates its file readable and writable by the
// owner only, and its folder usable by the owner only.
TEST(PageStore, ANewStoreIsPrivateEmptyAndWritable) {
  StoreDir dir;
  const auto store = dir.open();
  const auto data = store->load();
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_TRUE(data->history.empty());
  EXPECT_TRUE(data->values.empty());
  EXPECT_FALSE(data->save_error);
  struct stat status {};
  ASSERT_EQ(::stat(dir.database.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.database.parent_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// Replacing an id that is not stored and deleting one among others both succeed without effect.
// Setting a record aside moves its text into the kept-aside table under the history key. Reopening
// checks that what remains was written to disk, not just held in memory.
TEST(PageStore, HistoryRecordsAreReadNewestFirstAndEachWriteTouchesItsOwn) {
  StoreDir dir;
  auto store = dir.open();
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(store->add_history_record(id, record_text(id)).ok());
  ASSERT_TRUE(store->replace_history_record("a", record_text("a", 3)).ok());
  ASSERT_TRUE(store->replace_history_record("gone", record_text("gone")).ok());
  ASSERT_TRUE(store->delete_history_records({"b", "gone"}).ok());
  ASSERT_TRUE(store->set_aside_history_records({"c"}).ok());
  // A duplicate id is refused, not merged.
  EXPECT_FALSE(store->add_history_record("a", record_text("a")).ok());

  store = dir.open();
  const auto data = store->load().value();
  ASSERT_EQ(ids_of(data), std::vector<std::string>{"a"});
  EXPECT_EQ(data.history[0].text, record_text("a", 3));
  EXPECT_EQ(kept_aside(dir.database), (Values{{"tallyvane-history", record_text("c")}}));
}

// Only the known value keys are accepted; any other key fails with an error naming it.
TEST(PageStore, ValuesAreKeptByKeyAndSetAsideOnlyWhileUnchanged) {
  StoreDir dir;
  auto store = dir.open();
  for (const auto key : VALUE_KEYS) ASSERT_TRUE(store->save_value(std::string(key), "v-" + std::string(key)).ok());
  const auto unknown = store->save_value("tallyvane-auth", "{}");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "未知的存储项: tallyvane-auth");

  // A value the page read as unreadable, but that another window replaced meanwhile, stays.
  ASSERT_TRUE(store->save_value("tallyvane-buyer-settings", "newer").ok());
  // set_aside_value acts only when the stored value still equals the one named. Here it is
  // "newer", not the value named, so it stays and nothing is kept aside.
  ASSERT_TRUE(store->set_aside_value("tallyvane-buyer-settings", "v-tallyvane-buyer-settings", std::nullopt).ok());
  // What the page could read of a value stays in its place.
  ASSERT_TRUE(store->set_aside_value("tallyvane-demo-mode", "v-tallyvane-demo-mode", "readable part").ok());
  ASSERT_TRUE(store->set_aside_value("tallyvane-onboarding", "v-tallyvane-onboarding", std::nullopt).ok());

  // The demo-mode value is replaced by the readable part and its old text kept aside. Onboarding,
  // with no replacement, leaves the values and is kept aside too.
  const auto data = dir.open()->load().value();
  const Values expected = {{"tallyvane-buyer-selection", "v-tallyvane-buyer-selection"},
                           {"tallyvane-buyer-settings", "newer"},
                           {"tallyvane-demo-mode", "readable part"},
                           {"version_skipped", "v-version_skipped"}};
  Values values = data.values;
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, expected);
  EXPECT_EQ(kept_aside(dir.database), (Values{{"tallyvane-demo-mode", "v-tallyvane-demo-mode"},
                                              {"tallyvane-onboarding", "v-tallyvane-onboarding"}}));
}

// ---------------------------------------------------------------------------
// Processes: a writer killed in the middle, two writers at once.

// Runs `body` in a child process, which ends with its answer as exit code.
pid_t start_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

int exit_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal did not exit normally, which is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One MiB of padding, so each write lasts long enough to be killed part way through.
constexpr std::size_t BIG_RECORD = 1 << 20;

TEST(PageStoreProcesses, AWriterKilledMidWriteLeavesEveryEarlierRecordWholeAndNothingOfTheOneItWrote) {
  StoreDir dir;
  ASSERT_TRUE(dir.open()->load().ok());
  const auto journal = dir.database.string() + "-journal";
  // A fixed seed makes the kill delays the same on every run.
  std::mt19937 random(20250101);
  std::size_t written = 0;
  int killed_mid_write = 0;
  for (int round = 0; round < 8; ++round) {
    // The child adds 1 MiB records one after the other, most of its time
    // inside a transaction, and says so after each, until it is killed:
    // after its first record of the round, however slow the machine, and
    // a while later.
    int committed[2];
    ASSERT_EQ(::pipe(committed), 0);
    const pid_t child = start_child([&] {
      ::close(committed[0]);
      auto store = PageStore::open(dir.database, std::nullopt);
      // Each round continues the ids from the count already stored, so the ids form one run from 0
      // across all rounds.
      for (std::size_t i = written; i < written + 500; ++i) {
        if (!store->add_history_record(std::to_string(i), record_text(std::to_string(i), BIG_RECORD)).ok()) return 1;
        // One byte down the pipe after each committed record.
        if (::write(committed[1], "+", 1) != 1) return 1;
      }
      return 0;
    });
    ::close(committed[1]);
    char word = 0;
    // Blocks until the first record of the round is committed, so the kill always comes after at
    // least one commit.
    ASSERT_EQ(::read(committed[0], &word, 1), 1) << "the writer stored nothing";
    // Then a random 0 to 200 ms, so kills land at different points of a transaction.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution(0, 200)(random)));
    ::kill(child, SIGKILL);
    const int ended = exit_code(child);
    // Open until here: a writer must not die of a pipe closed behind it.
    ::close(committed[0]);
    // -1 means the child was killed, not that it exited by itself after its 500 records.
    ASSERT_EQ(ended, -1) << "the writer ended before it was killed";
    // A journal left behind: the kill came in the middle of a transaction.
    if (fs::exists(journal)) ++killed_mid_write;

    const auto data = dir.open()->load();
    ASSERT_TRUE(data.ok()) << data.error();
    // The count may grow, never shrink. It becomes the next round's starting id, so if 3 records
    // stand the next child writes ids from 3.
    ASSERT_GE(data->history.size(), written) << "a committed record was lost";
    written = data->history.size();
    // Newest first: the ids are written-1 down to 0, each record whole.
    for (std::size_t i = 0; i < written; ++i) {
      const auto id = std::to_string(written - 1 - i);
      ASSERT_EQ(data->history[i].id, id);
      ASSERT_EQ(data->history[i].text, record_text(id, BIG_RECORD)) << "record " << id << " is torn";
    }
    // SQLite's own consistency check of the file after the kill must report "ok".
    auto check = sqlite::Database::open(dir.database.string(), SQLITE_OPEN_READONLY).value();
    auto integrity = check.prepare("PRAGMA integrity_check").value();
    ASSERT_TRUE(integrity.step().value());
    EXPECT_EQ(integrity.text(0), "ok");
  }
  EXPECT_GT(written, 0u);
  EXPECT_GT(killed_mid_write, 0) << "no kill came in the middle of a write";
}

// Two child processes add records and rewrite the same value in turn. Every record of both must be
// stored.
TEST(PageStoreProcesses, TwoProcessesWritingAtOnceLoseNoRecord) {
  StoreDir dir;
  ASSERT_TRUE(dir.open()->load().ok());
  constexpr int RECORDS = 60;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (const char* name : {"left", "right"}) {
    children.push_back(start_child([&, name] {
      ::close(go[1]);
      char byte;
      // read returns 0 only at end of file, which comes when the parent closes both write ends, so
      // both children start together.
      if (::read(go[0], &byte, 1) != 0) return 2;  // both start when the pipe closes
      auto store = PageStore::open(dir.database, std::nullopt);
      for (int i = 0; i < RECORDS; ++i) {
        const auto id = std::string(name) + "-" + std::to_string(i);
        if (!store->add_history_record(id, record_text(id, 4096)).ok()) return 1;
        // A value write after each record, so the two processes contend for the lock on every
        // step.
        if (!store->save_value("tallyvane-buyer-selection", id).ok()) return 1;
      }
      return 0;
    }));
  }
  ::close(go[0]);
  ::close(go[1]);
  for (const pid_t child : children) EXPECT_EQ(exit_code(child), 0);

  const auto data = dir.open()->load().value();
  // 60 from each process, 120 in all.
  ASSERT_EQ(data.history.size(), 2u * RECORDS);
  // Each process's records keep their order among themselves.
  for (const std::string name : {"left", "right"}) {
    // Newest first, so each process's ids count down from 59 to 0 in the list, whatever the other
    // process's records between them.
    int expected = RECORDS - 1;
    for (const auto& record : data.history) {
      if (record.id.starts_with(name)) EXPECT_EQ(record.id, name + "-" + std::to_string(expected--));
    }
    EXPECT_EQ(expected, -1) << name;
  }
}

// ---------------------------------------------------------------------------
// A full disk, a read-only file system, an immutable file: a tmpfs of our
// own, which needs the right to mount.

class SmallDisk {
 public:
  // Mounts a tmpfs of the given size on a fresh folder. Without the right to mount, it records
  // why, and the tests that need it skip.
  explicit SmallDisk(const char* size) : mount_point_(scratch_.path() / "disk") {
    fs::create_directory(mount_point_);
    const std::string options = std::string("size=") + size;
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_not_ = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + "); the test needs root";
    }
  }
  ~SmallDisk() {
    // MNT_DETACH unmounts even if something still has a file open on the disk.
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  fs::path database() const { return mount_point_ / "cn.quorvel.tallyvane" / "tallyvane.db"; }

  // Writes a filler file until the disk is full.
  void fill() {
    const auto filler = mount_point_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last few bytes, too.
    while (::write(fd, "f", 1) > 0) {
    }
    ::close(fd);
  }
  void free_space() { fs::remove(mount_point_ / "filler"); }

  // Remounts the same tmpfs with read-only either on or off, keeping its contents.
  bool remount_read_only(bool read_only) {
    const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
    return ::mount("tmpfs", mount_point_.c_str(), "tmpfs", flags, nullptr) == 0;
  }

 private:
  ScratchDir scratch_;
  fs::path mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

// Skips the test with the mount failure's reason when there is no small disk.
#define SKIP_WITHOUT(disk) \
  if (!(disk).mounted()) GTEST_SKIP() << (disk).why_not()

// Reads the file's inode flags, sets or clears the immutable flag, and writes them back. It
// returns false if the file does not open or either ioctl fails, as when the process lacks the
// right or the file system has no such flag.
bool set_immutable(const fs::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return done;
}

// A store holding one record and one value.
void fill_store(const fs::path& database) {
  auto store = PageStore::open(database, std::nullopt);
  ASSERT_TRUE(store->add_history_record("kept", record_text("kept")).ok());
  ASSERT_TRUE(store->save_value("tallyvane-buyer-settings", "buyers").ok());
}

void expect_kept(const PageData& data) {
  EXPECT_EQ(ids_of(data), std::vector<std::string>{"kept"});
  EXPECT_EQ(data.values, (Values{{"tallyvane-buyer-settings", "buyers"}}));
}

// The store is opened and loaded before the disk fills. Each of an add, a value save and a delete
// must then fail with the full-disk cause, and none may lose the record or value already stored.
TEST(PageStoreDisk, AFullDiskDuringARunFailsTheWriteAtOnceAndLosesNothingStoredBefore) {
  SmallDisk disk("1m");
  SKIP_WITHOUT(disk);
  fill_store(disk.database());
  auto store = PageStore::open(disk.database(), std::nullopt);
  ASSERT_TRUE(store->load().ok());
  disk.fill();
  // The padding of 200000 bytes is larger than the space a 1 MiB disk has left, so the add and the
  // save need new pages.
  for (const auto& write : {std::function([&] { return store->add_history_record("new", record_text("new", 200000)); }),
                            std::function([&] { return store->save_value("tallyvane-buyer-settings", std::string(200000, 'b')); }),
                            std::function([&] { return store->delete_history_records({"kept"}); })}) {
    const auto written = write();
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().find(FULL_DISK_CAUSE), std::string::npos) << written.error();
  }
  expect_kept(store->load().value());
  disk.free_space();
  // Once space is freed, the same open store writes again without being reopened.
  ASSERT_TRUE(store->add_history_record("new", record_text("new", 200000)).ok());
  EXPECT_EQ(ids_of(PageStore::open(disk.database(), std::nullopt)->load().value()),
            (std::vector<std::string>{"new", "kept"}));
}

// Opened for the first time on a full disk, the store still shows what it holds and tells, through
// save_error, that nothing can be saved.
TEST(PageStoreDisk, AStartOnAFullDiskShowsTheStoredRecordsTellsThatNothingCanBeSavedAndDeletesNothing) {
  SmallDisk disk("1m");
  SKIP_WITHOUT(disk);
  fill_store(disk.database());
  const auto before = testing::read_file(disk.database());
  disk.fill();
  const auto data = PageStore::open(disk.database(), std::nullopt)->load();
  ASSERT_TRUE(data.ok()) << data.error();
  expect_kept(*data);
  ASSERT_TRUE(data->save_error);
  EXPECT_NE(data->save_error->find(FULL_DISK_CAUSE), std::string::npos) << *data->save_error;
  // Opening and loading did not change a byte of the file or leave a journal behind.
  EXPECT_EQ(testing::read_file(disk.database()), before);
  EXPECT_FALSE(fs::exists(disk.database().string() + "-journal"));
}

TEST(PageStoreDisk, AReadOnlyStoreIsShownAndEveryWriteFails) {
  SmallDisk disk("1m");
  SKIP_WITHOUT(disk);
  fill_store(disk.database());
  // Remounted read-only after the store was filled, so the file is there but nothing can be
  // written to it.
  ASSERT_TRUE(disk.remount_read_only(true));
  auto store = PageStore::open(disk.database(), std::nullopt);
  const auto data = store->load();
  ASSERT_TRUE(data.ok()) << data.error();
  expect_kept(*data);
  EXPECT_TRUE(data->save_error);
  EXPECT_FALSE(store->add_history_record("new", record_text("new")).ok());
  // Made writable again before the test ends.
  ASSERT_TRUE(disk.remount_read_only(false));
}

// If the flag cannot be set, the test is skipped rather than failed.
TEST(PageStoreDisk, AnImmutableStoreFileIsShownAndEveryWriteFails) {
  SmallDisk disk("1m");
  SKIP_WITHOUT(disk);
  fill_store(disk.database());
  if (!set_immutable(disk.database(), true)) GTEST_SKIP() << "this file system cannot make a file immutable";
  auto store = PageStore::open(disk.database(), std::nullopt);
  const auto data = store->load();
  const auto added = store->add_history_record("new", record_text("new"));
  const auto saved = store->save_value("tallyvane-buyer-settings", "other");
  // The store is closed, and the flag cleared, before any assertion. An ASSERT that returns early
  // then cannot leave an undeletable file in the scratch folder.
  store.reset();
  ASSERT_TRUE(set_immutable(disk.database(), false));
  ASSERT_TRUE(data.ok()) << data.error();
  expect_kept(*data);
  EXPECT_TRUE(data->save_error);
  EXPECT_FALSE(added.ok());
  EXPECT_FALSE(saved.ok());
  // A new store opened on the file after the flag is cleared still finds the original record and
  // value, so the failed writes left nothing.
  expect_kept(PageStore::open(disk.database(), std::nullopt)->load().value());
}

// ---------------------------------------------------------------------------
// What stands at the store's path when it is no store of this version.

// The names in the store's folder, the store's own and its journal aside.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The one file moved aside as "tallyvane.db.unreadable-<ms>", or none.
std::optional<fs::path> moved_aside(const fs::path& database) {
  std::optional<fs::path> found;
  for (const auto& name : names_in(database.parent_path())) {
    if (!name.starts_with("tallyvane.db.unreadable-") || name.ends_with("-journal")) continue;
    EXPECT_FALSE(found) << "moved aside twice";
    found = database.parent_path() / name;
  }
  return found;
}

void put_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Opens the file with SQLite directly, creating it if needed, and runs the SQL, failing the test
// on error.
void run_sql(const fs::path& database, const char* sql) {
  auto db = sqlite::Database::open(database.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
  const auto done = db.execute(sql);
  ASSERT_TRUE(done.ok()) << done.error();
}

// The earlier version's local storage with one record, which a store made
// where none stood copies and any other store leaves out.
struct EarlierRecords {
  testing::PrivateTmpdir tmpdir;
  ScratchDir scratch;
  fs::path web_storage = scratch.path() / "app_localhost_0.localstorage";
  EarlierRecords() {
    EXPECT_TRUE(testing::write_web_storage(
        web_storage, {{"tallyvane-history", R"({"version":1,"records":[{"id":"earlier"}]})"}}));
  }
};

// For a store of a later schema version, a folder, a link to a good store or a dangling link, the
// load succeeds but reports read_error with the reason. It copies no earlier records and does not
// report a failed save. Writes fail, and afterwards the folder's entries, the file's bytes and the
// entry's type are exactly as before.
TEST(PageStoreStanding, AStoreItCannotReadIsLeftAsItStandsToldWithTheReasonAndNeverWritten) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a store of a later version",
       [](const fs::path& database) {
         fill_store(database);
         // A user_version above the one this store writes marks the file as written by a later
         // version.
         run_sql(database, "PRAGMA user_version = 2");
       },
       "由较新版本的程序写入"},
      {"a folder", [](const fs::path& database) { fs::create_directories(database / "inside"); }, "不是普通文件"},
      {"a link to a store",
       [](const fs::path& database) {
         fill_store(database.parent_path() / "elsewhere.db");
         fs::create_symlink("elsewhere.db", database);
       },
       "不是普通文件"},
      {"a dangling link", [](const fs::path& database) { fs::create_symlink("nowhere.db", database); }, "不是普通文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreDir dir;
    EarlierRecords earlier;
    fs::create_directories(dir.database.parent_path());
    c.make(dir.database);
    const auto before = names_in(dir.database.parent_path());
    // symlink_status looks at the link itself, so a link is reported as a link and not as the file
    // it points to.
    const auto type = fs::symlink_status(dir.database).type();
    // Bytes are compared only for a regular file; a folder or a link has none to read.
    const auto bytes = type == fs::file_type::regular ? testing::read_file(dir.database) : "";

    auto store = dir.open(earlier.web_storage);
    const auto data = store->load();
    ASSERT_TRUE(data.ok()) << data.error();
    ASSERT_TRUE(data->read_error);
    EXPECT_NE(data->read_error->find(c.reason), std::string::npos) << *data->read_error;
    EXPECT_TRUE(data->history.empty());
    EXPECT_FALSE(data->save_error) << "told as a failed save";
    EXPECT_FALSE(store->add_history_record("new", record_text("new")).ok());
    EXPECT_FALSE(store->save_value("tallyvane-buyer-settings", "buyers").ok());
    store.reset();

    EXPECT_EQ(names_in(dir.database.parent_path()), before);
    if (!bytes.empty()) EXPECT_EQ(testing::read_file(dir.database), bytes);
    EXPECT_EQ(fs::symlink_status(dir.database).type(), type);
  }
}

// Files that are not a usable store of this version are renamed aside with their journal, byte for
// byte. A new store is made in their place, and the earlier history in local storage is reported
// once as set aside instead of copied.
TEST(PageStoreStanding, ADamagedStoreIsMovedAsideUnchangedWithItsJournalAndANewOneTakesItsPlace) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"not a database",
       [](const fs::path& database) {
         put_file(database, std::string(5000, 'x'));
         put_file(database.string() + "-journal", "a journal of what it was");
       }},
      {"cut in half",
       [](const fs::path& database) {
         auto store = PageStore::open(database, std::nullopt);
         for (int i = 0; i < 40; ++i) ASSERT_TRUE(store->add_history_record(std::to_string(i), record_text("r", 8000)).ok());
         store.reset();
         // Halving the file cuts off pages that its header still counts.
         fs::resize_file(database, fs::file_size(database) / 2);
       }},
      {"a column missing",
       [](const fs::path& database) {
         fill_store(database);
         // Dropping position leaves a history table without a column the store relies on.
         run_sql(database, "ALTER TABLE history DROP COLUMN position");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreDir dir;
    EarlierRecords earlier;
    fs::create_directories(dir.database.parent_path());
    c.make(dir.database);
    const auto bytes = testing::read_file(dir.database);
    const auto journal = dir.database.string() + "-journal";
    const auto journal_bytes = fs::exists(journal) ? std::optional(testing::read_file(journal)) : std::nullopt;

    auto store = dir.open(earlier.web_storage);
    const auto data = store->load();
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_FALSE(data->read_error);
    EXPECT_FALSE(data->save_error);
    EXPECT_EQ(data->set_aside, std::vector<std::string>{"tallyvane-history"});
    // A new store, without the earlier version's records: they were in the damaged one.
    EXPECT_TRUE(data->history.empty());
    ASSERT_TRUE(store->add_history_record("new", record_text("new")).ok());

    const auto kept = moved_aside(dir.database);
    ASSERT_TRUE(kept);
    EXPECT_EQ(testing::read_file(*kept), bytes);
    // Only the "not a database" case made a journal; when there is one, it must move with the
    // file.
    if (journal_bytes) EXPECT_EQ(testing::read_file(kept->string() + "-journal"), *journal_bytes);
    const auto next = dir.open(earlier.web_storage)->load().value();
    EXPECT_EQ(ids_of(next), std::vector<std::string>{"new"});
    // The set-aside notice comes with the first load only; the next store opened on the same
    // folder reports nothing.
    EXPECT_TRUE(next.set_aside.empty()) << "told twice";
  }
}

// A zero-length file is treated like no file. A store is made in it, the earlier records are
// copied in, and nothing is moved aside.
TEST(PageStoreStanding, AnEmptyFileIsAStoreStillToBeMadeAndTakesTheEarlierRecords) {
  StoreDir dir;
  EarlierRecords earlier;
  fs::create_directories(dir.database.parent_path());
  put_file(dir.database, "");
  const auto data = dir.open(earlier.web_storage)->load().value();
  EXPECT_FALSE(data.read_error);
  EXPECT_EQ(ids_of(data), std::vector<std::string>{"earlier"});
  EXPECT_FALSE(moved_aside(dir.database));
}

// Tables in the store's layout with user_version 0 and no meta table are read as a store of this
// version. They are not moved aside; the missing table is added and the version set.
TEST(PageStoreStanding, AStoreRestoredFromADumpIsReadAsThisVersionAndGetsOnlyTheTablesItLacks) {
  StoreDir dir;
  EarlierRecords earlier;
  fs::create_directories(dir.database.parent_path());
  // What a dump of a store gives back: its tables and rows, user_version 0;
  // this one was taken before "meta" existed in it.
  run_sql(dir.database, R"SQL(
    CREATE TABLE history (id TEXT PRIMARY KEY, position INTEGER NOT NULL, record TEXT NOT NULL);
    CREATE TABLE page_value (key TEXT PRIMARY KEY, value TEXT NOT NULL);
    CREATE TABLE unreadable (id INTEGER PRIMARY KEY, key TEXT NOT NULL, value TEXT NOT NULL, set_aside_at INTEGER NOT NULL);
    INSERT INTO history VALUES ('older', 1, '{"id":"older"}'), ('newer', 2, '{"id":"newer"}');
    INSERT INTO page_value VALUES ('tallyvane-buyer-settings', 'buyers');
  )SQL");
  auto store = dir.open();
  const auto data = store->load();
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_FALSE(data->read_error);
  EXPECT_FALSE(data->save_error);
  EXPECT_TRUE(data->set_aside.empty());
  // Newest first comes from position: "newer" has 2 and "older" 1, so newer is listed first.
  EXPECT_EQ(ids_of(*data), (std::vector<std::string>{"newer", "older"}));
  EXPECT_EQ(data->values, (Values{{"tallyvane-buyer-settings", "buyers"}}));
  ASSERT_TRUE(store->add_history_record("new", record_text("new")).ok());
  store.reset();

  EXPECT_EQ(ids_of(dir.open()->load().value()), (std::vector<std::string>{"new", "newer", "older"}));
  auto db = sqlite::Database::open(dir.database.string(), SQLITE_OPEN_READONLY).value();
  auto version = db.prepare("PRAGMA user_version").value();
  ASSERT_TRUE(version.step().value());
  // After the store opened it, user_version is 1 and the meta table exists.
  EXPECT_EQ(version.integer(0), 1);
  auto meta = db.prepare("SELECT count(*) FROM meta").value();
  EXPECT_TRUE(meta.step().value());
  EXPECT_FALSE(moved_aside(dir.database));
}

// ---------------------------------------------------------------------------
// Another process holding the store's lock.

// Another process holding the store locked (a backup tool, or a reader
// inside a write transaction): its exclusive lock keeps readers out too,
// until it is released, from this thread or after a delay from another.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& database) {
    int ready[2];
    int release[2];
    // If a pipe cannot be made, no child starts and locked() stays false.
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = start_child([&] {
      ::close(ready[0]);
      ::close(release[1]);
      auto db = sqlite::Database::open(database.string(), SQLITE_OPEN_READWRITE);
      if (!db || !db->execute("BEGIN EXCLUSIVE").ok()) return 1;
      if (::write(ready[1], "+", 1) != 1) return 1;
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      return db->execute("COMMIT").ok() ? 0 : 1;
    });
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    // True only once the child has its lock. If the child fails before writing, its exit closes
    // the pipe and read returns 0.
    locked_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  // Joins any delayed release first, so the two never close the pipe at the same time; release
  // then does nothing if the lock is already gone.
  ~LockHolder() {
    if (delayed_.joinable()) delayed_.join();
    release();
  }

  bool locked() const { return locked_; }
  void release() {
    // release_ set to -1 marks the lock as released, which makes release safe to call more than
    // once.
    if (release_ < 0) return;
    ::close(std::exchange(release_, -1));
    // Waits for the child to commit and exit, so the lock is gone when release returns.
    exit_code(pid_);
  }
  // Releases from a second thread after the delay, while the test thread sits in a store call that
  // waits on the lock.
  void release_after(std::chrono::milliseconds delay) {
    delayed_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      release();
    });
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool locked_ = false;
  std::thread delayed_;
};

// A history record as the page writes one, with its source.
std::string sourced_record(const std::string& id, const std::string& source) {
  return nlohmann::ordered_json{{"id", id}, {"sourceType", "folder"}, {"sourcePath", source}}.dump();
}

// Going by these cases, the first duration in the options bounds how long the load waits out a
// lock and the second how long a write does. Here the load may wait a minute, so the lock released
// after 800 ms is outlasted and the load reads the store normally.
TEST(PageStoreLock, AStoreLockedAtStartIsReadOnceTheLockEnds) {
  StoreDir dir;
  fill_store(dir.database);
  LockHolder other(dir.database);
  ASSERT_TRUE(other.locked());
  other.release_after(std::chrono::milliseconds(800));
  const auto data = PageStore::open(dir.database, std::nullopt, {std::chrono::seconds(60), std::chrono::seconds(5)})->load();
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_FALSE(data->read_error) << *data->read_error;
  EXPECT_FALSE(data->save_error);
  expect_kept(*data);
}

// With only 300 ms of patience the load reports the store as in use and shows no records. Once the
// lock is released, the next write opens the store and succeeds, and nothing is moved aside.
TEST(PageStoreLock, AStoreStillLockedWhenThePatienceEndsIsToldAndOpenedAgainByTheNextWrite) {
  StoreDir dir;
  fill_store(dir.database);
  LockHolder other(dir.database);
  ASSERT_TRUE(other.locked());
  auto store = PageStore::open(dir.database, std::nullopt, {std::chrono::milliseconds(300), std::chrono::seconds(5)});
  const auto data = store->load();
  ASSERT_TRUE(data.ok()) << data.error();
  ASSERT_TRUE(data->read_error);
  EXPECT_EQ(*data->read_error, "数据库正被其他程序使用");
  EXPECT_TRUE(data->history.empty());

  other.release();
  ASSERT_TRUE(store->add_history_record("new", record_text("new")).ok());
  EXPECT_EQ(ids_of(dir.open()->load().value()), (std::vector<std::string>{"new", "kept"}));
  EXPECT_FALSE(moved_aside(dir.database));
}

// The load succeeds before the lock is taken. A write that meets the lock fails after its 200 ms
// with SQLite's locked message, and the next write after the lock ends is taken.
TEST(PageStoreLock, AWriteLockedOutDuringARunFailsWithTheCauseAndTheStoreTakesTheNextOneAfterTheLock) {
  StoreDir dir;
  fill_store(dir.database);
  auto store = PageStore::open(dir.database, std::nullopt, {std::chrono::seconds(5), std::chrono::milliseconds(200)});
  ASSERT_TRUE(store->load().ok());
  {
    // Scoped in braces so the destructor releases the lock before the second write.
    LockHolder other(dir.database);
    ASSERT_TRUE(other.locked());
    const auto refused = store->add_history_record("first", record_text("first"));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("database is locked"), std::string::npos) << refused.error();
  }
  ASSERT_TRUE(store->add_history_record("second", record_text("second")).ok());
  EXPECT_EQ(ids_of(dir.open()->load().value()), (std::vector<std::string>{"second", "kept"}));
}

// finish_by sets a deadline for the end of the program. Writes made before it wait out the lock up
// to that deadline instead of the 100 ms patience, so this one lands once the lock ends at 800 ms.
TEST(PageStoreLock, AsTheProgramEndsAWriteWaitsOutALockThatEndsInTime) {
  StoreDir dir;
  fill_store(dir.database);
  auto store = PageStore::open(dir.database, std::nullopt, {std::chrono::seconds(5), std::chrono::milliseconds(100)});
  ASSERT_TRUE(store->load().ok());
  LockHolder other(dir.database);
  ASSERT_TRUE(other.locked());
  other.release_after(std::chrono::milliseconds(800));
  store->finish_by(std::chrono::steady_clock::now() + std::chrono::seconds(60));
  const auto written = store->add_history_record("last", sourced_record("last", "/票据/三月"));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(ids_of(dir.open()->load().value()), (std::vector<std::string>{"last", "kept"}));
}

// Locked from the start as well as at the end: with a deadline of 600 ms, both writes fail, and
// each leaves one error line in the log. The record's line names its id and its source folder, and
// the value's line names its key.
TEST(PageStoreLock, AsTheProgramEndsAWriteStillLockedOutAtTheDeadlineIsLoggedNamingItsRecord) {
  StoreDir dir;
  fill_store(dir.database);
  // Locked from the start as well: the store is opened at the end.
  LockHolder other(dir.database);
  ASSERT_TRUE(other.locked());
  auto store = PageStore::open(dir.database, std::nullopt, {std::chrono::milliseconds(100), std::chrono::milliseconds(100)});
  ASSERT_TRUE(store->load().value().read_error);
  testing::CapturedLog log({""});
  store->finish_by(std::chrono::steady_clock::now() + std::chrono::milliseconds(600));
  EXPECT_FALSE(store->add_history_record("1767225600000-abc", sourced_record("1767225600000-abc", "/票据/三月")).ok());
  EXPECT_FALSE(store->save_value("tallyvane-buyer-settings", "buyers").ok());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u) << log.text();
  for (const auto& [line, names] : {std::pair(lines[0], std::vector<std::string>{"1767225600000-abc", "/票据/三月"}),
                                    std::pair(lines[1], std::vector<std::string>{"tallyvane-buyer-settings"})}) {
    EXPECT_TRUE(line.starts_with("error ")) << line;
    for (const auto& name : names) EXPECT_NE(line.find(name), std::string::npos) << line;
  }
}

// ---------------------------------------------------------------------------
// Deleted records give their space back.

TEST(PageStoreSpace, DeletedRecordsGiveTheirSpaceBackInANewStoreAndInOneMadeBeforeThat) {
  // Both with a store made by this version and with one whose freeing of pages was switched off
  // before this version reopened it, deleting must shrink the file.
  for (const bool made_before : {false, true}) {
    SCOPED_TRACE(made_before ? "a store that kept its freed pages" : "a new store");
    StoreDir dir;
    auto store = dir.open();
    ASSERT_TRUE(store->load().ok());
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) {
      ids.push_back(std::to_string(i));
      ASSERT_TRUE(store->add_history_record(ids.back(), record_text(ids.back(), 64 << 10)).ok());
    }
    if (made_before) {
      store.reset();
      // VACUUM rebuilds the file so the auto_vacuum setting of NONE takes effect, giving a store
      // that keeps freed pages.
      run_sql(dir.database, "PRAGMA auto_vacuum = NONE; VACUUM");
      store = dir.open();
      ASSERT_TRUE(store->load().ok());
    }
    const auto full = fs::file_size(dir.database);
    // 40 records of 64 KiB of padding each come to more than 40 × 65536 = 2621440 bytes.
    ASSERT_GT(full, 40u * (64 << 10));
    // Removes the last id from the list, so record 39 is kept and the other 39 are deleted.
    ids.pop_back();
    ASSERT_TRUE(store->delete_history_records(ids).ok());
    // The file must fall below a tenth of its full size, which only happens if the freed pages are
    // given back to the file system.
    EXPECT_LT(fs::file_size(dir.database), full / 10);
    EXPECT_EQ(ids_of(dir.open()->load().value()), std::vector<std::string>{"39"});
  }
}

// ---------------------------------------------------------------------------
// The earlier version's records in the web view's local storage.

// Every file of the local-storage folder with its bytes.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = testing::read_file(entry.path());
  }
  return files;
}

// Wraps record texts in a history value; for records a and b it gives
// {"version":1,"records":[a,b]}.
std::string history_value(const std::vector<std::string>& records, int version = 1) {
  std::string text = "{\"version\":" + std::to_string(version) + ",\"records\":[";
  for (std::size_t i = 0; i < records.size(); ++i) text += (i ? "," : "") + records[i];
  return text + "]}";
}

// A fresh store folder, with a local-storage path nested in the same scratch folder.
struct Migration : ::testing::Test {
  StoreDir dir;
  testing::PrivateTmpdir tmpdir;
  fs::path web_storage = dir.scratch.path() / "webview" / "localstorage" / "app_localhost_0.localstorage";
};

// Records are copied in the order stored, april before march, with their texts unchanged. The five
// known values are copied, while values with an unreadable suffix go to the kept-aside table under
// their full keys. The sign-in and probe keys are left out, and the local-storage files are byte
// for byte as before.
TEST_F(Migration, CopiesEveryRecordOnceLeavesTheLocalStorageUntouchedAndKeepsEarlierBackupsAside) {
  const std::string march = R"({"id":"1767225600000-a","sourceName":"三月","result":{"grand_total":12936434.88}})";
  const std::string april = R"({"id":"1767225600001-b","sourceName":"四月 📄","remark":"差旅"})";
  const Values items = {
      {"tallyvane-history", history_value({april, march})},
      {"tallyvane-buyer-settings", R"({"version":1,"buyers":[{"id":"b1","name":"甲公司","taxId":"91110108MA01ABCD2X"}]})"},
      {"tallyvane-buyer-selection", R"({"version":1,"selectedBuyerIds":["b1"]})"},
      {"tallyvane-onboarding", R"({"version":1,"hasSeenWelcome":true})"},
      {"tallyvane-demo-mode", R"({"version":1,"enabled":false,"unlocked":true})"},
      {"version_skipped", "1.7.0"},
      {"tallyvane-history.unreadable-1767225600000", R"({"version":2,"records":[]})"},
      {"tallyvane-buyer-settings.unreadable-1767225600002", "{{"},
      // Not the store's: the sign-in lives in the login file, the probe held nothing.
      {"tallyvane-auth", R"({"version":2,"state":{"isLoggedIn":true,"user":null}})"},
      {"tallyvane-storage-check", "1767225600000-x"},
  };
  ASSERT_TRUE(testing::write_web_storage(web_storage, items));
  const auto before = files_in(web_storage.parent_path());

  const auto data = dir.open(web_storage)->load();
  ASSERT_TRUE(data.ok()) << data.error();
  EXPECT_FALSE(data->save_error);
  EXPECT_TRUE(data->set_aside.empty());
  ASSERT_EQ(ids_of(*data), (std::vector<std::string>{"1767225600001-b", "1767225600000-a"}));
  EXPECT_EQ(data->history[0].text, april);
  EXPECT_EQ(data->history[1].text, march);
  Values values = data->values;
  std::sort(values.begin(), values.end());
  // Sorted by key, the expected values are the selection, the settings, the demo mode, the
  // onboarding and the skipped version, which are the items at indices 2, 1, 4, 3 and 5.
  EXPECT_EQ(values, (Values{items[2], items[1], items[4], items[3], items[5]}));
  EXPECT_EQ(kept_aside(dir.database), (Values{items[6], items[7]}));
  EXPECT_EQ(files_in(web_storage.parent_path()), before);
  EXPECT_TRUE(tmpdir.leftovers().empty());

  // Copied once: what the local storage holds later is not copied again.
  ASSERT_TRUE(testing::write_web_storage(web_storage, {{"tallyvane-history", history_value({})}, {"version_skipped", "9.9.9"}}));
  auto store = dir.open(web_storage);
  ASSERT_TRUE(store->delete_history_records({"1767225600000-a"}).ok());
  const auto again = dir.open(web_storage)->load().value();
  EXPECT_EQ(ids_of(again), std::vector<std::string>{"1767225600001-b"});
  EXPECT_EQ(kept_aside(dir.database).size(), 2u);
}

// A history of a version the page cannot read, over 5 MiB, is not copied record by record. It is
// kept aside whole, reported once, and leaves the store writable; the buyers value beside it is
// copied as usual.
TEST_F(Migration, AnUnreadableHistoryLargerThanTheOldQuotaIsKeptAsideWholeToldOnceAndNewRecordsAreSaved) {
  // 60 analyses of 100 invoices in a version the page cannot read: over 5 MB.
  std::string invoices;
  for (int i = 0; i < 100; ++i) {
    invoices += (i ? "," : "") + std::string(R"({"file_name":"发票)") + std::to_string(i) +
                R"(.pdf","buyer_name":"朗泽汇科技（北京）有限公司","padding":")" + std::string(800, 'p') + "\"}";
  }
  std::vector<std::string> records;
  for (int i = 0; i < 60; ++i) records.push_back(R"({"id":")" + std::to_string(i) + R"(","invoices":[)" + invoices + "]}");
  const std::string newer = history_value(records, 2);
  // 60 records of 100 invoices, each invoice carrying 800 bytes of padding, take the value past 5
  // × 2^20 bytes.
  ASSERT_GT(newer.size(), 5u << 20);
  const std::string buyers = R"({"version":1,"buyers":[]})";
  ASSERT_TRUE(testing::write_web_storage(web_storage, {{"tallyvane-history", newer}, {"tallyvane-buyer-settings", buyers}}));

  auto store = dir.open(web_storage);
  const auto data = store->load().value();
  EXPECT_TRUE(data.history.empty());
  EXPECT_EQ(data.values, (Values{{"tallyvane-buyer-settings", buyers}}));
  EXPECT_EQ(data.set_aside, std::vector<std::string>{"tallyvane-history"});
  ASSERT_TRUE(store->add_history_record("new", record_text("new")).ok());

  const auto next = dir.open(web_storage)->load().value();
  EXPECT_TRUE(next.set_aside.empty()) << "told a second time";
  EXPECT_EQ(ids_of(next), std::vector<std::string>{"new"});
  EXPECT_EQ(kept_aside(dir.database), (Values{{"tallyvane-history", newer}}));
}

// When one entry cannot be taken, because it is null, has a numeric id or repeats an id already
// copied, the good record "g" is copied once. The whole value, with the odd entry, is kept aside
// and reported.
TEST_F(Migration, AHistoryWithEntriesItCannotSplitKeepsTheGoodOnesAndTheWholeValueAside) {
  const std::string good = R"({"id":"g","sourceName":"好"})";
  for (const auto& odd : {std::string(R"(null)"), std::string(R"({"id":7})"), good}) {
    SCOPED_TRACE(odd);
    StoreDir fresh;
    const std::string value = history_value({good, odd});
    ASSERT_TRUE(testing::write_web_storage(web_storage, {{"tallyvane-history", value}}));
    const auto data = fresh.open(web_storage)->load().value();
    EXPECT_EQ(ids_of(data), std::vector<std::string>{"g"});
    EXPECT_EQ(data.set_aside, std::vector<std::string>{"tallyvane-history"});
    EXPECT_EQ(kept_aside(fresh.database), (Values{{"tallyvane-history", value}}));
  }
}

TEST_F(Migration, ReadsWhatAKilledWebProcessLeftInItsLog) {
  // The last argument leaves the written item in the local storage's write-ahead log without
  // merging it, as a killed web process would; the -wal file must exist.
  ASSERT_TRUE(testing::write_web_storage(web_storage, {{"version_skipped", "1.7.0"}}, true));
  ASSERT_TRUE(fs::exists(web_storage.string() + "-wal"));
  const auto before = files_in(web_storage.parent_path());
  const auto data = dir.open(web_storage)->load().value();
  // The value is read from the log, and the files, log included, are left byte for byte as they
  // were.
  EXPECT_EQ(data.values, (Values{{"version_skipped", "1.7.0"}}));
  EXPECT_EQ(files_in(web_storage.parent_path()), before);
}

// The store exists and the disk is full at the first start that would copy the old records. They
// are shown from local storage beside the stored ones, with the store's own buyers value kept over
// the old one. Nothing is reported as set aside yet, since nothing could be kept aside.
TEST_F(Migration, RecordsThatCannotBeCopiedYetAreShownAndCopiedByTheFirstWriteTheStoreTakes) {
  SmallDisk disk("1m");
  SKIP_WITHOUT(disk);
  // A history with an entry that cannot be split: "old" is copied, the whole value kept aside.
  const std::string history = history_value({R"({"id":"old"})", "null"});
  ASSERT_TRUE(testing::write_web_storage(web_storage, {{"tallyvane-history", history},
                                                       {"tallyvane-buyer-settings", "old buyers"}}));
  // The first start of this version on a store that cannot be written.
  fill_store(disk.database());
  disk.fill();
  auto store = PageStore::open(disk.database(), web_storage);
  const auto shown = store->load().value();
  EXPECT_TRUE(shown.save_error);
  EXPECT_EQ(ids_of(shown), (std::vector<std::string>{"kept", "old"}));
  EXPECT_EQ(shown.values, (Values{{"tallyvane-buyer-settings", "buyers"}}));
  EXPECT_TRUE(shown.set_aside.empty()) << "told before it was kept aside";

  // Room again during the run: the first write copies them, in its own transaction.
  disk.free_space();
  // This first write after space is freed copies the old record and keeps the whole history aside,
  // in its own transaction, before deleting the old record.
  ASSERT_TRUE(store->delete_history_records({"old"}).ok());
  const auto next = PageStore::open(disk.database(), web_storage)->load().value();
  EXPECT_FALSE(next.save_error);
  EXPECT_EQ(ids_of(next), std::vector<std::string>{"kept"});
  EXPECT_EQ(next.values, (Values{{"tallyvane-buyer-settings", "buyers"}}));
  // The set-aside notice comes on the first load after the copy, and is not repeated on the next.
  EXPECT_EQ(next.set_aside, std::vector<std::string>{"tallyvane-history"});
  EXPECT_EQ(kept_aside(disk.database()), (Values{{"tallyvane-history", history}}));
  EXPECT_TRUE(PageStore::open(disk.database(), web_storage)->load().value().set_aside.empty()) << "told twice";
}

// The load as the page reads it, line by line: every record's text comes
// back unchanged, whatever it holds.
TEST(PageLoadLines, EveryRecordIsTwoLinesThatGiveBackItsIdAndText) {
  PageData data;
  data.history = {
      {"1-a", record_text("1-a")},
      // Quotes and a line break in the id; not JSON at all.
      {"2-\"b\"\n", "{not json"},
      // A line break, as only a damaged or hand-made text holds one.
      {"3-c", "{\"id\":\"3-c\",\n\"remark\":\"换行\"}"},
      {"4-d", ""},
  };
  data.values = {{"tallyvane-buyer-settings", R"({"version":1,"buyers":[]})"}};
  data.set_aside = {"tallyvane-history"};
  data.save_error = "数据保存失败: disk full";
  data.read_error = "数据库正被其他程序使用";
  const std::string lines = to_lines(data);

  std::vector<std::string> line;
  // Splits at each '\n'. The output ends with one, so nothing follows the last line.
  for (std::size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
    line.push_back(lines.substr(start, end - start));
  }
  // One header line and two per record: 1 + 2 × 4 = 9 for the four records here.
  ASSERT_EQ(line.size(), 1 + 2 * data.history.size());
  ASSERT_EQ(lines.back(), '\n');
  EXPECT_EQ(nlohmann::json::parse(line[0]),
            nlohmann::json::parse(R"({"values":{"tallyvane-buyer-settings":"{\"version\":1,\"buyers\":[]}"},)"
                                  R"("set_aside":["tallyvane-history"],"save_error":"数据保存失败: disk full",)"
                                  R"("read_error":"数据库正被其他程序使用"})"));
  for (std::size_t i = 0; i < data.history.size(); ++i) {
    const auto& [id, text] = data.history[i];
    EXPECT_EQ(nlohmann::json::parse(line[1 + 2 * i]), id);
    const auto& sent = line[2 + 2 * i];
    // Undoes the "#" form, so either form must give back the text as stored.
    const std::string back = sent.starts_with('#') ? nlohmann::json::parse(sent.substr(1)).get<std::string>() : sent;
    EXPECT_EQ(back, text) << id;
    // Texts without a line break go as they are, so the page parses each once.
    EXPECT_EQ(sent.starts_with('#'), text.find('\n') != std::string::npos) << id;
  }
}

}  // namespace
}  // namespace tallyvane
