// The sign-in state: held token and account, the login file "auth.json"
// (format, permissions, atomic replacement) and the restore at start-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "auth.h"
#include "captured_log.h"
#include "scoped_env.h"
#include "scratch_dir.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::read_file;
using testing::ScratchDir;

// A fixed user written by the save tests and compared against after a reload, so one value checks
// every member of the user record.
const UserInfo SOME_USER{"user-13800138000-1700000000000", "138****8000", "用户8000"};
// A complete login file in the compact, ordered form the save tests expect; the damage and restore
// tests change or pad it.
const std::string VALID_FILE =
    R"({"token":"tk-1","account":"13800138000","user":{"id":"user-1","account":"138****8000","nickname":"N"}})";

// Creates a state manager for the given data folder. Creation restores any login file already
// there, so tests that need a clean start make the manager before writing the file.
std::unique_ptr<AuthStateManager> make_state(std::optional<fs::path> data_dir) {
  AuthSettings settings;
  settings.gateway_base_url = "http://127.0.0.1:9";
  settings.app_data_dir = std::move(data_dir);
  auto state = AuthStateManager::create(std::move(settings));
  EXPECT_TRUE(state) << state.error();
  return std::move(*state);
}

// Only the permission bits are kept. For example, a regular file with mode 0100600 gives 0600, so
// the checks compare against 0600 and 0700 directly.
unsigned permissions(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// The login file always lives in the "com.tallyvane" subfolder of the data folder.
fs::path login_file(const ScratchDir& dir) { return dir.path() / "com.tallyvane" / "auth.json"; }

// Clearing the token only forgets the values held in memory: the file saved just before stays on
// disk, and only remove_file deletes it.
TEST(SignInState, SetGetAndClearTokenAndAccount) {
  ScratchDir dir;
  auto state = make_state(dir.path());
  EXPECT_FALSE(state->get_token());
  EXPECT_FALSE(state->get_account());
  state->set_token("t1", "a1");
  EXPECT_EQ(state->get_token(), "t1");
  EXPECT_EQ(state->get_account(), "a1");
  state->set_token("t2", "a2");
  EXPECT_EQ(state->get_token(), "t2");
  EXPECT_EQ(state->get_account(), "a2");
  state->save_to_file(SOME_USER);
  state->clear_token();
  EXPECT_FALSE(state->get_token());
  EXPECT_FALSE(state->get_account());
  EXPECT_TRUE(fs::exists(login_file(dir)));
}

TEST(SignInState, RequestsTimeOutAfterTenSecondsByDefault) {
  EXPECT_EQ(AuthSettings{}.request_timeout, std::chrono::seconds(10));
}

TEST(SignInState, StoragePathIsInTheDataFolder) {
  ScratchDir dir;
  EXPECT_EQ(make_state(dir.path())->get_storage_path(), login_file(dir));
  // Without a data folder there is no storage path, so saving and loading have nowhere to go.
  EXPECT_FALSE(make_state(std::nullopt)->get_storage_path());
}

TEST(SignInState, DefaultDataFolderFollowsXdgThenHome) {
  {
    const testing::ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(default_app_data_dir(), fs::path("/data/xdg"));
  }
  {
    // A relative XDG_DATA_HOME is ignored, and the folder falls back to HOME plus ".local/share".
    const testing::ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    const testing::ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(default_app_data_dir(), fs::path("/home/someone/.local/share"));
  }
  // With XDG_DATA_HOME unset and HOME empty, neither variable gives a folder.
  const testing::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  const testing::ScopedEnv home("HOME", "");
  const auto from_user_database = default_app_data_dir();
  ASSERT_TRUE(from_user_database);  // the test user has an entry
  EXPECT_EQ(from_user_database->filename(), "share");
}

TEST(LoginFile, SavedSignInReadsBack) {
  ScratchDir dir;
  auto state = make_state(dir.path());
  // The newline and quotes in the token check that string escaping survives the write and the read
  // back.
  state->set_token("tok\n\"x\"", "13800138000");
  state->save_to_file(SOME_USER);

  auto fresh = make_state(dir.path());
  // The fresh manager has already restored the file at creation. Clearing first makes the token
  // checked below come from load_from_file itself.
  fresh->clear_token();
  const auto user = fresh->load_from_file();
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, SOME_USER);
  EXPECT_EQ(fresh->get_token(), "tok\n\"x\"");
  EXPECT_EQ(fresh->get_account(), "13800138000");
}

// The expected text has no whitespace and keeps the non-ASCII nickname as raw UTF-8 rather than
// escapes.
TEST(LoginFile, IsCompactWithItsMembersInOrder) {
  ScratchDir dir;
  auto state = make_state(dir.path());
  state->set_token("tk", "a@b.c");
  state->save_to_file({"i", "a***@b.c", "名"});
  EXPECT_EQ(read_file(login_file(dir)),
            R"({"token":"tk","account":"a@b.c","user":{"id":"i","account":"a***@b.c","nickname":"名"}})");
}

