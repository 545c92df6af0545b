#include "temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "private_tmpdir.h"
#include "scoped_env.h"
#include "scratch_dir.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::PrivateTmpdir;

fs::path parent_in(const PrivateTmpdir& tmp) { return tmp.path() / ("tallyvane-" + std::to_string(geteuid())); }

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(TempDir, PrivateFolderInAPrivateParentBesideItsLock) {
  PrivateTmpdir tmp;
  auto made = TempDir::create();
  ASSERT_TRUE(made) << made.error();
  const fs::path path = made->path();
  EXPECT_EQ(path.parent_path(), parent_in(tmp));
  EXPECT_EQ(mode_of(parent_in(tmp)), 0700u);
  const std::string name = path.filename().string();
  ASSERT_EQ(name.size(), 10u);
  EXPECT_TRUE(name.starts_with(".tmp"));
  EXPECT_TRUE(std::all_of(name.begin() + 4, name.end(), [](unsigned char c) { return std::isalnum(c); }));
  EXPECT_EQ(mode_of(path), 0700u);
  EXPECT_EQ(mode_of(path.string() + ".lock"), 0600u);
}

TEST(TempDir, OwnerTakesTheFolderAndItsLockAlong) {
  PrivateTmpdir tmp;
  {
    auto first = TempDir::create();
    ASSERT_TRUE(first);
    fs::create_directories(fs::path(first->path()) / "a/b");
    std::ofstream(fs::path(first->path()) / "a/b/c.pdf") << "x";
    TempDir moved = std::move(first).value();
    auto second = TempDir::create();
    ASSERT_TRUE(second);
    moved = std::move(second).value();  // the first folder goes here
    EXPECT_EQ(tmp.leftovers().size(), 2u);  // the second folder and its lock
  }
  EXPECT_TRUE(tmp.leftovers().empty());
}

// A folder beside what it will replace: named for what it holds, gone with
// its lock when its owner lets go, or left alone when released.
TEST(TempDir, FolderInAGivenParentGoesWithItsLockOrIsReleased) {
  testing::ScratchDir beside;
  PrivateTmpdir tmp;  // made last: the scratch folder lies outside it
  const auto names = [&beside] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(beside.path())) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  fs::path kept;
  {
    auto dropped = TempDir::create_in(beside.path(), ".app-update-");
    auto released = TempDir::create_in(beside.path(), ".app-old-");
    ASSERT_TRUE(dropped && released);
    const std::string name = fs::path(dropped->path()).filename();
    EXPECT_EQ(name.size(), std::string(".app-update-").size() + 6);
    EXPECT_TRUE(name.starts_with(".app-update-"));
    EXPECT_EQ(fs::path(dropped->path()).parent_path(), beside.path());
    EXPECT_EQ(mode_of(dropped->path()), 0700u);
    EXPECT_EQ(mode_of(dropped->path() + ".lock"), 0600u);
    std::ofstream(fs::path(dropped->path()) / "a.txt") << "x";
    std::ofstream(fs::path(released->path()) / "b.txt") << "y";
    kept = released->path();
    released->release();
    EXPECT_EQ(names().size(), 3u) << "two folders, one lock";
  }
  EXPECT_EQ(names(), std::vector<std::string>{kept.filename()});
  EXPECT_EQ(testing::read_file(kept / "b.txt"), "y");
  EXPECT_TRUE(tmp.leftovers().empty()) << "nothing in the private parent";
}

// Gives `folder` to another user: for real when the test runs as root,
// else as the program sees it.
void give_away(const fs::path& folder) {
  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  } else {
    regard_as_foreign(folder.string());
  }
}

// Ways another user can hold the usual parent's name.
enum class Taken { foreign_folder, link, file };

// Puts what `taken` says in place of the usual parent; answers the folder
// it must leave alone (empty).
fs::path take_usual_parent(const PrivateTmpdir& tmp, Taken taken, const testing::ScratchDir& elsewhere) {
  switch (taken) {
    case Taken::foreign_folder:
      fs::create_directory(parent_in(tmp));
      give_away(parent_in(tmp));
      return parent_in(tmp);
    case Taken::link:
      fs::create_directory_symlink(elsewhere.path(), parent_in(tmp));
      return elsewhere.path();
    case Taken::file:
      std::ofstream(parent_in(tmp)) << "";
      return {};
  }
  return {};
}

