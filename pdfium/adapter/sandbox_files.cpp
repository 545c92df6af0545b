/*
 * Gives each sandboxed engine instance a read-only view of the host's font folders, shaped as the
 * C library system calls and WASI calls the translated module imports. FontFolders is shared by
 * all instances and caches, under one mutex, the path checks, sorted folder listings and memory
 * mappings of font files. SandboxFileSystem is per instance and keeps that instance's open
 * descriptors, each either a shared listing or a shared mapping with its own read position. The
 * extern "C" imports read paths and buffers out of guest memory through sandbox_guest, call into
 * SandboxFileSystem, and report failures as negative guest errno values, or positive ones for the
 * WASI calls. Writes, creation and removal are refused; standard streams read as empty and swallow
 * output.
 */
#include "sandbox_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "sandbox.h"

namespace tallyvane::pdfium_sandbox {

// Host errno values with no listed counterpart become the generic I/O error; EMFILE and ENFILE
// both become too-many-files.
int guest_errno_of(int host_errno) {
  switch (host_errno) {
    case EACCES: return guest_errno::kAccess;
    case EBADF: return guest_errno::kBadFile;
    case EFAULT: return guest_errno::kFault;
    case EINVAL: return guest_errno::kInvalid;
    case EISDIR: return guest_errno::kIsDirectory;
    case ELOOP: return guest_errno::kLoop;
    case EMFILE:
    case ENFILE: return guest_errno::kTooManyFiles;
    case ENAMETOOLONG: return guest_errno::kNameTooLong;
    case ENODEV: return guest_errno::kNoDevice;
    case ENOENT: return guest_errno::kNoEntry;
    case ENOMEM: return guest_errno::kNoMemory;
    case ENOTDIR: return guest_errno::kNotDirectory;
    case ENOTTY: return guest_errno::kNotTty;
    case EPERM: return guest_errno::kPermission;
    case EROFS: return guest_errno::kReadOnly;
    case ESPIPE: return guest_errno::kSeekPipe;
    default: return guest_errno::kIo;
  }
}

// The system folders come first; the per-user folders are added only when HOME or XDG_DATA_HOME is
// an absolute path, so a relative value never makes a folder relative to the working directory.
std::vector<std::string> default_font_folders() {
  std::vector<std::string> folders = {"/usr/share/fonts", "/usr/local/share/fonts",
                                      "/usr/share/X11/fonts/TTF", "/usr/share/X11/fonts/Type1"};
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    folders.push_back(normalize_path(std::string(home) + "/.local/share/fonts"));
    folders.push_back(normalize_path(std::string(home) + "/.fonts"));
  }
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && data_home[0] == '/') {
    folders.push_back(normalize_path(std::string(data_home) + "/fonts"));
  }
  return folders;
}

// Purely lexical: links are not followed. Empty and "." parts are dropped and ".." drops the part
// before it, stopping at the root; "a/./b/../c" gives "/a/c", and "", "/" and "/.." all give "/".
std::string normalize_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The bound is <= so that the part after the last slash, or the empty part when the path ends in
  // one, is still taken.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string normal;
  for (const auto& part : parts) normal += "/" + part;
  return normal.empty() ? "/" : normal;
}

namespace {

// Whole components only: "/usr/share/fonts/x" is within "/usr/share/fonts", while
// "/usr/share/fonts2" is not.
bool is_within(const std::string& path, const std::string& root) {
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
          path[root.size()] == '/');
}

bool is_within_any(const std::string& path, const std::vector<std::string>& roots) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return is_within(path, root); });
}

// realpath allocates the result with malloc, so it is released with free.
std::optional<std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace

MappedFile::MappedFile(const uint8_t* data, size_t size, const struct ::stat& info)
    : data_(data), size_(size), info_(info) {}

// An empty file was never mapped (its data is null), so only nonempty ones are unmapped.
MappedFile::~MappedFile() {
  if (size_ > 0) ::munmap(const_cast<uint8_t*>(data_), size_);
}