TEST(LoginFile, IsPrivateToItsOwner) {
  ScratchDir dir;
  // The data folder does not exist yet, so saving must create every missing parent folder.
  auto state = make_state(dir.path() / "not" / "yet");
  state->set_token("tk", "acc");
  state->save_to_file(SOME_USER);
  const fs::path file = dir.path() / "not" / "yet" / "com.tallyvane" / "auth.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(permissions(file), 0600u);
  EXPECT_EQ(permissions(file.parent_path()), 0700u);

  ::chmod(file.c_str(), 0644);
  state->save_to_file(SOME_USER);
  EXPECT_EQ(permissions(file), 0600u);
  // Nothing but the file is left in the folder: no temporary copies.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// With no token held, saving creates no folder and overwrites no existing file.
TEST(LoginFile, SavingWhileSignedOutChangesNothing) {
  ScratchDir dir;
  auto state = make_state(dir.path());
  state->save_to_file(SOME_USER);
  EXPECT_FALSE(fs::exists(dir.path() / "com.tallyvane"));

  dir.write("com.tallyvane/auth.json", "old bytes");
  state->save_to_file(SOME_USER);
  EXPECT_EQ(read_file(login_file(dir)), "old bytes");
}

TEST(LoginFile, UnwritableFolderIsIgnored) {
  ScratchDir dir;
  // A regular file sits where the data folder should be. Saving must fail quietly, and the held
  // token must survive.
  dir.write("blocked", "a file where the data folder should be");
  auto state = make_state(dir.path() / "blocked");
  state->set_token("tk", "acc");
  state->save_to_file(SOME_USER);
  EXPECT_EQ(state->get_token(), "tk");
}

TEST(LoginFile, DamagedFilesReadAsNoSavedSignIn) {
  const std::string user = R"({"id":"i","account":"a","nickname":"n"})";
  // The list covers empty input, JSON that is not an object, a duplicated key, a null or mistyped
  // member, a missing member, trailing bytes, an embedded NUL, a truncated file, and a string
  // holding raw escaped bytes.
  const std::vector<std::string> files = {
      "",
      "null",
      "\"a string\"",
      R"({"token":"t","token":"t","account":"a","user":)" + user + "}",
      R"({"token":"t","account":"a","user":null})",
      R"({"token":5,"account":"a","user":)" + user + "}",
      R"({"token":"t","user":)" + user + "}",
      VALID_FILE + "x",
      VALID_FILE + std::string("\0x", 2),
      VALID_FILE.substr(0, VALID_FILE.size() / 2),
      "{\"token\":\"\xC3\x28\",\"account\":\"a\",\"user\":" + user + "}",
  };
  for (const auto& content : files) {
    ScratchDir dir;
    dir.write("com.tallyvane/auth.json", content);
    auto state = make_state(dir.path());
    // Values are held before loading, so the test can see that a failed load leaves them untouched
    // and rewrites nothing.
    state->set_token("held", "account");
    EXPECT_FALSE(state->load_from_file()) << content;
    EXPECT_EQ(state->get_token(), "held") << content;
    EXPECT_EQ(state->get_account(), "account") << content;
    EXPECT_EQ(read_file(login_file(dir)), content);
  }
}

TEST(LoginFile, AFolderInPlaceOfTheFileIsNoSavedSignIn) {
  ScratchDir dir;
  // A directory takes the file's place. Restore, load and save must all leave it alone, and saving
  // leaves no temporary entry beside it.
  fs::create_directories(login_file(dir));
  auto state = make_state(dir.path());
  EXPECT_FALSE(state->get_token());
  EXPECT_FALSE(state->load_from_file());
  state->set_token("tk", "acc");
  state->save_to_file(SOME_USER);
  EXPECT_TRUE(fs::is_directory(login_file(dir)));
  EXPECT_EQ(std::distance(fs::directory_iterator(login_file(dir).parent_path()), fs::directory_iterator()), 1);
}

// Members in another order, unknown keys with nested values, and a trailing newline are all
// accepted. A save writes back only the known members, in fixed order.
TEST(LoginFile, OtherOrderAndExtraKeysReadAndAreDroppedOnSave) {
  ScratchDir dir;
  dir.write("com.tallyvane/auth.json",
            R"({"x":[1,{"y":null}],"user":{"nickname":"n","extra":true,"account":"a","id":"i"},"account":"acc","token":"t"})"
            "\n");
  auto state = make_state(dir.path());
  const auto user = state->load_from_file();
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, (UserInfo{"i", "a", "n"}));
  state->save_to_file(*user);
  EXPECT_EQ(read_file(login_file(dir)), R"({"token":"t","account":"acc","user":{"id":"i","account":"a","nickname":"n"}})");
}

TEST(LoginFile, RemoveDeletesTheFileAndKeepsTheFolder) {
  ScratchDir dir;
  auto state = make_state(dir.path());
  // Removing when there is no file is a no-op. When the file exists, only the file goes and the
  // folder stays.
  state->remove_file();  // no file: nothing happens
  dir.write("com.tallyvane/auth.json", VALID_FILE);
  state->remove_file();
  EXPECT_FALSE(fs::exists(login_file(dir)));
  EXPECT_TRUE(fs::is_directory(dir.path() / "com.tallyvane"));
}

