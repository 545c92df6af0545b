#include "temp_dir.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "path_text.h"
#include "posix_file.h"
#include "user_dirs.h"

namespace tallyvane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderPrefix = ".tmp";
constexpr std::size_t kRandomLetters = 6;
constexpr std::string_view kLockSuffix = ".lock";
// The program's folder in the user's cache, as the web view names it too.
constexpr std::string_view kProgramFolder = TALLYVANE_IDENTIFIER;
// How long the exit waits for the fillers to stop.
constexpr auto kFillerStopWait = std::chrono::seconds(5);

struct LiveDir {
  UniqueFd lock;  // holds the lock file locked
  bool filling = true;
};

// The folders still owned in this process, so that the exit can stop their
// fillers and delete them.
struct Registry {
  std::mutex mutex;
  std::condition_variable settled;  // a folder was filled or let go of
  std::map<std::string, LiveDir> live;
  std::atomic<bool> closing{false};  // set under the lock, read by fillers without it
  UniqueFd stop_event{eventfd(0, EFD_CLOEXEC)};
};

// Never destroyed: folders may be let go of while the process ends.
Registry& registry() {
  static Registry* const registry = new Registry;
  return *registry;
}

std::string random_letters(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string letters;
  for (std::size_t i = 0; i < count; ++i) letters.push_back(kAlphabet[pick(generator)]);
  return letters;
}

// Whether `path` still names the file open at `fd`: a lock taken on a file
// that was unlinked meanwhile guards nothing.
bool still_named(int fd, const std::string& path) {
  struct stat opened {}, named {};
  return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 && same_file(opened, named);
}

// A new lock file at `path`, locked: none when the name is taken, also by a
// remover of stale folders that holds it just now; an error when the file
// cannot be made.
Result<std::optional<UniqueFd>> take_new_lock(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return std::optional<UniqueFd>();
    return fail(os_error_text(errno));
  }
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<UniqueFd>();
    return fail(os_error_text(errno));
  }
  if (!still_named(fd.get(), path)) return std::optional<UniqueFd>();
  return std::optional<UniqueFd>(std::move(fd));
}

std::string lock_path_of(const std::string& folder) { return folder + std::string(kLockSuffix); }

void delete_folder_and_lock(const std::string& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  ::unlink(lock_path_of(folder).c_str());
}

// ".tmp" + six letters or digits + ".lock".
bool is_lock_name(std::string_view name) {
  if (name.size() != kFolderPrefix.size() + kRandomLetters + kLockSuffix.size()) return false;
  if (!name.starts_with(kFolderPrefix) || !name.ends_with(kLockSuffix)) return false;
  const auto letters = name.substr(kFolderPrefix.size(), kRandomLetters);
  return std::all_of(letters.begin(), letters.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Deletes the folder of the lock file at `lock_path`, and the lock file,
// when no process holds the lock.
void remove_if_abandoned(const std::string& lock_path) {
  UniqueFd fd(open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // its owner lives
  if (!still_named(fd.get(), lock_path)) return;
  delete_folder_and_lock(lock_path.substr(0, lock_path.size() - kLockSuffix.size()));
}

// The folders that tests made count as another user's.
struct ForeignPaths {
  std::mutex mutex;
  std::set<std::string> paths;
};

ForeignPaths& foreign_paths() {
  static ForeignPaths* const foreign = new ForeignPaths;
  return *foreign;
}

bool belongs_to_us(const struct stat& info, const std::string& path) {
  if (info.st_uid != geteuid()) return false;
  auto& foreign = foreign_paths();
  const std::lock_guard lock(foreign.mutex);
  return foreign.paths.count(path) == 0;
}

std::string usual_parent(const std::string& temp_directory) {
  return join_path(temp_directory, "tallyvane-" + std::to_string(geteuid()));
}

// Where the parent goes when the usual one is taken: the user's runtime
// folder, else the program's cache folder.
std::optional<std::string> fallback_parent() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
    return join_path(runtime, "tallyvane");
  }
  const auto cache = user_dir("XDG_CACHE_HOME", ".cache");
  if (!cache) return std::nullopt;
  return (*cache / kProgramFolder / "tmp").string();
}

enum class Occupant { none, ours, other };

// What stands at `path`: nothing, a folder of this user, or something else.
Occupant occupant_of(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return Occupant::none;
  return S_ISDIR(info.st_mode) && belongs_to_us(info, path) ? Occupant::ours : Occupant::other;
}

// The folder at `path`, made (mode 0700) when missing, refused when it is a
// link, not a folder or another user's, and made private again when its
// mode lets others in.
Result<std::string> private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) return fail(path + " 是链接或不是文件夹，已拒绝使用");
    return fail(os_error_text(errno));
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (!belongs_to_us(info, path)) return fail(path + " 属于其他用户，已拒绝使用");
  if ((info.st_mode & 077) != 0 && fchmod(fd.get(), 0700) != 0) return fail(os_error_text(errno));
  return path;
}

}  // namespace