// Roots that do not resolve (missing folders) are skipped, so lexical_roots_ and roots_ stay in
// step: the lexical form checks guest paths, the resolved form checks where links lead.
FontFolders::FontFolders(const std::vector<std::string>& roots) {
  for (const auto& root : roots) {
    const std::string lexical = normalize_path(root);
    auto resolved = real_path(lexical);
    if (!resolved) continue;
    lexical_roots_.push_back(lexical);
    roots_.push_back(*resolved);
  }
}

// A function-local static, built once on first use even with several threads, reading HOME and
// XDG_DATA_HOME at that moment; every instance created afterwards shares it.
std::shared_ptr<FontFolders> FontFolders::shared() {
  static const std::shared_ptr<FontFolders> folders =
      std::make_shared<FontFolders>(default_font_folders());
  return folders;
}

// The lock is dropped while the path is resolved so that slow file system calls do not hold up
// other instances; two threads may then resolve the same path, and emplace keeps whichever entry
// was stored first, so both return the same reference.
const FontFolders::Entry& FontFolders::look_up(const std::string& guest_path) const {
  const std::string path = normalize_path(guest_path);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = entries_.find(path); it != entries_.end()) return it->second;
  }
  Entry entry;
  // Paths outside the font folders do not exist for the guest, whatever a
  // link inside them points to.
  if (!is_within_any(path, lexical_roots_)) {
    entry.error = guest_errno::kNoEntry;
  } else if (auto resolved = real_path(path); !resolved) {
    // realpath failed, so errno still holds its reason, such as a missing file.
    entry.error = guest_errno_of(errno);
  } else if (!is_within_any(*resolved, roots_)) {
    // A link inside a font folder whose target lies outside every resolved root is reported as
    // missing.
    entry.error = guest_errno::kNoEntry;
  } else if (::stat(resolved->c_str(), &entry.info) != 0) {
    entry.error = guest_errno_of(errno);
  } else {
    entry.host_path = std::move(*resolved);
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  // References to the map's elements survive later insertions.
  return entries_.emplace(path, std::move(entry)).first->second;
}

// Built at most once per normalized folder path and shared by every descriptor that opens it, so
// later changes on disk are not seen.
std::shared_ptr<const std::vector<GuestDirEntry>> FontFolders::listing(
    const std::string& guest_dir) const {
  const std::string dir = normalize_path(guest_dir);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = listings_.find(dir); it != listings_.end()) return it->second;
  }
  std::vector<std::string> names;
  // For a path that failed look_up the host path is empty, opendir fails and the listing is empty.
  if (DIR* handle = ::opendir(look_up(dir).host_path.c_str())) {
    while (const dirent* entry = ::readdir(handle)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(handle);
  }
  // A fixed order, so the engine meets the fonts in the same order on every
  // machine and file system.
  std::sort(names.begin(), names.end());
  auto entries = std::make_shared<std::vector<GuestDirEntry>>();
  for (const auto& name : names) {
    // Entries the guest could not open are not listed: the engine stops
    // scanning a folder at the first entry it cannot stat.
    const Entry& found = look_up(dir + "/" + name);
    const mode_t mode = found.info.st_mode;
    if (found.error != 0 || (!S_ISDIR(mode) && !S_ISREG(mode))) continue;
    entries->push_back({name, static_cast<uint64_t>(found.info.st_ino),
                        static_cast<uint8_t>(S_ISDIR(mode) ? DT_DIR : DT_REG)});
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  return listings_.emplace(dir, std::move(entries)).first->second;
}

// Errors are cached as well, so a file that failed to open is not tried again for the life of the
// object.
std::variant<std::shared_ptr<const MappedFile>, int> FontFolders::contents(
    const std::string& host_path) const {
  // Held while mapping, so that a file is opened once even when several
  // instances ask for it together.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = contents_.find(host_path); it != contents_.end()) return it->second;
  auto map = [&]() -> std::variant<std::shared_ptr<const MappedFile>, int> {
    // Counts every open attempt, failed ones included.
    ++files_opened_;
    // The host path is already resolved, so O_NOFOLLOW only refuses a link that has appeared
    // since; O_NONBLOCK keeps a special file put there in the meantime from blocking the open.
    const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return guest_errno_of(errno);
    struct ::stat info {};
    // The type is checked again on the open descriptor because the file may have changed since
    // look_up ran stat on it.
    const int error = ::fstat(fd, &info) != 0  ? guest_errno_of(errno)
                      : !S_ISREG(info.st_mode) ? guest_errno::kAccess
                                               : 0;
    if (error != 0) {
      ::close(fd);
      return error;
    }
    const auto size = static_cast<size_t>(info.st_size);
    // mmap of zero bytes fails, so an empty file gets no mapping and null data with size 0.
    void* data = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    // Saved before close, which may change errno.
    const int map_errno = errno;
    ::close(fd);
    if (data == MAP_FAILED) return guest_errno_of(map_errno);
    return std::make_shared<const MappedFile>(static_cast<const uint8_t*>(data), size, info);
  };
  return contents_.emplace(host_path, map()).first->second;
}

// The number of open attempts across all instances sharing these folders.
size_t FontFolders::files_opened() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return files_opened_;
}

