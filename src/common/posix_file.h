// Thin POSIX helpers: an owning file descriptor, a whole write, a whole
// read at an offset, a bounded read of a whole file, the identity of a
// file, and the system's error text in the form every error of the program
// quotes.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "result.h"

namespace tallyvane {

// The system's message for an error number, then " (os error N)".
std::string os_error_text(int error_number);

// A file descriptor closed with its owner, unless closed first.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor; the error number when that fails (written data
  // may then be lost), else 0.
  int close();

 private:
  int fd_ = -1;
};

// Whether two statuses are of one file (same device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// Writes all of `data`, going on after interruptions; the system's error
// text when a write fails.
Result<void> write_all(int fd, std::span<const char> data);

// Reads `size` bytes at `offset` into `buffer`, going on after short reads
// and interruptions; the count read, fewer than `size` only where the file
// ends, or the system's error text.
Result<std::size_t> read_full_at(int fd, std::uint64_t offset, void* buffer, std::size_t size);

// The whole content of the file at `path`, when it is a regular file of at
// most `max_bytes`. The file is opened without blocking and judged by the
// open descriptor, so neither a FIFO nor a device in its place (nor one
// swapped in between a check and the open) can stall the caller or be read
// without end. Fails with the system's error text; a refused file gives
// that of EISDIR (a folder), EINVAL (another kind of file) or EFBIG (too
// large).
Result<std::string> read_file_bounded(const std::string& path, std::size_t max_bytes);

}  // namespace tallyvane
