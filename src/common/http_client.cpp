/*
 * Wraps libcurl for the program's requests: create() initialises libcurl once, then builds one
 * share handle whose lock callbacks guard each kind of shared data with its own mutex, and each
 * request's handle is attached to it. post() gathers the whole reply in memory, watching its
 * header lines to tell a failure before the final reply's head from one after it. get() instead
 * streams the body to the caller's callbacks, applying its size bound and cancellation, and turns
 * each way of ending into the user's error text. A Request holds a call's handle and header list
 * and frees them when the call returns.
 */
#include "http_client.h"

#include <curl/curl.h>

#include <array>
#include <map>
#include <mutex>

namespace tallyvane {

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
  // An unlisted code stays bare: 404 gives "404 Not Found", while 418 gives just "418".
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
    // Bytes from 0x80 up pass, so UTF-8 values are allowed; CR and LF are refused, so a value
    // cannot end its header line early.
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

// The connection pool, DNS cache and TLS sessions that every request shares.
struct HttpClient::Shared {
  CURLSH* share = nullptr;
  // One mutex per kind of data, indexed by the curl_lock_data value that libcurl passes to lock
  // and unlock.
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
  // A function-local static runs the global initialisation once, even when several threads create
  // clients; its result is kept, so a failure is reported again by every later call.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return fail(curl_easy_strerror(global));
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (!shared->share) return fail("cannot create the connection pool");
  // USERDATA is the Shared itself, which lock and unlock cast back to; it lives on the heap, so
  // its address stays fixed when the unique_ptr moves into the client.
  const CURLSHcode set[] = {
      curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock),
      curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock),
      curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get()),
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT),
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
      curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION)};
  for (const CURLSHcode code : set) {
    // Returning early destroys the Shared, whose destructor cleans up the share handle.
    if (code != CURLSHE_OK) return fail(curl_share_strerror(code));
  }
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(shared), timeout));
}

HttpClient::HttpClient(std::unique_ptr<Shared> shared, std::chrono::milliseconds timeout)
    : shared_(std::move(shared)), timeout_(timeout) {}

HttpClient::~HttpClient() = default;

namespace {

// One request: its handle, its header lines and the text of its failure.
struct Request {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  // Zeroed, so failure() can tell whether libcurl wrote a message into it.
  std::array<char, CURL_ERROR_SIZE> error{};

  ~Request() {
    if (handle) curl_easy_cleanup(handle);
    curl_slist_free_all(headers);
  }

  // The options of every request; `headers` are sent as given.
  void prepare(const std::string& url, const std::vector<std::string>& lines, CURLSH* share,
               std::chrono::milliseconds timeout) {
    for (const auto& line : lines) headers = curl_slist_append(headers, line.c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_SHARE, share);
    // libcurl uses no signals, as needed when requests run on several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A timeout of zero is libcurl's "no limit".
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error.data());
  }

  // The failure's description: libcurl's own words for this request, or
  // the text of its code.
  std::string failure(CURLcode code) const {
    return error[0] ? std::string(error.data()) : std::string(curl_easy_strerror(code));
  }
};

// What a POST gathered: whether the final reply's head has arrived, and
// the raw body bytes.
struct Collected {
  long head_status = 0;
  bool head_done = false;
  bool too_large = false;
  std::string body;

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& collected = *static_cast<Collected*>(self);
    const std::string_view line(data, size * count);
    // Status lines, including those of interim 1xx heads, set head_status: "HTTP/1.1 200 OK" gives
    // atol("200 OK") = 200.
    if (line.rfind("HTTP/", 0) == 0) {
      const std::size_t space = line.find(' ');
      collected.head_status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    } else if (line == "\r\n" || line == "\n") {
      // A blank line ends a head; only a head with a final status of 200 or more marks the reply
      // as begun, so a 100 Continue does not.
      if (collected.head_status >= 200) collected.head_done = true;
    }
    return size * count;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& collected = *static_cast<Collected*>(self);
    // Returning less than was handed in makes libcurl abort with a write error; too_large lets
    // post() name the bound instead of that error.
    if (collected.body.size() + size * count > MAX_REPLY_BODY_BYTES) {
      collected.too_large = true;
      return 0;
    }
    collected.body.append(data, size * count);
    return size * count;
  }
};

Error too_big(std::uint64_t max_bytes) {
  return fail("文件超过大小上限 " + std::to_string(max_bytes) + " 字节");
}

// A GET under way: hands the body on to the download's callbacks.
struct Streamed {
  Streamed(const HttpDownload& download, CURL* handle) : download(download), handle(handle) {}
  const HttpDownload& download;
  CURL* handle;
  bool started = false;
  std::uint64_t received = 0;
  std::optional<std::string> error;