SandboxFileSystem::SandboxFileSystem(std::shared_ptr<const FontFolders> folders)
    : folders_(std::move(folders)) {}

// For folders of one's own, unshared with other instances.
SandboxFileSystem::SandboxFileSystem(const std::vector<std::string>& roots)
    : folders_(std::make_shared<const FontFolders>(roots)) {}

std::variant<std::string, int> SandboxFileSystem::resolve(const std::string& guest_path) const {
  const FontFolders::Entry& entry = folders_->look_up(guest_path);
  if (entry.error != 0) return entry.error;
  return entry.host_path;
}

std::variant<std::string, int> SandboxFileSystem::absolute(int directory_fd,
                                                           const std::string& path) const {
  // The directory value that stands for the current directory; the guest's current directory is
  // the root.
  constexpr int kCurrentDirectory = -100;
  if (path.empty()) return guest_errno::kNoEntry;
  // Example: with directory 5 opened at "/usr/share/fonts", "truetype/../a.ttf" gives
  // "/usr/share/fonts/a.ttf"; an absolute path ignores the directory.
  if (path.front() == '/') return normalize_path(path);
  std::string base = "/";
  if (directory_fd != kCurrentDirectory) {
    const OpenFile* folder = find(directory_fd);
    if (!folder) return guest_errno::kBadFile;
    if (!folder->entries) return guest_errno::kNotDirectory;
    base = folder->guest_path;
  }
  return normalize_path(base + "/" + path);
}

int SandboxFileSystem::open(const std::string& guest_path, uint32_t flags) {
  using namespace guest_open;
  // Any write access mode, or creating, truncating or appending, fails as on a read-only file
  // system before the path is even looked up.
  if ((flags & kAccessMode) != 0 || (flags & (kCreate | kTruncate | kAppend)) != 0) {
    return -guest_errno::kReadOnly;
  }
  const FontFolders::Entry& entry = folders_->look_up(guest_path);
  if (entry.error != 0) return -entry.error;
  const mode_t mode = entry.info.st_mode;
  if (!S_ISDIR(mode) && !S_ISREG(mode)) return -guest_errno::kAccess;
  if ((flags & kDirectory) && !S_ISDIR(mode)) return -guest_errno::kNotDirectory;
  // The limit is checked before mapping so that a full table costs no mapping work.
  if (open_.size() >= kMaxOpenFiles) return -guest_errno::kTooManyFiles;

  OpenFile file;
  file.guest_path = normalize_path(guest_path);
  file.info = entry.info;
  if (S_ISDIR(mode)) {
    file.entries = folders_->listing(file.guest_path);
  } else {
    auto contents = folders_->contents(entry.host_path);
    if (auto* error = std::get_if<int>(&contents)) return -*error;
    file.contents = std::get<std::shared_ptr<const MappedFile>>(std::move(contents));
    // The open file reports the status taken when the file was mapped, which matches the bytes it
    // reads rather than the earlier cached stat.
    file.info = file.contents->info();
  }
  // The lowest free descriptor from kFirstFd up, so a closed number is handed out again.
  int fd = kFirstFd;
  while (open_.count(fd)) ++fd;
  open_.emplace(fd, std::move(file));
  return fd;
}

