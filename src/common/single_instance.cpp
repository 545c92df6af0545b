#include "single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tallyvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOCK_NAME = "window.lock";
constexpr const char* SOCKET_NAME = "window.socket";
// A start-up notification id is a short text; more is not read.
constexpr std::size_t MAX_ID_BYTES = 4096;
constexpr int REPLY_TIMEOUT_MS = 3000;
constexpr int REQUEST_TIMEOUT_MS = 1000;
constexpr std::string_view REPLY = "ok\n";

// The address of the socket at `path`. A Unix socket address holds about
// a hundred bytes of path; a longer one is reached through this process's
// own descriptor of the folder ("/proc/self/fd/N/window.socket"), which the
// address then needs open until it is bound or connected.
struct SocketAddress {
  sockaddr_un address{};
  UniqueFd folder;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

std::optional<SocketAddress> address_of(const fs::path& path) {
  SocketAddress socket;
  socket.address.sun_family = AF_UNIX;
  std::string text = path.native();
  if (text.size() >= sizeof(socket.address.sun_path)) {
    socket.folder = UniqueFd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!socket.folder) return std::nullopt;
    text = "/proc/self/fd/" + std::to_string(socket.folder.get()) + "/" + path.filename().native();
  }
  std::memcpy(socket.address.sun_path, text.c_str(), text.size());
  return socket;
}

// Whether `fd` became ready for `events` within `timeout_ms`.
bool wait_for(int fd, short events, int timeout_ms) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Sends all of `data`; a peer that went away fails the send instead of
// raising SIGPIPE.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the peer ends its side, at most `limit` bytes, waiting at
// most `timeout_ms` for each part.
std::string receive(int fd, std::size_t limit, int timeout_ms) {
  std::string text;
  char buffer[512];
  while (text.size() < limit && wait_for(fd, POLLIN, timeout_ms)) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text.substr(0, limit);
}

// Asks the holder of the lock to show its window, waiting for its answer
// at most `timeout_ms`: true once it said so.
bool hand_over(const fs::path& socket_path, const std::string& startup_id, int timeout_ms) {
  const auto address = address_of(socket_path);
  if (!address) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), address->get(), sizeof address->address) != 0) return false;
  if (!send_all(fd.get(), startup_id)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  return receive(fd.get(), REPLY.size(), timeout_ms) == REPLY;
}

// The listening socket of the holder; none (after a warning) when it cannot
// be made. A socket left by a holder that died is replaced.
UniqueFd listen_on(const fs::path& socket_path) {
  const auto address = address_of(socket_path);
  if (!address) {
    spdlog::warn("无法监听 {}: {}；再次启动时将另开窗口", socket_path.string(), os_error_text(errno));
    return {};
  }
  struct stat status {};
  if (::lstat(socket_path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) ::unlink(socket_path.c_str());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), address->get(), sizeof address->address) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    spdlog::warn("无法监听 {}: {}；再次启动时将另开窗口", socket_path.string(), os_error_text(errno));
    return {};
  }
  return fd;
}

// Answers later starts until `stop` becomes readable.
void serve(int socket, int stop, const std::function<void(const std::string&)>& present) {
  while (true) {
    pollfd entries[2] = {{socket, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (entries[1].revents != 0) return;
    UniqueFd peer(::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) continue;
    present(receive(peer.get(), MAX_ID_BYTES, REQUEST_TIMEOUT_MS));
    send_all(peer.get(), REPLY);
  }
}

}  // namespace

WindowClaim WindowClaim::claim(const fs::path& folder, const std::string& startup_id,
                               std::chrono::milliseconds patience) {
  const auto lock_path = folder / LOCK_NAME;
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  // A read-only folder may still hold the file: a lock needs no writing.
  if (!lock) lock = UniqueFd(::open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock) {
    spdlog::warn("无法打开 {}: {}；本窗口不与其他窗口协调", lock_path.string(), os_error_text(errno));
    return WindowClaim(Outcome::unclaimed);
  }
  const auto socket_path = folder / SOCKET_NAME;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      spdlog::warn("无法锁定 {}: {}；本窗口不与其他窗口协调", lock_path.string(), os_error_text(errno));
      return WindowClaim(Outcome::unclaimed);
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int timeout_ms = static_cast<int>(std::clamp<long long>(left.count(), 1, REPLY_TIMEOUT_MS));
    if (hand_over(socket_path, startup_id, timeout_ms)) return WindowClaim(Outcome::handed_over);
    if (std::chrono::steady_clock::now() >= deadline) {
      spdlog::warn("另一个进程持有 {} 但没有回应；仍打开新窗口", lock_path.string());
      return WindowClaim(Outcome::unclaimed);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  WindowClaim claim(Outcome::first);
  claim.lock_ = std::move(lock);
  claim.socket_path_ = socket_path;
  claim.socket_ = listen_on(socket_path);
  return claim;
}

void WindowClaim::listen(std::function<void(const std::string&)> present) {
  if (!socket_ || listener_.joinable()) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    spdlog::warn("无法监听其他启动: {}", os_error_text(errno));
    return;
  }
  UniqueFd wake(ends[0]);
  stop_ = UniqueFd(ends[1]);
  listener_ = std::thread([socket = socket_.get(), wake = std::move(wake), present = std::move(present)] {
    serve(socket, wake.get(), present);
  });
}

void WindowClaim::stop() {
  if (listener_.joinable()) {
    const char word = 0;
    while (::write(stop_.get(), &word, 1) < 0 && errno == EINTR) {
    }
    listener_.join();
  }
  if (socket_) {
    socket_.close();
    // This process still holds the lock, so the socket is its own.
    ::unlink(socket_path_.c_str());
  }
}

WindowClaim::~WindowClaim() { stop(); }

}  // namespace tallyvane