  // Runs once, on the first chunk or, for an empty body, after the transfer. libcurl reports -1
  // when no length was announced, and an announced length over max_bytes fails before on_start is
  // called.
  Result<void> start() {
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const auto announced = length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt;
    if (announced && *announced > download.max_bytes) return too_big(download.max_bytes);
    return download.on_start ? download.on_start(announced) : Result<void>();
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& streamed = *static_cast<Streamed*>(self);
    const std::size_t length = size * count;
    auto done = streamed.started ? Result<void>() : streamed.start();
    // Counts the bytes actually received, so a body that announced no length or too small a one is
    // still held to max_bytes.
    if (done && streamed.received + length > streamed.download.max_bytes) {
      done = too_big(streamed.download.max_bytes);
    }
    if (done) {
      streamed.received += length;
      done = streamed.download.on_chunk(std::string_view(data, length));
    }
    if (done) return length;
    // The error is kept for get(), and returning 0 makes libcurl stop with a write error.
    streamed.error = done.error();
    return 0;
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<Streamed*>(self)->download.cancel;
    // A nonzero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
    return cancel && cancel->load() ? 1 : 0;
  }
};

}  // namespace

HttpReply HttpClient::post(const std::string& url, const std::vector<std::string>& headers,
                           const std::optional<std::string>& body) const {
  HttpReply reply;
  Request request;
  if (!request.handle) {
    reply.outcome = HttpReply::Outcome::send_failed;
    reply.error = "cannot create a request";
    return reply;
  }
  // Headers libcurl would add on its own: none but its framing ones.
  std::vector<std::string> lines = headers;
  // An empty header value removes the header libcurl would add: Content-Type when there is no
  // body, and Expect, so the body is sent without waiting for a 100 Continue.
  if (!body) lines.emplace_back("Content-Type:");
  lines.emplace_back("Expect:");
  request.prepare(url, lines, shared_->share, timeout_);

  Collected collected;
  CURL* h = request.handle;
  // Heads of a proxy's CONNECT reply are not passed to on_header, so they cannot mark the reply as
  // begun.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // The size is set before COPYPOSTFIELDS so that libcurl copies exactly that many bytes, NUL
  // bytes in the body included.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
  curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body ? body->c_str() : "");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Collected::on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &collected);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collected::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);

  const CURLcode code = curl_easy_perform(h);
  // Read even on failure, so the status of a reply cut short is still returned.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  if (code != CURLE_OK) {
    // A failure after the final head has arrived is a read failure; one before it is a send
    // failure.
    reply.outcome = collected.head_done ? HttpReply::Outcome::read_failed : HttpReply::Outcome::send_failed;
    reply.error = collected.too_large
                      ? "reply body larger than " + std::to_string(MAX_REPLY_BODY_BYTES) + " bytes"
                      : request.failure(code);
    return reply;
  }
  // The string belongs to the handle, so it is copied before the Request is destroyed on return.
  char* content_type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
  reply.body = std::move(collected.body);
  if (content_type) reply.content_type = content_type;
  return reply;
}

Result<void> HttpClient::get(const std::string& url, const std::vector<std::string>& headers,
                             const HttpDownload& download) const {
  Request request;
  if (!request.handle) return fail("网络请求失败: 无法初始化网络库");
  request.prepare(url, headers, shared_->share, timeout_);
  CURL* h = request.handle;
  Streamed streamed{download, h};
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Makes a status of 400 or more end the transfer as a libcurl error, reported with the
  // network-failure prefix below.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  // Less than one byte a second for 60 seconds aborts, which ends a stalled transfer even with no
  // overall timeout.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // A body that libcurl finds over the bound ends with CURLE_FILESIZE_EXCEEDED, turned into the
  // bound's message below.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(download.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Streamed::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &streamed);
  // libcurl calls the progress callback only when progress is turned on, and that callback is what
  // checks the cancel flag.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Streamed::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &streamed);
  const CURLcode code = curl_easy_perform(h);
  // Checked first, because a callback's error reaches here as libcurl's generic write error, and
  // the callback's own text is the answer.
  if (streamed.error) return fail(*streamed.error);
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail("已取消");
  if (code == CURLE_FILESIZE_EXCEEDED) return too_big(download.max_bytes);
  if (code != CURLE_OK) return fail("网络请求失败: " + request.failure(code));
  // An empty body delivers no chunk, so on_start has not yet heard the length; it hears it now,
  // and its result is the answer.
  if (!streamed.started) return streamed.start();
  return {};
}

}  // namespace tallyvane
