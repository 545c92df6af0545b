// The HTTP client of the sign-in: one libcurl connection pool shared by all
// gateway requests, TLS always verified, one whole-request time-out.
#pragma once

#include <chrono>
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
  std::string body;  // decoded to UTF-8
};

class HttpClient {
 public:
  static Result<std::unique_ptr<HttpClient>> create(std::chrono::milliseconds timeout);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // POSTs to `url` with the extra `headers` ("Name: value"); without a body
  // no Content-Type is sent. Safe to call from several threads at once.
  HttpReply post(const std::string& url, const std::vector<std::string>& headers,
                 const std::optional<std::string>& body) const;

 private:
  struct Shared;
  HttpClient(std::unique_ptr<Shared> shared, std::chrono::milliseconds timeout);
  std::unique_ptr<Shared> shared_;
  std::chrono::milliseconds timeout_;
};

// Largest reply body read; a longer one is a read failure.
inline constexpr std::size_t MAX_REPLY_BODY_BYTES = 8 * 1024 * 1024;

// Decodes a reply body: a byte-order mark decides (and is dropped), else the
// charset of `content_type`, else UTF-8; bad bytes become U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view content_type);

// "200 OK": the code and its standard reason phrase.
std::string status_text(long status);

// Whether `value` can stand in a header line: no control characters but tab.
bool is_valid_header_value(std::string_view value);

}  // namespace tallyvane