void PrintTo(Taken taken, std::ostream* out) {
  *out << (taken == Taken::foreign_folder ? "another user's folder" : taken == Taken::link ? "a link" : "a file");
}

class TakenParent : public ::testing::TestWithParam<Taken> {};

// The runtime folder first, else the program's cache folder; what holds
// the usual name is never touched.
TEST_P(TakenParent, IsLeftAloneForAPrivateOneElsewhere) {
  testing::ScratchDir elsewhere, runtime, cache;
  PrivateTmpdir tmp;  // made last: the scratch folders lie outside it
  const fs::path left_alone = take_usual_parent(tmp, GetParam(), elsewhere);
  for (const bool with_runtime : {true, false}) {
    SCOPED_TRACE(with_runtime ? "runtime folder" : "cache folder");
    const testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", with_runtime ? std::optional(runtime.path().string())
                                                                          : std::nullopt);
    const testing::ScopedEnv cache_dir("XDG_CACHE_HOME", cache.path().string());
    const fs::path expected = with_runtime ? runtime.path() / "tallyvane" : cache.path() / "cn.quorvel.tallyvane/tmp";
    auto made = TempDir::create();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(fs::path(made->path()).parent_path(), expected);
    EXPECT_EQ(mode_of(expected), 0700u);
    EXPECT_EQ(temp_dir_parent().value(), expected.string());
    if (!left_alone.empty()) EXPECT_TRUE(fs::is_empty(left_alone));
  }
  EXPECT_TRUE(tmp.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, TakenParent, ::testing::Values(Taken::foreign_folder, Taken::link, Taken::file));

TEST(TempDir, ParentElsewhereIsRefusedWhenNotPrivatelyOursEither) {
  testing::ScratchDir elsewhere, runtime;
  PrivateTmpdir tmp;
  take_usual_parent(tmp, Taken::link, elsewhere);
  const testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  const fs::path fallback = runtime.path() / "tallyvane";
  fs::create_directory_symlink(elsewhere.path(), fallback);
  EXPECT_EQ(TempDir::create().error(), fallback.string() + " 是链接或不是文件夹，已拒绝使用");
  fs::remove(fallback);
  fs::create_directory(fallback);
  give_away(fallback);
  EXPECT_EQ(TempDir::create().error(), fallback.string() + " 属于其他用户，已拒绝使用");
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(TempDir, OwnParentIsMadePrivateAgain) {
  PrivateTmpdir tmp;
  fs::create_directory(parent_in(tmp));
  fs::permissions(parent_in(tmp), fs::perms::all);
  EXPECT_TRUE(TempDir::create());
  EXPECT_EQ(mode_of(parent_in(tmp)), 0700u);
}

TEST(TempDir, MissingTemporaryDirectoryIsAnError) {
  PrivateTmpdir tmp;
  setenv("TMPDIR", (tmp.path() / "gone").c_str(), 1);
  const auto made = TempDir::create();
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("(os error 2)"), std::string::npos) << made.error();
}

// A process of its own that makes a temporary folder with a file in it,
// tells its path, and then either ends at once, running no destructor (as
// a crash or SIGKILL would), or lives until it is killed.
struct OtherOwner {
  pid_t pid = -1;
  fs::path folder;
};

OtherOwner start_other_owner(bool stays_alive) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto made = TempDir::create();
    if (!made) _exit(1);
    std::ofstream(fs::path(made->path()) / "a.pdf") << "x";
    const std::string path = made->path() + "\n";
    if (write(fds[1], path.data(), path.size()) < 0) _exit(1);
    if (!stays_alive) _exit(0);
    for (;;) pause();
  }
  close(fds[1]);
  std::string path;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') path.push_back(c);
  close(fds[0]);
  if (!stays_alive) waitpid(pid, nullptr, 0);
  return {pid, path};
}

