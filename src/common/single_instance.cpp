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
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace tallyvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* LOCK_NAME = "window.lock";
constexpr const char* SOCKET_NAME = "window.socket";
// A start-up notification id is a short text; more is not read.
constexpr std::size_t MAX_ID_BYTES = 4096;
// How long the holder waits for a later start to send its id.
constexpr int REQUEST_TIMEOUT_MS = 1000;
constexpr int LISTEN_QUEUE = 8;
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

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll(): 0 once it passed.
int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, std::numeric_limits<int>::max()));
}

// Whether `fd` became ready for `events` before `deadline`.
bool wait_until(int fd, short events, Clock::time_point deadline) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, ms_until(deadline));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// Sends all of `data` on the non-blocking `fd` before `deadline`; a peer
// that went away fails the send instead of raising SIGPIPE.
bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno == EAGAIN && wait_until(fd, POLLOUT, deadline)) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// What a peer has sent: not all yet, all (it ended its side, or `text`
// reached its limit), or nothing more it can (its connection failed).
enum class Heard { more, all, failed };

// Adds to `text` what the non-blocking `fd` holds now, up to `limit` bytes
// in all.
Heard read_available(int fd, std::string& text, std::size_t limit) {
  char buffer[512];
  while (text.size() < limit) {
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, limit - text.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN ? Heard::more : Heard::failed;
    if (got == 0) return Heard::all;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return Heard::all;
}

// Reads from the non-blocking `fd` until the peer ends its side, at most
// `limit` bytes, and no later than `deadline`.
std::string receive(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string text;
  while (read_available(fd, text, limit) == Heard::more && wait_until(fd, POLLIN, deadline)) {
  }
  return text;
}

// Asks the holder of the lock to show its window, waiting for its answer
// until `deadline` at most: true once it said so. A Unix socket connects at
// once or fails: with EAGAIN, rather than blocking, while the holder's
// queue of connections is full (a holder that is stopped or frozen).
bool hand_over(const fs::path& socket_path, const std::string& startup_id, Clock::time_point deadline) {
  const auto address = address_of(socket_path);
  if (!address) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), address->get(), sizeof address->address) != 0) return false;
  if (!send_all(fd.get(), startup_id, deadline)) return false;
  ::shutdown(fd.get(), SHUT_WR);
  return receive(fd.get(), REPLY.size(), deadline) == REPLY;
}

// The listening socket of the holder, and its file as bound; none (after a
// warning) when it cannot be made. The holder owns the name: whatever
// stands there but a folder (a socket a holder that died left, a stray
// file, a dangling link) is replaced. A folder may hold files of the user's
// and is left alone; later starts then tell the user that it is in the way.
std::optional<std::pair<UniqueFd, struct stat>> listen_on(const fs::path& socket_path) {
  const auto give_up = [&](int error) {
    spdlog::error("无法监听 {}: {}；再次启动时将提示本窗口没有响应", socket_path.string(), os_error_text(error));
    return std::nullopt;
  };
  const auto address = address_of(socket_path);
  if (!address) return give_up(errno);
  struct stat status {};
  if (::lstat(socket_path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return give_up(EISDIR);
    if (::unlink(socket_path.c_str()) != 0) return give_up(errno);
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), address->get(), sizeof address->address) != 0 ||
      ::listen(fd.get(), LISTEN_QUEUE) != 0 || ::lstat(socket_path.c_str(), &status) != 0) {
    return give_up(errno);
  }
  return std::pair(std::move(fd), status);
}

// Why the holder of the lock did not answer, as far as a later start can
// tell; logged.
WindowClaim::Outcome unanswered(const fs::path& lock_path, const fs::path& socket_path) {
  struct stat status {};
  if (::lstat(socket_path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    spdlog::error("另一个进程持有 {}，但 {} 是文件夹，无法与它联系；本次启动不打开窗口", lock_path.string(),
                  socket_path.string());
    return WindowClaim::Outcome::unreachable;
  }
  spdlog::error("另一个进程持有 {} 但没有回应；本次启动不打开窗口", lock_path.string());
  return WindowClaim::Outcome::not_answering;
}

// A later start being heard: its start-up id so far, and until when it
// may send the rest.
struct Caller {
  UniqueFd fd;
  std::string id;
  Clock::time_point deadline;
};

// Answers later starts until `stop` becomes readable. Each caller is heard
// as its bytes come, beside the others, and dropped at its own deadline.
void serve(int socket, int stop, const std::function<void(const std::string&)>& present) {
  std::vector<Caller> callers;
  while (true) {
    std::vector<pollfd> entries = {{socket, POLLIN, 0}, {stop, POLLIN, 0}};
    auto next_deadline = Clock::time_point::max();
    for (const auto& caller : callers) {
      entries.push_back({caller.fd.get(), POLLIN, 0});
      next_deadline = std::min(next_deadline, caller.deadline);
    }
    const int timeout = callers.empty() ? -1 : ms_until(next_deadline);
    if (::poll(entries.data(), entries.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      spdlog::error("监听其他启动失败: {}", os_error_text(errno));
      return;
    }
    if (entries[1].revents != 0) return;
    const auto now = Clock::now();
    std::vector<Caller> waiting;
    for (std::size_t i = 0; i < callers.size(); ++i) {
      auto& caller = callers[i];
      const Heard heard =
          entries[i + 2].revents != 0 ? read_available(caller.fd.get(), caller.id, MAX_ID_BYTES) : Heard::more;
      if (heard == Heard::all) {
        present(caller.id);
        // A new connection has room for the answer: this send never waits.
        send_all(caller.fd.get(), REPLY, now);
      } else if (heard == Heard::more && now < caller.deadline) {
        waiting.push_back(std::move(caller));
      }
    }
    callers = std::move(waiting);
    if (entries[0].revents & POLLIN) {
      while (UniqueFd peer{::accept4(socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)}) {
        callers.push_back({std::move(peer), {}, now + std::chrono::milliseconds(REQUEST_TIMEOUT_MS)});
      }
    }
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
  const auto deadline = Clock::now() + patience;
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      spdlog::warn("无法锁定 {}: {}；本窗口不与其他窗口协调", lock_path.string(), os_error_text(errno));
      return WindowClaim(Outcome::unclaimed);
    }
    if (hand_over(socket_path, startup_id, deadline)) return WindowClaim(Outcome::handed_over);
    if (Clock::now() >= deadline) {
      WindowClaim unanswered_claim(unanswered(lock_path, socket_path));
      unanswered_claim.socket_path_ = socket_path;
      return unanswered_claim;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(100), deadline - Clock::now()));
  }
  WindowClaim claim(Outcome::first);
  claim.lock_ = std::move(lock);
  claim.socket_path_ = socket_path;
  if (auto listening = listen_on(socket_path)) {
    claim.socket_ = std::move(listening->first);
    claim.socket_file_ = std::make_unique<const struct stat>(listening->second);
  }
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
  socket_.close();
  // The name is left alone when it is no longer this socket's: another
  // holder (of a lock file put in place of this one's) may answer there.
  struct stat status {};
  if (socket_file_ && ::lstat(socket_path_.c_str(), &status) == 0 && same_file(status, *socket_file_)) {
    ::unlink(socket_path_.c_str());
  }
  socket_file_.reset();
}

WindowClaim::~WindowClaim() { stop(); }

}  // namespace tallyvane
