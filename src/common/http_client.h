// The program's one HTTP client, over libcurl: http and https only, TLS
// always verified, and one connection pool, DNS cache and TLS session cache
// shared by the requests of a client, from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace tallyvane {

struct HttpReply {
  enum class Outcome { ok, send_failed, read_failed };
  Outcome outcome = Outcome::ok;
  std::string error;  // the client's description when not ok
  long status = 0;
  std::string body;          // the bytes as received
  std::string content_type;  // the reply's Content-Type, or empty
};

// Largest reply body that post() reads; a longer one is a read failure.
inline constexpr std::size_t MAX_REPLY_BODY_BYTES = 8 * 1024 * 1024;

// What get() does with a reply: its body goes to `on_chunk`, after
// `on_start` has heard the announced length. A callback's error ends the
// transfer and is the answer.
struct HttpDownload {
  std::uint64_t max_bytes = 0;
  std::function<Result<void>(std::optional<std::uint64_t> length)> on_start;
  std::function<Result<void>(std::string_view chunk)> on_chunk;
  const std::atomic<bool>* cancel = nullptr;  // when set, stops the transfer
};

class HttpClient {
 public:
  // `timeout` bounds a whole request, connecting included; zero: no bound,
  // a get() then ends only when it stalls.
  static Result<std::unique_ptr<HttpClient>> create(std::chrono::milliseconds timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs to `url` with the extra `headers` ("Name: value"); without a body
  // no Content-Type is sent. Redirects are not followed, and any status is
  // a reply. Like get(), safe to call from several threads at once.
  HttpReply post(const std::string& url, const std::vector<std::string>& headers,
                 const std::optional<std::string>& body) const;
  // GETs `url`, following up to five redirects; a status of 400 or more is
  // an error, and so is a body over the download's bound. The errors are
  // the user's texts: "网络请求失败: " and the cause, "已取消", or the bound.
  Result<void> get(const std::string& url, const std::vector<std::string>& headers,
                   const HttpDownload& download) const;

 private:
  struct Shared;
  HttpClient(std::unique_ptr<Shared> shared, std::chrono::milliseconds timeout);
  std::unique_ptr<Shared> shared_;
  std::chrono::milliseconds timeout_;
};

// "200 OK": the code and its standard reason phrase.
std::string status_text(long status);

// Whether `value` can stand in a header line: no control characters but tab.
bool is_valid_header_value(std::string_view value);

}  // namespace tallyvane
