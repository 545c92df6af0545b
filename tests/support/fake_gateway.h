// A scriptable HTTP/1.1 server on 127.0.0.1 that stands in for the sign-in
// gateway: it records every request as received and answers each with the
// reply the test set, one connection per request.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tallyvane::testing {

struct RecordedRequest {
  std::string raw;  // the head and the body as they arrived
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
  // The value of a header, by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::string> headers;  // extra "Name: value" lines
  std::string body;
  std::optional<std::string> raw;          // sent as is instead of the above
  std::chrono::milliseconds head_delay{0};  // wait before answering at all
  bool stall_body = false;  // send the head and half the body, then wait
  bool close_without_reply = false;

  static FakeReply json(std::string body, int status = 200);
};

class FakeGateway {
 public:
  FakeGateway();
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  // The answer to every later request.
  void reply_with(FakeReply reply);
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();
  void answer(int client);
  // Waits up to `limit`; false when the gateway is shutting down.
  bool wait(int client, std::chrono::milliseconds limit) const;

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  FakeReply reply_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace tallyvane::testing
