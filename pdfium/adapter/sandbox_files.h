// The engine's view of the host file system: read-only access to the system
// font folders and nothing else. PDFium finds fonts that a document names but
// does not embed by scanning these folders with opendir/stat/fopen; the
// module's file system calls land here.
//
// What the folders hold is looked at once per process: paths, folder
// listings and file contents (mapped read-only) are kept in one FontFolders
// that every instance shares, so a font is read from disk once however many
// instances load it. Fonts added or changed while the program runs are seen
// by the next run.
//
// Results follow the guest's conventions: a file descriptor or 0 on success,
// a negative guest errno on failure.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tallyvane::pdfium_sandbox {

// errno values as the module numbers them.
namespace guest_errno {
inline constexpr int kAccess = 2;
inline constexpr int kBadFile = 8;
inline constexpr int kFault = 21;
inline constexpr int kInvalid = 28;
inline constexpr int kIo = 29;
inline constexpr int kIsDirectory = 31;
inline constexpr int kLoop = 32;
inline constexpr int kTooManyFiles = 33;
inline constexpr int kNameTooLong = 37;
inline constexpr int kNoDevice = 43;
inline constexpr int kNoEntry = 44;
inline constexpr int kNoMemory = 48;
inline constexpr int kNotDirectory = 54;
inline constexpr int kNotTty = 59;
inline constexpr int kPermission = 63;
inline constexpr int kReadOnly = 69;
inline constexpr int kSeekPipe = 70;
}  // namespace guest_errno

// Guest open(2) flags.
namespace guest_open {
inline constexpr uint32_t kAccessMode = 03;
inline constexpr uint32_t kCreate = 0100;
inline constexpr uint32_t kTruncate = 01000;
inline constexpr uint32_t kAppend = 02000;
inline constexpr uint32_t kDirectory = 0200000;
}  // namespace guest_open

// The guest's own descriptor for the given host errno.
int guest_errno_of(int host_errno);

// The folders the engine may read: PDFium's own font folders plus the user's
// font folders, as they exist on this machine.
std::vector<std::string> default_font_folders();

// Collapses ".", ".." and repeated slashes of an absolute path. Nothing above
// "/" exists, so "/.." is "/".
std::string normalize_path(const std::string& path);

// One directory entry as the guest lists it.
struct GuestDirEntry {
  std::string name;
  uint64_t inode = 0;
  uint8_t type = 0;  // DT_* as in <dirent.h>
};

// A font file's contents, mapped read-only for as long as anyone reads it.
class MappedFile {
 public:
  MappedFile(const uint8_t* data, size_t size, const struct ::stat& info);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  const struct ::stat& info() const { return info_; }

 private:
  const uint8_t* data_;
  size_t size_;
  struct ::stat info_;
};

// The font folders as the guest sees them, each thing looked up once and
// kept: safe to share between instances on several threads.
class FontFolders {
 public:
  // `roots` are the folders the guest may read; paths under them keep their
  // host names. Folders that do not exist are left out.
  explicit FontFolders(const std::vector<std::string>& roots);
  FontFolders(const FontFolders&) = delete;
  FontFolders& operator=(const FontFolders&) = delete;

  // The folders of this machine that every instance reads
  // (default_font_folders()).
  static std::shared_ptr<FontFolders> shared();

  // A guest path looked up: the host file behind it when it lies inside a
  // root (after following every symbolic link) and can be stat'ed, or a
  // guest errno.
  struct Entry {
    int error = 0;
    std::string host_path;
    struct ::stat info {};
  };
  const Entry& look_up(const std::string& guest_path) const;

  // The entries of the folder `guest_dir` (looked up without error).
  std::shared_ptr<const std::vector<GuestDirEntry>> listing(const std::string& guest_dir) const;

  // The contents of the regular file `host_path` (a looked-up path), or a
  // guest errno.
  std::variant<std::shared_ptr<const MappedFile>, int> contents(const std::string& host_path) const;

  // How many files have been opened on the host so far.
  size_t files_opened() const;

 private:
  std::vector<std::string> lexical_roots_;  // as named
  std::vector<std::string> roots_;          // the same, links resolved

  mutable std::mutex mutex_;
  mutable std::unordered_map<std::string, Entry> entries_;
  mutable std::unordered_map<std::string, std::shared_ptr<const std::vector<GuestDirEntry>>>
      listings_;
  mutable std::unordered_map<std::string, std::variant<std::shared_ptr<const MappedFile>, int>>
      contents_;
  mutable size_t files_opened_ = 0;
};

// One instance's open files over the shared font folders.
class SandboxFileSystem {
 public:
  explicit SandboxFileSystem(std::shared_ptr<const FontFolders> folders);
  // Over folders of its own, `roots` as for FontFolders.
  explicit SandboxFileSystem(const std::vector<std::string>& roots);
  SandboxFileSystem(const SandboxFileSystem&) = delete;
  SandboxFileSystem& operator=(const SandboxFileSystem&) = delete;

  // The host file behind an absolute guest path when it lies inside a root
  // (after following every symbolic link), or a guest errno.
  std::variant<std::string, int> resolve(const std::string& guest_path) const;

  // An absolute guest path for `path`, relative to the folder open as
  // `directory_fd` (or to "/" for the current-directory marker), or a guest
  // errno.
  std::variant<std::string, int> absolute(int directory_fd, const std::string& path) const;

  int open(const std::string& guest_path, uint32_t flags);
  int close(int fd);
  // Bytes read into `buffer`, or a negative guest errno.
  int64_t read(int fd, uint8_t* buffer, uint32_t size);
  // How many bytes of files this instance has read so far.
  uint64_t bytes_read() const { return bytes_read_; }
  // The new position, or a negative guest errno.
  int64_t seek(int fd, int64_t offset, int whence);
  int stat(const std::string& guest_path, struct ::stat* out) const;
  int fstat(int fd, struct ::stat* out) const;
  // The entries of an open folder, or nullptr when `fd` is not one. A
  // folder's position (seek) counts bytes of the guest's listing records.
  const std::vector<GuestDirEntry>* listing(int fd) const;
  bool is_open(int fd) const;

  static constexpr int kFirstFd = 3;
  static constexpr int kMaxOpenFiles = 256;

 private:
  struct OpenFile {
    std::string guest_path;  // as opened, for relative lookups
    struct ::stat info {};
    std::shared_ptr<const MappedFile> contents;                 // files only
    std::shared_ptr<const std::vector<GuestDirEntry>> entries;  // folders only
    int64_t position = 0;
  };

  const OpenFile* find(int fd) const;

  std::shared_ptr<const FontFolders> folders_;
  std::map<int, OpenFile> open_;
  uint64_t bytes_read_ = 0;
};

}  // namespace tallyvane::pdfium_sandbox

// What sandbox.h calls the file layer of an instance.
struct SandboxFiles {
  tallyvane::pdfium_sandbox::SandboxFileSystem system;
};
