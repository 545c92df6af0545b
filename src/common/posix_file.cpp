/*
 * Wraps POSIX calls so each failure becomes a Result holding os_error_text, and retries calls a
 * signal interrupts. UniqueFd owns one descriptor at a time; read_file_bounded relies on it to
 * close the file on every return.
 */
#include "posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace tallyvane {

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The self check keeps a self-move from closing its own descriptor.
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() { close(); }

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // The member becomes -1 before the call, so the destructor never closes the same number again
  // after a failed close.
  return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Result<void> write_all(int fd, std::span<const char> data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

Result<std::size_t> read_full_at(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    // pread leaves the descriptor's file offset alone; each pass asks only for what is still
    // missing, at offset + done.
    const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    // End of file: the short count tells the caller how much exists.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

Result<std::string> read_file_bounded(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps open() from waiting on a FIFO with no writer; O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return fail(os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return fail(os_error_text(EINVAL));
  // A file already too large is refused before any byte is read.
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail(os_error_text(EFBIG));
  std::string text;
  std::array<char, 16 * 1024> buffer;
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) return text;
    text.append(buffer.data(), static_cast<std::size_t>(got));
    // It may have grown since fstat.
    if (text.size() > max_bytes) return fail(os_error_text(EFBIG));
  }
}

}  // namespace tallyvane