const SandboxFileSystem::OpenFile* SandboxFileSystem::find(int fd) const {
  auto it = open_.find(fd);
  return it == open_.end() ? nullptr : &it->second;
}

bool SandboxFileSystem::is_open(int fd) const { return find(fd) != nullptr; }

int SandboxFileSystem::close(int fd) {
  return open_.erase(fd) == 1 ? 0 : -guest_errno::kBadFile;
}

// Copies from the shared mapping at the file's own position; with the position at or past the end,
// after a seek say, it reads 0 bytes, the end-of-file result.
int64_t SandboxFileSystem::read(int fd, uint8_t* buffer, uint32_t size) {
  auto it = open_.find(fd);
  if (it == open_.end()) return -guest_errno::kBadFile;
  OpenFile& file = it->second;
  if (!file.contents) return -guest_errno::kIsDirectory;
  const auto length = static_cast<int64_t>(file.contents->size());
  if (file.position >= length) return 0;
  const int64_t count = std::min<int64_t>(size, length - file.position);
  std::memcpy(buffer, file.contents->data() + file.position, static_cast<size_t>(count));
  file.position += count;
  // A running total of bytes copied out by this instance.
  bytes_read_ += static_cast<uint64_t>(count);
  return count;
}

int64_t SandboxFileSystem::seek(int fd, int64_t offset, int whence) {
  auto it = open_.find(fd);
  if (it == open_.end()) return -guest_errno::kBadFile;
  OpenFile& file = it->second;
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET: break;
    case SEEK_CUR: base = file.position; break;
    case SEEK_END:
      // A folder's listing has no end to seek from.
      if (!file.contents) return -guest_errno::kInvalid;
      base = static_cast<int64_t>(file.contents->size());
      break;
    default: return -guest_errno::kInvalid;
  }
  // The new position must be neither negative nor overflow: SEEK_END with offset -150 on a
  // 100-byte file gives -150 < -100 and fails; SEEK_CUR stays allowed on a folder, where
  // getdents64 keeps its record offset.
  if (offset < -base || (offset > 0 && base > INT64_MAX - offset)) return -guest_errno::kInvalid;
  file.position = base + offset;
  return file.position;
}

// Looks up by path in the shared cache without opening anything.
int SandboxFileSystem::stat(const std::string& guest_path, struct ::stat* out) const {
  const FontFolders::Entry& entry = folders_->look_up(guest_path);
  if (entry.error != 0) return -entry.error;
  *out = entry.info;
  return 0;
}

int SandboxFileSystem::fstat(int fd, struct ::stat* out) const {
  const OpenFile* file = find(fd);
  if (!file) return -guest_errno::kBadFile;
  *out = file->info;
  return 0;
}

// Null both for an unknown descriptor and for one that is a regular file; callers tell them apart
// with is_open.
const std::vector<GuestDirEntry>* SandboxFileSystem::listing(int fd) const {
  const OpenFile* file = find(fd);
  return file && file->entries ? file->entries.get() : nullptr;
}

}  // namespace tallyvane::pdfium_sandbox

// --- the module's file imports ---------------------------------------------

using tallyvane::pdfium_sandbox::SandboxFileSystem;
namespace guest_errno = tallyvane::pdfium_sandbox::guest_errno;

// The C caller gets NULL instead of an exception, from allocation or from first building the
// shared folders.
extern "C" SandboxFiles* sandbox_files_create(void) {
  try {
    return new SandboxFiles{SandboxFileSystem(tallyvane::pdfium_sandbox::FontFolders::shared())};
  } catch (...) {
    return nullptr;
  }
}

extern "C" void sandbox_files_destroy(SandboxFiles* files) { delete files; }

namespace {

constexpr int kStdErr = 2;
constexpr uint32_t kMaxPath = 4096;
// Every directory record is written at this fixed size, so a folder position divided by it is the
// index of the next entry.
constexpr uint32_t kDirRecordSize = 280;  // the guest's struct dirent
constexpr uint32_t kDirNameSize = 256;

// Runs an import body; no C++ exception may reach the translated code.
template <typename Body>
u32 guarded(Body body) {
  try {
    return static_cast<u32>(body());
  } catch (const std::bad_alloc&) {
    return static_cast<u32>(-guest_errno::kNoMemory);
  } catch (...) {
    return static_cast<u32>(-guest_errno::kIo);
  }
}

// For the WASI calls, which report a positive errno.
template <typename Body>
u32 guarded_wasi(Body body) {
  const u32 result = guarded(body);
  return static_cast<u32>(-static_cast<int32_t>(result));
}

SandboxFileSystem& files_of(Sandbox* sandbox) { return sandbox->files->system; }

// The start is checked with length 0, then the scan for the terminator is bounded by both the
// memory left after it and kMaxPath; a string with no terminator within those bytes counts as a
// bad address.
std::optional<std::string> guest_string(Sandbox* sandbox, u32 address) {
  const uint8_t* start = sandbox_guest(sandbox, address, 0);
  if (!start) return std::nullopt;
  const uint64_t available = sandbox->module.w2c_memory.size - static_cast<uint64_t>(address);
  const auto limit = static_cast<size_t>(std::min<uint64_t>(available, kMaxPath));
  const void* end = std::memchr(start, 0, limit);
  if (!end) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(start),
                     static_cast<size_t>(static_cast<const uint8_t*>(end) - start));
}

// memcpy writes at any alignment, in the host's byte order.
template <typename T>
void put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// The guest's struct stat, 96 bytes.
int write_stat(Sandbox* sandbox, u32 address, const struct ::stat& info) {
  uint8_t* at = sandbox_guest(sandbox, address, 96);
  if (!at) return -guest_errno::kFault;
  std::memset(at, 0, 96);
  put<uint32_t>(at + 0, static_cast<uint32_t>(info.st_dev));
  put<uint32_t>(at + 4, info.st_mode);
  put<uint32_t>(at + 8, static_cast<uint32_t>(info.st_nlink));
  put<uint32_t>(at + 12, info.st_uid);
  put<uint32_t>(at + 16, info.st_gid);
  put<uint32_t>(at + 20, static_cast<uint32_t>(info.st_rdev));
  put<int64_t>(at + 24, info.st_size);
  put<int32_t>(at + 32, 4096);
  put<int32_t>(at + 36, static_cast<int32_t>(info.st_blocks));
  put<int64_t>(at + 40, info.st_atim.tv_sec);
  put<uint32_t>(at + 48, static_cast<uint32_t>(info.st_atim.tv_nsec));
  put<int64_t>(at + 56, info.st_mtim.tv_sec);
  put<uint32_t>(at + 64, static_cast<uint32_t>(info.st_mtim.tv_nsec));
  put<int64_t>(at + 72, info.st_ctim.tv_sec);
  put<uint32_t>(at + 80, static_cast<uint32_t>(info.st_ctim.tv_nsec));
  put<uint64_t>(at + 88, info.st_ino);
  return 0;
}

// Descriptors 0, 1 and 2.
bool is_standard_stream(u32 fd) { return fd <= kStdErr; }

int stat_fd(Sandbox* sandbox, u32 fd, u32 buffer) {
  struct ::stat info {};
  // Standard streams have no host file behind them and are reported as readable and writable
  // character devices.
  if (is_standard_stream(fd)) {
    info.st_mode = S_IFCHR | 0666;
  } else if (int error = files_of(sandbox).fstat(static_cast<int>(fd), &info); error != 0) {
    return error;
  }
  return write_stat(sandbox, buffer, info);
}

// The path is made absolute against directory_fd before the shared lookup; -100 stands for the
// current directory, as in absolute().
int stat_path(Sandbox* sandbox, int directory_fd, u32 path_address, u32 buffer) {
  auto path = guest_string(sandbox, path_address);
  if (!path) return -guest_errno::kFault;
  auto absolute = files_of(sandbox).absolute(directory_fd, *path);
  if (auto* error = std::get_if<int>(&absolute)) return -*error;
  struct ::stat info {};
  if (int error = files_of(sandbox).stat(std::get<std::string>(absolute), &info); error != 0) {
    return error;
  }
  return write_stat(sandbox, buffer, info);
}

// Reads or writes through a guest iovec array; returns 0 or a negative errno
// and the byte count through `total`.
template <typename Transfer>
int transfer_vectors(Sandbox* sandbox, u32 vectors, u32 count, u32 total_address,
                     Transfer transfer) {
  // count * 8 is computed in 64 bits so a huge count cannot wrap into a small range that passes
  // the check.
  const uint8_t* array = sandbox_guest(sandbox, vectors, static_cast<uint64_t>(count) * 8);
  uint8_t* total_at = sandbox_guest(sandbox, total_address, 4);
  if (!array || !total_at) return -guest_errno::kFault;
  uint32_t total = 0;
  for (u32 i = 0; i < count; ++i) {
    uint32_t base;
    uint32_t length;
    std::memcpy(&base, array + 8 * i, 4);
    std::memcpy(&length, array + 8 * i + 4, 4);
    uint8_t* buffer = sandbox_guest(sandbox, base, length);
    if (!buffer) return -guest_errno::kFault;
    const int64_t done = transfer(buffer, length);
    if (done < 0) return static_cast<int>(done);
    total += static_cast<uint32_t>(done);
    if (done < length) break;
  }
  // The total is stored only on success; on an error the guest's count is left as it was.
  put<uint32_t>(total_at, total);
  return 0;
}

}  // namespace

extern "C" {

u32 Z_envZ___syscall_openat(struct Z_env_instance_t* env, u32 directory_fd, u32 path_address,
                            u32 flags, u32 varargs) {
  (void)varargs;  // the mode, meaningful only when creating a file
  return guarded([&]() -> int {
    auto path = guest_string(env->sandbox, path_address);
    if (!path) return -guest_errno::kFault;
    auto absolute = files_of(env->sandbox).absolute(static_cast<int32_t>(directory_fd), *path);
    if (auto* error = std::get_if<int>(&absolute)) return -*error;
    return files_of(env->sandbox).open(std::get<std::string>(absolute), flags);
  });
}

// Descriptor flags are accepted and ignored; status flags report read-write for the standard
// streams and read-only for files.
u32 Z_envZ___syscall_fcntl64(struct Z_env_instance_t* env, u32 fd, u32 command, u32 varargs) {
  (void)varargs;
  constexpr u32 kGetDescriptorFlags = 1, kSetDescriptorFlags = 2, kGetStatusFlags = 3,
                kSetStatusFlags = 4;
  return guarded([&]() -> int {
    if (!is_standard_stream(fd) && !files_of(env->sandbox).is_open(static_cast<int>(fd))) {
      return -guest_errno::kBadFile;
    }
    switch (command) {
      case kGetDescriptorFlags:
      case kSetDescriptorFlags:
      case kSetStatusFlags: return 0;
      case kGetStatusFlags: return is_standard_stream(fd) ? 2 /* O_RDWR */ : 0 /* O_RDONLY */;
      default: return -guest_errno::kInvalid;
    }
  });
}

// Every valid descriptor answers "not a terminal", so the guest's C library never treats output as
// interactive.
u32 Z_envZ___syscall_ioctl(struct Z_env_instance_t* env, u32 fd, u32 request, u32 varargs) {
  (void)request;
  (void)varargs;
  // No terminal here: standard streams are fully buffered.
  return guarded([&]() -> int {
    if (!is_standard_stream(fd) && !files_of(env->sandbox).is_open(static_cast<int>(fd))) {
      return -guest_errno::kBadFile;
    }
    return -guest_errno::kNotTty;
  });
}

u32 Z_envZ___syscall_fstat64(struct Z_env_instance_t* env, u32 fd, u32 buffer) {
  return guarded([&] { return stat_fd(env->sandbox, fd, buffer); });
}

u32 Z_envZ___syscall_stat64(struct Z_env_instance_t* env, u32 path, u32 buffer) {
  return guarded([&] { return stat_path(env->sandbox, -100, path, buffer); });
}

// Paths inside the font folders are reported as their link targets.
u32 Z_envZ___syscall_lstat64(struct Z_env_instance_t* env, u32 path, u32 buffer) {
  return guarded([&] { return stat_path(env->sandbox, -100, path, buffer); });
}

// With the empty-path flag and an empty string the call stats directory_fd itself, a standard
// stream included; otherwise it is an ordinary path stat relative to it.
u32 Z_envZ___syscall_newfstatat(struct Z_env_instance_t* env, u32 directory_fd, u32 path,
                                u32 buffer, u32 flags) {
  constexpr u32 kEmptyPath = 0x1000;
  return guarded([&]() -> int {
    if (flags & kEmptyPath) {
      auto text = guest_string(env->sandbox, path);
      if (text && text->empty()) return stat_fd(env->sandbox, directory_fd, buffer);
    }
    return stat_path(env->sandbox, static_cast<int32_t>(directory_fd), path, buffer);
  });
}

// The descriptor's position is a byte offset of whole records. With a 600-byte buffer and three
// entries, the first call writes two (560 bytes) and moves to 560; the next writes the third; the
// one after returns 0, the end of the listing.
u32 Z_envZ___syscall_getdents64(struct Z_env_instance_t* env, u32 fd, u32 buffer, u32 size) {
  return guarded([&]() -> int64_t {
    Sandbox* sandbox = env->sandbox;
    SandboxFileSystem& files = files_of(sandbox);
    const auto* listing = files.listing(static_cast<int>(fd));
    if (!listing) {
      return files.is_open(static_cast<int>(fd)) ? -guest_errno::kNotDirectory
                                                 : -guest_errno::kBadFile;
    }
    uint8_t* out = sandbox_guest(sandbox, buffer, size);
    if (!out) return -guest_errno::kFault;
    const auto start = static_cast<size_t>(files.seek(static_cast<int>(fd), 0, SEEK_CUR) /
                                           kDirRecordSize);
    const size_t end = std::min(listing->size(), start + size / kDirRecordSize);
    uint32_t written = 0;
    for (size_t index = start; index < end; ++index) {
      const auto& entry = (*listing)[index];
      uint8_t* record = out + written;
      std::memset(record, 0, kDirRecordSize);
      put<uint64_t>(record, entry.inode);
      // The offset of the record after this one, which the guest may pass to seek to resume there.
      put<int64_t>(record + 8, static_cast<int64_t>((index + 1) * kDirRecordSize));
      put<uint16_t>(record + 16, kDirRecordSize);
      record[18] = entry.type;
      // Names are cut to 255 bytes; the memset above leaves the terminating zero.
      std::memcpy(record + 19, entry.name.data(),
                  std::min<size_t>(entry.name.size(), kDirNameSize - 1));
      written += kDirRecordSize;
    }
    // max keeps a position already past the end where it is instead of moving it back to the end.
    files.seek(static_cast<int>(fd), static_cast<int64_t>(std::max(start, end) * kDirRecordSize),
               SEEK_SET);
    return written;
  });
}

// The guest cannot change the host's files.
u32 Z_envZ___syscall_unlinkat(struct Z_env_instance_t*, u32, u32, u32) {
  return static_cast<u32>(-guest_errno::kReadOnly);
}

u32 Z_envZ___syscall_rmdir(struct Z_env_instance_t*, u32) {
  return static_cast<u32>(-guest_errno::kReadOnly);
}

u32 Z_envZ___syscall_ftruncate64(struct Z_env_instance_t*, u32, u64) {
  return static_cast<u32>(-guest_errno::kReadOnly);
}

// Files are read, not mapped; the C library falls back to reading.
u32 Z_envZ__mmap_js(struct Z_env_instance_t*, u32, u32, u32, u32, u64, u32, u32) {
  return static_cast<u32>(-guest_errno::kNoDevice);
}

// Nothing was ever mapped, so there is nothing to undo.
u32 Z_envZ__munmap_js(struct Z_env_instance_t*, u32, u32, u32, u32, u32, u64) { return 0; }

// Closing a standard stream reports success and leaves it usable.
u32 Z_wasi_snapshot_preview1Z_fd_close(struct Z_wasi_snapshot_preview1_instance_t* wasi, u32 fd) {
  return guarded_wasi([&]() -> int {
    return is_standard_stream(fd) ? 0 : files_of(wasi->sandbox).close(static_cast<int>(fd));
  });
}

u32 Z_wasi_snapshot_preview1Z_fd_read(struct Z_wasi_snapshot_preview1_instance_t* wasi, u32 fd,
                                      u32 vectors, u32 count, u32 total) {
  return guarded_wasi([&]() -> int {
    Sandbox* sandbox = wasi->sandbox;
    return transfer_vectors(sandbox, vectors, count, total,
                            [&](uint8_t* buffer, uint32_t length) -> int64_t {
                              // Standard input, and any read from descriptors 1 and 2, gives end
                              // of file at once.
                              if (is_standard_stream(fd)) return 0;  // empty input
                              return files_of(sandbox).read(static_cast<int>(fd), buffer, length);
                            });
  });
}

u32 Z_wasi_snapshot_preview1Z_fd_write(struct Z_wasi_snapshot_preview1_instance_t* wasi, u32 fd,
                                       u32 vectors, u32 count, u32 total) {
  return guarded_wasi([&]() -> int {
    Sandbox* sandbox = wasi->sandbox;
    // Output and error streams are accepted and dropped; files are read-only.
    if (fd == 0 || fd > kStdErr) return -guest_errno::kBadFile;
    return transfer_vectors(sandbox, vectors, count, total,
                            [](uint8_t*, uint32_t length) -> int64_t { return length; });
  });
}

u32 Z_wasi_snapshot_preview1Z_fd_seek(struct Z_wasi_snapshot_preview1_instance_t* wasi, u32 fd,
                                      u64 offset, u32 whence, u32 result) {
  return guarded_wasi([&]() -> int {
    Sandbox* sandbox = wasi->sandbox;
    // Standard streams cannot seek; the result address is checked before the seek so that a bad
    // address leaves the position unchanged.
    if (is_standard_stream(fd)) return -guest_errno::kSeekPipe;
    uint8_t* result_at = sandbox_guest(sandbox, result, 8);
    if (!result_at) return -guest_errno::kFault;
    const int64_t position = files_of(sandbox).seek(static_cast<int>(fd),
                                                    static_cast<int64_t>(offset),
                                                    static_cast<int>(whence));
    if (position < 0) return static_cast<int>(position);
    put<int64_t>(result_at, position);
    return 0;
  });
}

// Nothing is buffered on the host side, so syncing is a no-op that only checks the descriptor.
u32 Z_wasi_snapshot_preview1Z_fd_sync(struct Z_wasi_snapshot_preview1_instance_t* wasi, u32 fd) {
  return guarded_wasi([&]() -> int {
    return is_standard_stream(fd) || files_of(wasi->sandbox).is_open(static_cast<int>(fd))
               ? 0
               : -guest_errno::kBadFile;
  });
}

}  // extern "C"