Result<std::string> temp_dir_parent() {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return fail(os_error_text(error.value()));
  const std::string usual = usual_parent(base.string());
  const auto fallback = fallback_parent();
  if (!fallback || occupant_of(usual) != Occupant::other) return private_folder(usual);
  fs::create_directories(fs::path(*fallback).parent_path(), error);
  if (error) return fail(os_error_text(error.value()));
  return private_folder(*fallback);
}

void regard_as_foreign(const std::string& path) {
  auto& foreign = foreign_paths();
  const std::lock_guard lock(foreign.mutex);
  foreign.paths.insert(path);
}

Result<TempDir> TempDir::create() {
  const std::string parent = TRY(temp_dir_parent());
  return create_in(parent, kFolderPrefix);
}

Result<TempDir> TempDir::create_in(const std::string& parent, std::string_view prefix) {
  auto& live = registry();
  const std::lock_guard lock(live.mutex);
  if (live.closing) return fail("程序正在退出");
  // The lock file comes first: a folder is never there without its lock.
  for (;;) {
    const std::string folder = join_path(parent, std::string(prefix) + random_letters(kRandomLetters));
    auto taken = TRY(take_new_lock(lock_path_of(folder)));
    if (!taken) continue;
    if (mkdir(folder.c_str(), 0700) != 0) {
      const int error_number = errno;
      ::unlink(lock_path_of(folder).c_str());
      if (error_number == EEXIST) continue;
      return fail(os_error_text(error_number));
    }
    live.live.emplace(folder, LiveDir{std::move(*taken)});
    return TempDir(folder);
  }
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove(true);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() { remove(true); }

void TempDir::mark_filled() {
  auto& live = registry();
  {
    const std::lock_guard lock(live.mutex);
    const auto found = live.live.find(path_);
    if (found != live.live.end()) found->second.filling = false;
  }
  live.settled.notify_all();
}

bool TempDir::stop_requested() const { return registry().closing; }

int TempDir::stop_fd() const { return registry().stop_event.get(); }

void TempDir::release() { remove(false); }

// Under the registry's lock, so that the exit never ends the process while
// an owner is half-way through deleting its folder.
void TempDir::remove(bool with_folder) {
  if (path_.empty()) return;
  auto& live = registry();
  {
    const std::lock_guard lock(live.mutex);
    const auto found = live.live.find(path_);
    if (found != live.live.end()) {
      if (with_folder) {
        delete_folder_and_lock(path_);
      } else {
        ::unlink(lock_path_of(path_).c_str());
      }
      live.live.erase(found);
    }
  }
  live.settled.notify_all();
  path_.clear();
}

void close_temp_dirs() {
  auto& live = registry();
  std::unique_lock lock(live.mutex);
  live.closing = true;
  const std::uint64_t one = 1;
  static_cast<void>(::write(live.stop_event.get(), &one, sizeof one));
  live.settled.wait_for(lock, kFillerStopWait, [&live] {
    return std::none_of(live.live.begin(), live.live.end(),
                        [](const auto& entry) { return entry.second.filling; });
  });
  for (const auto& [folder, dir] : live.live) delete_folder_and_lock(folder);
  live.live.clear();
}

void remove_stale_temp_dirs() {
  // A parent in either place may hold folders of an earlier run.
  std::vector<std::string> parents;
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (!error) parents.push_back(usual_parent(base.string()));
  if (auto fallback = fallback_parent()) parents.push_back(std::move(*fallback));
  for (const auto& parent : parents) {
    if (occupant_of(parent) != Occupant::ours) continue;
    std::vector<std::string> locks;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
      if (is_lock_name(it->path().filename().native())) locks.push_back(it->path().string());
    }
    for (const auto& lock_path : locks) remove_if_abandoned(lock_path);
  }
}

}  // namespace tallyvane
