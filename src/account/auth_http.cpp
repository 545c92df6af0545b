#include "auth_http.h"

#include <curl/curl.h>
#include <iconv.h>

#include <array>
#include <cctype>
#include <map>
#include <mutex>

#include "text_decoding.h"

namespace tallyvane {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct IconvHandle {
  iconv_t handle;
  explicit IconvHandle(const std::string& from) : handle(iconv_open("UTF-8", from.c_str())) {}
  ~IconvHandle() {
    if (ok()) iconv_close(handle);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool ok() const { return handle != reinterpret_cast<iconv_t>(-1); }
};

// Converts with iconv; an undecodable byte becomes U+FFFD and is skipped.
std::string decode_with_iconv(IconvHandle& converter, std::string_view in) {
  std::string out;
  std::array<char, 4096> buffer;
  char* source = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char* target = buffer.data();
    std::size_t room = buffer.size();
    const std::size_t done = iconv(converter.handle, &source, &left, &target, &room);
    out.append(buffer.data(), buffer.size() - room);
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    out += REPLACEMENT;  // EILSEQ or an incomplete sequence at the end
    ++source;
    --left;
    iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
  }
  return decode_utf8_lossy(out);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The charset parameter of a Content-Type value, lower-cased, or empty.
std::string charset_of(std::string_view content_type) {
  const std::string type = lower(content_type);
  std::size_t at = 0;
  while ((at = type.find(';', at)) != std::string::npos) {
    ++at;
    std::size_t start = type.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    if (type.compare(start, 8, "charset=") != 0) continue;
    start += 8;
    std::size_t end = type.find(';', start);
    std::string value = type.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return decode_utf8_lossy(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return decode_utf16_lossy(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return decode_utf16_lossy(bytes.substr(2), true);
  const std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return decode_utf8_lossy(bytes);
  if (charset == "utf-16le") return decode_utf16_lossy(bytes, false);
  if (charset == "utf-16be" || charset == "utf-16") return decode_utf16_lossy(bytes, charset == "utf-16be");
  IconvHandle converter(charset);
  if (!converter.ok()) return decode_utf8_lossy(bytes);
  return decode_with_iconv(converter, bytes);
}

std::string status_text(long status) {
  static const std::map<long, std::string_view> reasons = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {413, "Payload Too Large"},
      {415, "Unsupported Media Type"}, {422, "Unprocessable Entity"}, {429, "Too Many Requests"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  const auto found = reasons.find(status);
  std::string text = std::to_string(status);
  if (found != reasons.end()) {
    text += ' ';
    text += found->second;
  }
  return text;
}

bool is_valid_header_value(std::string_view value) {
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// The connection pool, DNS cache and TLS sessions that every request shares.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->locks[data].unlock();
  }
};

Result<std::unique_ptr<HttpClient>> HttpClient::create(std::chrono::milliseconds timeout) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) return fail("cannot create the connection pool");
  const CURLSHcode set[] = {
      curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock),
      curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock),
      curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get()),
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT),
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION)};
  for (const CURLSHcode code : set) {
    if (code != CURLSHE_OK) return fail(curl_share_strerror(code));
  }
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(shared), timeout));
}

HttpClient::HttpClient(std::unique_ptr<Shared> shared, std::chrono::milliseconds timeout)
    : shared_(std::move(shared)), timeout_(timeout) {}

HttpClient::~HttpClient() = default;

namespace {

struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    if (handle) curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }
};

// What a transfer gathered: whether the final reply's head has arrived,
// and the raw body bytes.
struct Transfer {
  long head_status = 0;
  bool head_done = false;
  bool too_large = false;
  std::string body;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
      const std::size_t space = line.find(' ');
      transfer.head_status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    } else if (line == "\r\n" || line == "\n") {
      if (transfer.head_status >= 200) transfer.head_done = true;
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    if (transfer.body.size() + size * count > MAX_REPLY_BODY_BYTES) {
      transfer.too_large = true;
      return 0;
    }
    transfer.body.append(data, size * count);
    return size * count;
  }
};

}  // namespace

HttpReply HttpClient::post(const std::string& url, const std::vector<std::string>& headers,
                           const std::optional<std::string>& body) const {
  HttpReply reply;
  EasyHandle easy;
  if (!easy.handle) {
    reply.outcome = HttpReply::Outcome::send_failed;
    reply.error = "cannot create a request";
    return reply;
  }
  for (const auto& header : headers) easy.headers = curl_slist_append(easy.headers, header.c_str());
  // Headers libcurl would add on its own: none but its framing ones.
  if (!body) easy.headers = curl_slist_append(easy.headers, "Content-Type:");
  easy.headers = curl_slist_append(easy.headers, "Expect:");

  Transfer transfer;
  std::array<char, CURL_ERROR_SIZE> error{};
  CURL* h = easy.handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
  curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body ? body->c_str() : "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error.data());

  const CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  if (code != CURLE_OK) {
    reply.outcome = transfer.head_done ? HttpReply::Outcome::read_failed : HttpReply::Outcome::send_failed;
    if (transfer.too_large) {
      reply.error = "reply body larger than " + std::to_string(MAX_REPLY_BODY_BYTES) + " bytes";
    } else {
      reply.error = error[0] ? std::string(error.data()) : std::string(curl_easy_strerror(code));
    }
    return reply;
  }
  char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  reply.body = decode_body(transfer.body, content_type ? content_type : "");
  return reply;
}

}  // namespace tallyvane