TEST(TempDir, StartRemovesOnlyTheFoldersOfEndedOwners) {
  PrivateTmpdir tmp;
  const OtherOwner crashed = start_other_owner(false);
  const OtherOwner running = start_other_owner(true);
  ASSERT_FALSE(crashed.folder.empty());
  ASSERT_FALSE(running.folder.empty());
  auto ours = TempDir::create();
  ASSERT_TRUE(ours);
  // Not made by the program: kept whatever their names.
  const fs::path parent = parent_in(tmp);
  std::ofstream(parent / "notes.txt") << "x";
  fs::create_directory(parent / ".tmpNoLock");
  fs::create_directory(tmp.path() / ".tmpABCDEF");
  std::ofstream(tmp.path() / ".tmpABCDEF.lock") << "";

  remove_stale_temp_dirs();
  EXPECT_FALSE(fs::exists(crashed.folder));
  EXPECT_FALSE(fs::exists(crashed.folder.string() + ".lock"));
  EXPECT_TRUE(fs::exists(running.folder / "a.pdf"));
  EXPECT_TRUE(fs::exists(ours->path()));
  for (const fs::path& foreign : {parent / "notes.txt", parent / ".tmpNoLock", tmp.path() / ".tmpABCDEF",
                                  tmp.path() / ".tmpABCDEF.lock"}) {
    EXPECT_TRUE(fs::exists(foreign)) << foreign;
  }

  kill(running.pid, SIGKILL);
  waitpid(running.pid, nullptr, 0);
  remove_stale_temp_dirs();
  EXPECT_FALSE(fs::exists(running.folder));
  EXPECT_TRUE(fs::exists(ours->path()));
}

// A run that found the usual parent taken left its folders elsewhere; the
// next start finds them there, also when the usual name is free again.
TEST(TempDir, StartRemovesEndedOwnersFoldersInTheParentElsewhere) {
  testing::ScratchDir elsewhere, runtime;
  PrivateTmpdir tmp;
  const testing::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().string());
  take_usual_parent(tmp, Taken::link, elsewhere);
  const OtherOwner crashed = start_other_owner(false);
  const OtherOwner running = start_other_owner(true);
  EXPECT_EQ(crashed.folder.parent_path(), runtime.path() / "tallyvane");
  EXPECT_EQ(running.folder.parent_path(), runtime.path() / "tallyvane");
  fs::remove(parent_in(tmp));

  remove_stale_temp_dirs();
  EXPECT_FALSE(fs::exists(crashed.folder));
  EXPECT_FALSE(fs::exists(crashed.folder.string() + ".lock"));
  EXPECT_TRUE(fs::exists(running.folder / "a.pdf"));
  kill(running.pid, SIGKILL);
  waitpid(running.pid, nullptr, 0);
  remove_stale_temp_dirs();
  EXPECT_FALSE(fs::exists(running.folder));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// The end of the program runs in a process of its own: afterwards no
// folder can be made any more.
TEST(TempDirDeathTest, ClosingStopsTheFillerBeforeItDeletesEveryFolder) {
  PrivateTmpdir tmp;
  EXPECT_EXIT(
      {
        auto filled = TempDir::create();
        auto filling = TempDir::create();
        if (!filled || !filling) std::_Exit(2);
        filled->mark_filled();
        // Writes files into its folder until it is told to stop, then lets
        // go of the folder, as an unpack does.
        std::atomic<bool> writing{true};
        std::thread filler([&writing, folder = std::move(filling).value()] {
          for (int n = 0; !folder.stop_requested(); ++n) {
            std::ofstream(fs::path(folder.path()) / (std::to_string(n % 100) + ".pdf")) << n;
          }
          writing = false;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        close_temp_dirs();
        const bool stopped_first = !writing;
        const bool gone = tmp.leftovers().empty();
        filler.join();
        const bool refused = !TempDir::create();
        std::fprintf(stderr, "stopped first %d, gone %d, refused %d\n", stopped_first, gone, refused);
        std::_Exit(stopped_first && gone && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallyvane
