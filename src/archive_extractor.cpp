/*
 * Unpacks ZIP and RAR archives into a fresh private temporary folder, one entry at a time, and
 * records each folder it creates so that it can still be removed if the process ends without
 * unwinding. Both extractors pass every entry name through entry_target, create the parent
 * folders, and pick an unused file name with free_target before anything is written. ZIP data is
 * streamed from ZipArchive::read_entry into a file that this code opens exclusively; RAR data is
 * written by UnRAR itself after each header is read. Any failure returns early, and the TempDir's
 * destructor then deletes the partial folder.
 */
#include "archive_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <utility>
#include <optional>
#include <system_error>
#include <vector>

#ifndef _UNIX
#define _UNIX
#endif
#include <unrar/dll.hpp>

#include "commands.h"
#include "path_text.h"
#include "text_decoding.h"
#include "text_util.h"
#include "zip_reader.h"

namespace tallyvane {

namespace fs = std::filesystem;

// For error number 2 this gives the system's text for that number followed by " (os error 2)".
std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

namespace {

// The temporary folders that are still owned, so that a process ending
// without unwinding (the window closed during an archive analysis) can
// still remove them.
struct LiveTempDirs {
  std::mutex mutex;
  std::set<std::string> paths;
};

// A function-local static is built on first use, and C++ makes that initialization thread-safe.
LiveTempDirs& live_temp_dirs() {
  static LiveTempDirs live;
  return live;
}

}  // namespace

// Clearing the set afterwards makes a later TempDir::remove harmless: remove_all on a vanished
// path only sets the ignored error, and the erase finds nothing.
void remove_live_temp_dirs() {
  auto& live = live_temp_dirs();
  const std::lock_guard lock(live.mutex);
  for (const auto& path : live.paths) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  live.paths.clear();
}

Result<TempDir> TempDir::create() {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return fail(os_error_text(error.value()));
  // mkdtemp replaces the trailing six X characters in place, which is why the name is a mutable
  // std::string.
  std::string name = join_path(base.string(), ".tmpXXXXXX");
  if (mkdtemp(name.data()) == nullptr) return fail(os_error_text(errno));
  auto& live = live_temp_dirs();
  const std::lock_guard lock(live.mutex);
  // The folder is registered only after it exists, so remove_live_temp_dirs never deletes a path
  // that was never created.
  live.paths.insert(name);
  return TempDir(std::move(name));
}

// The moved-from object is left with an empty path, so its destructor removes nothing.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    // The folder this object already owns is deleted before it takes over the other's, so the old
    // one is not left behind.
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
  // An empty path marks a moved-from or already removed object.
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  auto& live = live_temp_dirs();
  const std::lock_guard lock(live.mutex);
  live.paths.erase(path_);
  path_.clear();
}

namespace {

// Where an entry of this name goes below `root`; none when the name is
// empty, absolute, holds a NUL byte or has a ".." component under either
// separator, so that nothing can land outside `root`.
std::optional<std::string> entry_target(const std::string& root, const std::string& name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.find('\0') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  // Using <= rather than < also checks the empty component after a trailing separator. For
  // "a/../b", the first pass takes "a" (start 0, end 1), the second takes ".." (start 2, end 4)
  // and rejects the name.
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    if (name.compare(start, end - start, "..") == 0) return std::nullopt;
    start = end + 1;
  }
  return join_path(root, name);
}

// `target` when nothing is there yet, else the first free "stem (n).ext"
// beside it, so that an entry never replaces an earlier one.
std::string free_target(const std::string& target) {
  // lstat does not follow links, so a dangling link also counts as taken. For an existing
  // "dir/report.pdf" the loop tries "dir/report (2).pdf", then "(3)", and so on.
  struct stat info {};
  if (lstat(target.c_str(), &info) != 0) return target;
  const fs::path path(target);
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  for (int n = 2;; ++n) {
    const fs::path candidate =
        path.parent_path() / (stem + " (" + std::to_string(n) + ")" + extension);
    if (lstat(candidate.c_str(), &info) != 0) return candidate.string();
  }
}

// Creates the folders above `target`; the error number on failure.
std::optional<int> create_parent_folders(const std::string& target) {
  std::error_code error;
  // create_directories succeeds without error when the folders already exist.
  fs::create_directories(fs::path(target).parent_path(), error);
  if (error) return error.value();
  return std::nullopt;
}

// An open file, closed with its owner unless closed before.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }
  // Closes the file; the error number when that fails (written data may
  // then be lost), else 0.
  int close() { return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno; }

 private:
  int fd_;
};

// write may accept only part of the buffer, so the loop moves past what was written and tries
// again. A call interrupted by a signal (EINTR) is simply retried.
Result<void> write_all(int fd, std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t written = write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> extract_zip_entry(const ZipArchive& archive, std::size_t index,
                               const std::string& root) {
  // An encrypted or unsupported entry fails the whole extraction instead of being passed over.
  if (auto opened = archive.open_entry(index); !opened) {
    return fail("无法读取 ZIP 内文件: " + opened.error());
  }
  const ZipEntry& entry = archive.entry(index);
  const std::string name = decode_entry_name(entry.raw_name);
  // System files and names that would land outside `root` are passed over with success, so
  // extraction goes on.
  if (is_system_file(name)) return {};
  const auto target = entry_target(root, name);
  if (!target) return {};

  if (entry.is_directory) {
    std::error_code error;
    fs::create_directories(*target, error);
    if (error) return fail("无法创建目录: " + os_error_text(error.value()));
    return {};
  }
  if (const auto error = create_parent_folders(*target)) {
    return fail("无法创建父目录: " + os_error_text(*error));
  }
  // Another entry of the same name may already have been written here, so a free name is chosen
  // beside it.
  const std::string file_path = free_target(*target);
  // O_EXCL fails if something appeared at the path after free_target checked it, and O_NOFOLLOW
  // refuses a link there. Mode 0600 keeps the file private to its owner.
  const int fd = open(file_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("无法创建文件: " + os_error_text(errno));
  OpenFile file(fd);
  // An error from write_all comes back through read_entry unchanged and is then prefixed.
  auto copied = archive.read_entry(index, [&file](std::span<const char> chunk) {
    return write_all(file.fd(), chunk);
  });
  if (!copied) return fail("无法写入文件: " + copied.error());
  // Close errors are checked because written data may be lost when close fails.
  if (const int error = file.close(); error != 0) return fail("无法写入文件: " + os_error_text(error));
  return {};
}

// --- RAR -------------------------------------------------------------------

enum class RarStep { open, header, process };

// The same code reads differently by step: ERAR_BAD_DATA while reading a header gives "File header
// damaged", while processing it gives "File CRC error".
std::string rar_error_text(int code, RarStep step) {
  switch (code) {
    case ERAR_END_ARCHIVE: return "Archive end";
    case ERAR_NO_MEMORY: return "Not enough memory";
    case ERAR_BAD_DATA:
      return step == RarStep::open     ? "Archive header damaged"
             : step == RarStep::header ? "File header damaged"
                                       : "File CRC error";
    case ERAR_BAD_ARCHIVE: return "Not a RAR archive";
    case ERAR_UNKNOWN_FORMAT:
      return step == RarStep::open ? "Unknown encryption" : "Unknown archive format";
    case ERAR_EOPEN:
      return step == RarStep::process ? "Could not open next volume" : "Could not open archive";
    case ERAR_ECREATE: return "Could not create file";
    case ERAR_ECLOSE: return "Could not close file";
    case ERAR_EREAD: return "Read error";
    case ERAR_EWRITE: return "Write error";
    case ERAR_SMALL_BUF: return "Archive comment was truncated to fit to buffer";
    case ERAR_MISSING_PASSWORD: return "Password for encrypted archive not specified";
    case ERAR_EREFERENCE: return "Cannot open file source for reference record";
    case ERAR_BAD_PASSWORD: return "Wrong password was specified";
    default: return "Unknown error";
  }
}

// UnRAR's wide names are UTF-32 code points on this platform.
std::wstring to_wide(const std::string& text) {
  const std::u32string codes = decode_utf8(decode_utf8_lossy(text));
  return std::wstring(codes.begin(), codes.end());
}

// An entry name as text; code points that cannot be encoded become U+FFFD.
std::string from_wide(const wchar_t* wide) {
  std::u32string codes;
  for (; *wide != 0; ++wide) {
    auto code = static_cast<char32_t>(*wide);
    // Values above the Unicode range and lone surrogates, such as 0xD800, become 0xFFFD.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    codes.push_back(code);
  }
  return encode_utf8(codes);
}

// Goes on when UnRAR merely moves to the next volume, stops when it would
// have to ask for one, and never gives a password.
int CALLBACK rar_callback(UINT message, LPARAM, LPARAM, LPARAM mode) {
  switch (message) {
    case UCM_CHANGEVOLUME:
    // Returning -1 makes UnRAR stop; 0 lets it go on.
    case UCM_CHANGEVOLUMEW: return mode == RAR_VOL_NOTIFY ? 0 : -1;
    case UCM_NEEDPASSWORD:
    case UCM_NEEDPASSWORDW: return -1;
    default: return 0;
  }
}

// Lets RarHandle close the archive with RARCloseArchive when it goes out of scope.
struct RarCloser {
  void operator()(void* handle) const { RARCloseArchive(handle); }
};
using RarHandle = std::unique_ptr<void, RarCloser>;

Result<void> skip_rar_entry(void* handle) {
  // The callback is installed on the handle before each UnRAR call, so volume changes and password
  // requests go through rar_callback.
  RARSetCallback(handle, rar_callback, 0);
  const int code = RARProcessFileW(handle, RAR_SKIP, nullptr, nullptr);
  if (code != ERAR_SUCCESS) return fail("跳过文件失败: " + rar_error_text(code, RarStep::process));
  return {};
}

// Extracts the current entry to exactly `target`, a regular file that does
// not exist yet, with owner-only access whatever the archive recorded.
Result<void> extract_rar_file(void* handle, const std::string& target) {
  if (const auto error = create_parent_folders(target)) {
    return fail("解压文件失败: " + os_error_text(*error));
  }
  const std::string file_path = free_target(target);
  std::wstring destination = to_wide(file_path);
  RARSetCallback(handle, rar_callback, 0);
  // Passing the full destination name makes UnRAR write to exactly the chosen free path rather
  // than to the name stored in the archive.
  const int code = RARProcessFileW(handle, RAR_EXTRACT, nullptr, destination.data());
  if (code != ERAR_SUCCESS) return fail("解压文件失败: " + rar_error_text(code, RarStep::process));
  // Owner read and write only, whatever the archive recorded; the result of chmod is not checked.
  chmod(file_path.c_str(), S_IRUSR | S_IWUSR);
  return {};
}

Result<void> process_rar_entry(void* handle, const RARHeaderDataEx& header,
                               const std::string& root) {
  const std::string name = from_wide(header.FileNameW);
  const auto target = entry_target(root, name);
  // A nonzero RedirType marks a link or other redirection entry; such entries are skipped, so no
  // links are created.
  if (is_system_file(name) || !target || header.RedirType != 0) return skip_rar_entry(handle);
  if ((header.Flags & RHDF_DIRECTORY) != 0) {
    std::error_code error;
    fs::create_directories(*target, error);
    if (error) return fail("解压文件失败: " + os_error_text(error.value()));
    // UnRAR expects one process or skip call after each header it reads, so even a folder entry is
    // skipped once its folder has been made.
    return skip_rar_entry(handle);
  }
  return extract_rar_file(handle, *target);
}

}  // namespace

Result<TempDir> extract_zip_to_temp(const std::string& zip_path) {
  // This probe turns an unopenable path into an operating-system error text before the ZIP reader
  // runs. The descriptor is closed at once.
  const int probe = open(zip_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) return fail("无法打开 ZIP 文件: " + os_error_text(errno));
  close(probe);
  auto archive = ZipArchive::open(zip_path);
  if (!archive) return fail("无法读取 ZIP 文件: " + archive.error());
  auto temp = TempDir::create();
  if (!temp) return fail("无法创建临时目录: " + temp.error());
  for (std::size_t index = 0; index < archive->size(); ++index) {
    // The first failing entry ends the loop; returning then destroys `temp`, which deletes
    // everything unpacked so far.
    if (auto extracted = extract_zip_entry(*archive, index, temp->path()); !extracted) {
      return fail(extracted.error());
    }
  }
  return std::move(temp).value();
}

Result<TempDir> extract_rar_to_temp(const std::string& rar_path) {
  // The folder is created before the archive is opened, so an open failure also removes it on
  // return.
  auto temp = TempDir::create();
  if (!temp) return fail("无法创建临时目录: " + temp.error());

  std::wstring archive_name = to_wide(rar_path);
  RAROpenArchiveDataEx open_data{};
  open_data.ArcNameW = archive_name.data();
  open_data.OpenMode = RAR_OM_EXTRACT;
  RarHandle handle(RAROpenArchiveEx(&open_data));
  if (!handle || open_data.OpenResult != ERAR_SUCCESS) {
    // When the handle is null but OpenResult reports success, ERAR_UNKNOWN is used; rar_error_text
    // has no case for it, so the text is "Unknown error".
    const int code = open_data.OpenResult != ERAR_SUCCESS ? open_data.OpenResult : ERAR_UNKNOWN;
    return fail("无法打开 RAR 文件: " + rar_error_text(code, RarStep::open));
  }

  // The header is kept on the heap and reset on each pass, so no field of the previous entry
  // carries over.
  const auto header = std::make_unique<RARHeaderDataEx>();
  // A buffer of 1024 wide characters that UnRAR fills with the target of a link entry.
  std::vector<wchar_t> link_target(1024);
  for (;;) {
    *header = RARHeaderDataEx{};
    header->RedirName = link_target.data();
    header->RedirNameSize = static_cast<unsigned int>(link_target.size());
    RARSetCallback(handle.get(), rar_callback, 0);
    const int code = RARReadHeaderEx(handle.get(), header.get());
    // ERAR_END_ARCHIVE is the normal end of the loop, not an error.
    if (code == ERAR_END_ARCHIVE) break;
    if (code != ERAR_SUCCESS) {
      return fail("读取 RAR 文件头失败: " + rar_error_text(code, RarStep::header));
    }
    if (auto processed = process_rar_entry(handle.get(), *header, temp->path()); !processed) {
      return fail(processed.error());
    }
  }
  return std::move(temp).value();
}

}  // namespace tallyvane
