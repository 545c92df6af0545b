/*
 * Serves canned HTTP replies on a loopback port from one background thread that handles
 * connections one at a time. Each connection gets one request, read up to its Content-Length,
 * recorded under the mutex and answered with a copy of the reply current at that moment. The
 * reply's fields choose between a normal answer, raw bytes, a delayed or half-sent answer, or
 * closing in silence. The destructor closes the write end of a pipe, which wakes the thread from
 * poll so it stops. requests_ and reply_ are shared with the test thread and guarded by mutex_.
 */
#include "fake_gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tallyvane::testing {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE; any error or zero-byte send
    // just stops sending.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Reads one request: the head up to the blank line, then Content-Length bytes.
std::optional<RecordedRequest> read_request(int fd) {
  std::string data;
  std::size_t head_end = std::string::npos;
  std::size_t wanted = std::string::npos;
  char buffer[65536];
  while (wanted == std::string::npos || data.size() < wanted) {
    pollfd p{fd, POLLIN, 0};
    // Ten seconds without data, or a closed connection, drops the request without recording it.
    if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(got));
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      RecordedRequest probe;
      // The scan skips the request line, and a head without Content-Length means no body. Example:
      // a head ending at offset 100 with Content-Length 20 needs 100 + 4 + 20 = 124 bytes.
      std::size_t line_start = data.find("\r\n") + 2;
      std::size_t length = 0;
      while (line_start < head_end) {
        const std::size_t line_end = data.find("\r\n", line_start);
        const std::string line = data.substr(line_start, line_end - line_start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && lower(line.substr(0, colon)) == "content-length") {
          length = std::stoul(line.substr(colon + 1));
        }
        line_start = line_end + 2;
      }
      wanted = head_end + 4 + length;
    }
  }
  RecordedRequest request;
  request.raw = data;
  const std::size_t first_end = data.find("\r\n");
  const std::string first = data.substr(0, first_end);
  request.method = first.substr(0, first.find(' '));
  const std::size_t path_start = first.find(' ') + 1;
  request.path = first.substr(path_start, first.find(' ', path_start) - path_start);
  std::size_t line_start = first_end + 2;
  // Headers are parsed again here from the complete data; values lose leading spaces but keep
  // trailing ones.
  while (line_start < head_end) {
    const std::size_t line_end = data.find("\r\n", line_start);
    const std::string line = data.substr(line_start, line_end - line_start);
    const std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers.emplace_back(line.substr(0, colon), value);
    line_start = line_end + 2;
  }
  request.body = data.substr(head_end + 4);
  return request;
}

std::string head_of(const FakeReply& reply, std::size_t length) {
  // The reason phrase is fixed. Content-Length is a parameter so a stalled reply can announce the
  // full body while sending only half.
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\n";
  for (const auto& line : reply.headers) head += line + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n";
  return head;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(std::string(name))) return value;
  }
  return std::nullopt;
}

FakeReply FakeReply::json(std::string body, int status) {
  FakeReply reply;
  reply.status = status;
  reply.headers = {"Content-Type: application/json"};
  reply.body = std::move(body);
  return reply;
}

FakeGateway::FakeGateway() {
  // Port 0 in the zeroed address lets the system pick a free port, which getsockname reads back.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 128) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::pipe(wake_) != 0) {
    throw std::runtime_error("fake gateway cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // The wake pipe exists before the thread starts, since serve polls it from its first pass.
  thread_ = std::thread([this] { serve(); });
}

FakeGateway::~FakeGateway() {
  ::close(wake_[1]);
  thread_.join();
  ::close(wake_[0]);
  ::close(listener_);
}

std::string FakeGateway::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeGateway::reply_with(FakeReply reply) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(reply);
}

std::vector<RecordedRequest> FakeGateway::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeGateway::wait(int client, std::chrono::milliseconds limit) const {
  pollfd fds[2] = {{wake_[0], POLLIN, 0}, {client, POLLIN, 0}};
  ::poll(fds, 2, static_cast<int>(limit.count()));
  // The wake pipe closes at shutdown; a readable client has gone away.
  return fds[0].revents == 0 && fds[1].revents == 0;
}

void FakeGateway::serve() {
  while (true) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    // A readable or hung-up wake pipe means shutdown.
    if (::poll(fds, 2, -1) < 0 || fds[0].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Because connections are answered serially, a delayed or stalled reply holds up every later
    // connection.
    answer(client);
    ::close(client);
  }
}

void FakeGateway::answer(int client) {
  auto request = read_request(client);
  if (!request) return;
  FakeReply reply;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(*request));
    reply = reply_;
  }
  // wait answers false at shutdown or when the client has gone, and then nothing is sent.
  if (reply.head_delay.count() > 0 && !wait(client, reply.head_delay)) return;
  if (reply.close_without_reply) return;
  if (reply.raw) {
    send_all(client, *reply.raw);
  } else if (reply.stall_body) {
    // Example: a 10-byte body is announced as 10, but only 5 bytes go out, and the connection then
    // stays open for up to 30 seconds.
    send_all(client, head_of(reply, reply.body.size()) + reply.body.substr(0, reply.body.size() / 2));
    wait(client, std::chrono::seconds(30));
  } else {
    send_all(client, head_of(reply, reply.body.size()) + reply.body);
  }
  ::shutdown(client, SHUT_WR);
}

}  // namespace tallyvane::testing