TEST(LoginFile, ReadersNeverSeeAHalfWrittenFile) {
  ScratchDir dir;
  auto writer_state = make_state(dir.path());
  auto reader_state = make_state(dir.path());
  // The 64 KiB token makes each write large. The first save, before the thread starts, ensures the
  // reader never counts a missing file as unreadable.
  writer_state->set_token(std::string(64 * 1024, 't'), "13800138000");
  writer_state->save_to_file(SOME_USER);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) writer_state->save_to_file({std::to_string(i), "a", std::string(1000, 'n')});
    done = true;
  });
  int unreadable = 0;
  while (!done) unreadable += reader_state->load_from_file() ? 0 : 1;
  writer.join();
  EXPECT_EQ(unreadable, 0);
}

TEST(Restore, StartsSignedInFromAValidFileAndLogsNoToken) {
  ScratchDir dir;
  dir.write("com.tallyvane/auth.json", VALID_FILE);
  // The log is captured before the manager is created, because the restore logs during creation.
  CapturedLog log;
  auto state = make_state(dir.path());
  EXPECT_EQ(state->get_token(), "tk-1");
  EXPECT_EQ(state->get_account(), "13800138000");
  // Exactly one line is logged, and its fixed text holds neither the token nor the account.
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_EQ(log.lines()[0], "info tallyvane_lib::auth 从文件加载 token");
}

TEST(Restore, StartsSignedOutSilentlyWithoutAUsableFile) {
  ScratchDir damaged;
  damaged.write("com.tallyvane/auth.json", R"({"token":"t"})");
  ScratchDir empty;
  // The three cases are no data folder, an empty folder, and a file missing members. All three
  // must start signed out without logging, and the damaged file is left as it was.
  for (const auto& data_dir : {std::optional<fs::path>{}, std::optional(empty.path()),
                               std::optional(damaged.path())}) {
    CapturedLog log;
    auto state = make_state(data_dir);
    EXPECT_FALSE(state->get_token());
    EXPECT_FALSE(state->get_account());
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_EQ(read_file(login_file(damaged)), R"({"token":"t"})");
}

// Only a regular file of at most 1 MiB is read: anything else at the login
// file's place is no saved sign-in, found without waiting on it or reading
// it to its end.
TEST(Restore, ReadsOnlyASmallRegularFile) {
  // Pads the valid file with trailing spaces up to an exact byte size, so only the size decides
  // each case. For example, padded(1048576) adds 1048576 − VALID_FILE.size() spaces; the size must
  // be at least VALID_FILE.size().
  const auto padded = [](std::size_t size) { return VALID_FILE + std::string(size - VALID_FILE.size(), ' '); };
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> make;
    bool restored;
  };
  // A FIFO would block an open, and /dev/zero never ends. The 1 MiB limit is inclusive, and a
  // symlink to a regular file is followed.
  const std::vector<Case> cases = {
      {"fifo", [](const ScratchDir& dir) { ASSERT_EQ(::mkfifo(login_file(dir).c_str(), 0600), 0); }, false},
      {"link to /dev/zero", [](const ScratchDir& dir) { fs::create_symlink("/dev/zero", login_file(dir)); }, false},
      {"over 1 MiB", [&](const ScratchDir& dir) { dir.write("com.tallyvane/auth.json", padded(1024 * 1024 + 1)); },
       false},
      {"1 MiB", [&](const ScratchDir& dir) { dir.write("com.tallyvane/auth.json", padded(1024 * 1024)); }, true},
      {"link to a file",
       [](const ScratchDir& dir) {
         dir.write("com.tallyvane/elsewhere.json", VALID_FILE);
         // The relative link target resolves against the link's own folder, the same folder that
         // holds the login file.
         fs::create_symlink("elsewhere.json", login_file(dir));
       },
       true},
  };
  for (const auto& test : cases) {
    ScratchDir dir;
    // The cases create entries directly in the subfolder, so it must exist first.
    fs::create_directories(login_file(dir).parent_path());
    test.make(dir);
    // The restore runs on another thread, so a hang shows up as a timeout instead of stalling the
    // suite. The reference to dir is used before dir goes out of scope, because get() waits.
    auto restore = std::async(std::launch::async, [&] { return make_state(dir.path()); });
    if (restore.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Give a reader stuck on a FIFO its writer, so that the test ends.
      ::close(::open(login_file(dir).c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << test.name << ": the restore waits on the file";
    }
    const auto state = restore.get();
    EXPECT_EQ(state->get_token().has_value(), test.restored) << test.name;
  }
}

TEST(Restore, EmptyTokenAndAccountAreTakenAsTheyStand) {
  ScratchDir dir;
  // The empty strings are present values: the token and account read back as "", not as absent.
  dir.write("com.tallyvane/auth.json", R"({"token":"","account":"","user":{"id":"","account":"","nickname":""}})");
  auto state = make_state(dir.path());
  EXPECT_EQ(state->get_token(), "");
  EXPECT_EQ(state->get_account(), "");
}

}  // namespace
}  // namespace tallyvane
