/*
 * Finds, fetches, checks and installs a signed update package. check_for_update downloads a small
 * JSON manifest with libcurl and offers its version only when it is newer by semantic-version
 * order; download_and_install streams the package to a temporary file, verifies its Ed25519
 * signatures with libsodium, unpacks the gzip tar below a staging folder beside the install root
 * and swaps that folder with the root. Updater runs both jobs on worker_, keeps the last offer in
 * pending_ under mutex_, so a check must come before an install, and cancel_ aborts a running
 * transfer.
 */
#include "updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include <curl/curl.h>
#include <sodium.h>
#include <spdlog/spdlog.h>
#include <zlib.h>

#include "temp_dir.h"

namespace tallyvane {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ---------------------------------------------------------------- basics

std::string errno_text(int error) { return std::strerror(error); }

// An open file descriptor, closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  // Swaps rather than closes, so the descriptor this held is closed when `other` is destroyed.
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// A folder made by mkdtemp, removed with everything in it by its owner
// unless it was handed on.
class TempFolder {
 public:
  // mkdtemp fills in the six X's in place, e.g. "/opt/.x-update-" gains six random characters, and
  // creates the folder with owner-only access.
  static Result<TempFolder> create(const fs::path& pattern_prefix) {
    std::string pattern = pattern_prefix.string() + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return fail("无法创建临时文件夹: " + errno_text(errno));
    return TempFolder(pattern);
  }
  // Removal errors are ignored; a released or moved-from folder has an empty path and is kept.
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // The source's path is emptied, so only one owner removes the folder.
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&&) = delete;
  const fs::path& path() const { return path_; }
  // The folder is no longer removed: its path now names something else.
  void release() { path_.clear(); }

 private:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};


// Base64 never decodes to more bytes than its text has, so the buffer fits; whitespace is skipped,
// and any text left unparsed where the decoder stopped fails the whole input.
Result<std::string> decode_base64(std::string_view text) {
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("不是有效的 base64 文本");
  }
  bytes.resize(length);
  return bytes;
}

// Always gives at least one part: "a//b" gives "a", "" and "b", and an empty text gives one empty
// part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// ---------------------------------------------------------------- versions

bool is_numeric(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric identifier: digits without a leading zero.
std::optional<std::uint64_t> version_number(std::string_view text) {
  // A lone "0" is accepted and "01" is not; digits that overflow 64 bits fail in from_chars.
  if (!is_numeric(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool valid_identifier(std::string_view text) {
  return !text.empty() && text.find_first_not_of(
                              "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
                              std::string_view::npos;
}

// Numeric identifiers compare by length and then digit by digit, which is numeric order because
// none has a leading zero, e.g. "9" before "10"; a numeric one comes before any alphanumeric one,
// and two alphanumeric ones compare as bytes, e.g. "Beta" before "alpha".
int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// ---------------------------------------------------------------- HTTP

CURLcode curl_ready() {
  // The function-local static runs the global init once, also across threads, and keeps its result
  // for every later call.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  return global;
}

Error too_big(std::uint64_t max_bytes) {
  return fail("文件超过大小上限 " + std::to_string(max_bytes) + " 字节");
}

struct CurlFreer {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// One GET: the body goes to `on_chunk`, after `on_start` has heard the
// announced length. A callback's error ends the transfer and is the answer.
struct Fetch {
  // Checked against both the announced length and the bytes actually received.
  std::uint64_t max_bytes = 0;
  long timeout_ms = 0;  // the whole transfer; 0: only a stalled one ends
  // Optional; runs once, with no length when the server announced none.
  std::function<Result<void>(std::optional<std::uint64_t> length)> on_start;
  // Called for every chunk without a check, so each fetch must set it.
  std::function<Result<void>(std::string_view chunk)> on_chunk;
  // Polled by the progress callback; true aborts the transfer.
  const std::atomic<bool>* cancel = nullptr;
};

// State of one perform call, shared with libcurl's callbacks through their data pointers.
struct Transfer {
  Transfer(Fetch& fetch, CURL* handle) : fetch(fetch), handle(handle) {}
  Fetch& fetch;
  CURL* handle;
  bool started = false;
  std::uint64_t received = 0;
  std::optional<std::string> error;

  // Runs before the first chunk is kept, when the response headers are known; a length of -1 means
  // none was announced, and an announced length above the limit fails at once.
  Result<void> start() {
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const auto announced = length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt;
    if (announced && *announced > fetch.max_bytes) return too_big(fetch.max_bytes);
    return fetch.on_start ? fetch.on_start(announced) : Result<void>();
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& transfer = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    // Each check may turn `done` into an error, and once it is one the later steps are skipped.
    auto done = transfer.started ? Result<void>() : transfer.start();
    if (done && transfer.received + length > transfer.fetch.max_bytes) {
      done = too_big(transfer.fetch.max_bytes);
    }
    if (done) {
      transfer.received += length;
      done = transfer.fetch.on_chunk(std::string_view(data, length));
    }
    // Returning fewer bytes than given makes libcurl stop with a write error; the real reason is
    // kept in `error` for http_get.
    if (done) return length;
    transfer.error = done.error();
    return 0;
  }

  // Any nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; the callback also runs
  // while no data flows, so cancelling reaches a stalled transfer.
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancel = static_cast<Transfer*>(self)->fetch.cancel;
    return cancel && cancel->load() ? 1 : 0;
  }
};

Result<void> http_get(const std::string& url, Fetch& fetch) {
  if (curl_ready() != CURLE_OK) return fail("网络请求失败: 无法初始化网络库");
  std::unique_ptr<CURL, CurlFreer> easy(curl_easy_init());
  if (!easy) return fail("网络请求失败: 无法初始化网络库");
  CURL* h = easy.get();
  Transfer transfer{fetch, h};
  std::array<char, CURL_ERROR_SIZE> message{};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Only http and https, for the first request and for every redirect, at most five of them.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Both the peer certificate and the host name are verified.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // An HTTP status of 400 or above becomes a transfer error instead of a body.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, fetch.timeout_ms);
  // Less than one byte per second for 60 seconds ends a stalled transfer, even when timeout_ms is
  // 0.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  // Lets libcurl refuse an announced size above the limit before any body arrives.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(fetch.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, message.data());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Tallyvane updater");
  const CURLcode code = curl_easy_perform(h);
  // Checked first: a callback's refusal surfaces from libcurl as a write error, which would hide
  // its reason.
  if (transfer.error) return fail(*transfer.error);
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail("已取消");
  if (code == CURLE_FILESIZE_EXCEEDED) return too_big(fetch.max_bytes);
  if (code != CURLE_OK) {
    return fail("网络请求失败: " + std::string(message[0] ? message.data() : curl_easy_strerror(code)));
  }
  // An empty body never reaches on_body, so start runs here to still check the length and call
  // on_start once.
  if (!transfer.started) {
    auto started = transfer.start();
    if (!started) return started;
  }
  return {};
}

// ---------------------------------------------------------------- manifest

std::optional<std::string> text_member(const json& object, const char* key) {
  // A present member of any other type counts as absent.
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Error manifest_error(const std::string& why) { return fail("更新信息格式错误: " + why); }

// ---------------------------------------------------------------- signatures

constexpr std::size_t KEY_ID_BYTES = 8;

// Parsed from two algorithm bytes, an 8-byte id and the public key; the algorithm bytes are
// checked but not kept.
struct PublicKey {
  std::array<unsigned char, KEY_ID_BYTES> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// `prehashed` says whether the signature covers the file's hash; the global signature covers the
// file signature plus the trusted comment.
struct Signature {
  bool prehashed = false;
  std::array<unsigned char, KEY_ID_BYTES> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

Error signature_error(const std::string& why) { return fail("更新包签名校验失败: " + why); }

// Splits on newlines, drops a carriage return at each line's end and drops trailing empty lines,
// e.g. "a\r\nb\n\n" gives "a" and "b".
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The configured key is base64 of a two-line key file; its second line decodes to "Ed", the key id
// and the key, 2 + 8 + 32 = 42 bytes.
Result<PublicKey> read_public_key(std::string_view base64_text) {
  const auto file = decode_base64(base64_text);
  if (!file) return signature_error("内置公钥无效");
  const auto lines = text_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) {
    return signature_error("内置公钥无效");
  }
  const auto packed = decode_base64(lines[1]);
  if (!packed || packed->size() != 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES ||
      packed->substr(0, 2) != "Ed") {
    return signature_error("内置公钥无效");
  }
  PublicKey key;
  std::memcpy(key.id.data(), packed->data() + 2, KEY_ID_BYTES);
  std::memcpy(key.key.data(), packed->data() + 2 + KEY_ID_BYTES, key.key.size());
  return key;
}

// Expects exactly four lines: an untrusted comment, the signature blob (2 + 8 + 64 = 74 bytes
// decoded), the trusted comment and the 64-byte global signature.
Result<Signature> read_signature(std::string_view text) {
  constexpr std::string_view trusted_prefix = "trusted comment: ";
  const auto lines = text_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(trusted_prefix)) {
    return signature_error("签名格式错误");
  }
  const auto packed = decode_base64(lines[1]);
  const auto global = decode_base64(lines[3]);
  if (!packed || packed->size() != 2 + KEY_ID_BYTES + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return signature_error("签名格式错误");
  }
  Signature signature;
  const auto algorithm = packed->substr(0, 2);
  // Only these two algorithm tags are taken; "ED" marks the prehashed form.
  if (algorithm != "Ed" && algorithm != "ED") return signature_error("不支持的签名算法");
  signature.prehashed = algorithm == "ED";
  std::memcpy(signature.key_id.data(), packed->data() + 2, KEY_ID_BYTES);
  std::memcpy(signature.signature.data(), packed->data() + 2 + KEY_ID_BYTES, crypto_sign_BYTES);
  // Kept without its prefix, since the global signature covers only the comment's text.
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), crypto_sign_BYTES);
  return signature;
}

// What the file's signature covers: the file itself (legacy form) or its
// BLAKE2b-512 hash (prehashed form).
Result<std::string> signed_message(const fs::path& file, bool prehashed) {
  // The legacy form keeps the whole file in memory; the prehashed form streams it through the hash
  // in 64 KiB reads.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("无法读取更新包: " + errno_text(errno));
  crypto_generichash_state state;
  // The longest generichash output, 64 bytes, is the 512-bit hash the prehashed form signs.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string whole;
  std::array<char, 65536> buffer;
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("无法读取更新包: " + errno_text(errno));
    if (got == 0) break;
    if (prehashed) {
      crypto_generichash_update(&state, reinterpret_cast<unsigned char*>(buffer.data()),
                                static_cast<std::size_t>(got));
    } else {
      whole.append(buffer.data(), static_cast<std::size_t>(got));
    }
  }
  if (!prehashed) return whole;
  std::string hash(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(hash.data()), hash.size());
  return hash;
}

// Detached check of one signature over `message` with the built-in key.
bool ed25519_valid(const std::array<unsigned char, crypto_sign_BYTES>& signature,
                   std::string_view message, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

// ---------------------------------------------------------------- tar.gz

constexpr std::size_t BLOCK = 512;

struct GzFreer {
  void operator()(gzFile_s* file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<gzFile_s, GzFreer>;

Error package_error(const std::string& why) { return fail("更新包无效: " + why); }

class GzReader {
 public:
  // Owns the gzFile and closes it with the reader.
  explicit GzReader(gzFile file) : file_(file) {}
  // Exactly `size` bytes, or an error naming a damaged or short package.
  Result<void> read(char* data, std::size_t size) {
    while (size > 0) {
      // gzread takes an unsigned count and returns an int, so each call asks for at most 1 MiB.
      const unsigned part = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20));
      const int got = gzread(file_.get(), data, part);
      // Zero with Z_OK is a clean end of data before `size` bytes arrived; otherwise zlib's
      // message names the damage.
      if (got <= 0) {
        int code = Z_OK;
        const char* message = gzerror(file_.get(), &code);
        return package_error(got == 0 && code == Z_OK ? "压缩包意外结束"
                                                       : std::string("解压失败: ") + message);
      }
      data += got;
      size -= static_cast<std::size_t>(got);
    }
    return {};
  }
 private:
  GzFile file_;
};

// Parses a tar number: leading spaces, octal digits, then only spaces or NULs, e.g. "0000644\0"
// gives 420; no digits, any other byte or a value above 64 bits gives nothing, so base-256 numbers
// are refused.
std::optional<std::uint64_t> octal_field(const char* field, std::size_t size) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  bool any = false;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Checked before the multiply, so value * 8 cannot wrap.
    if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < size; ++i) {
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  return any ? std::optional(value) : std::nullopt;
}

// Stops at the first NUL or at `size`, for fields that fill their width without a terminator.
std::string text_field(const char* field, std::size_t size) {
  return std::string(field, strnlen(field, size));
}

// The stored sum is over all 512 header bytes with the eight checksum bytes counted as spaces;
// either the unsigned or the signed byte sum is accepted.
bool checksum_matches(const char* block) {
  const auto stored = octal_field(block + 148, 8);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < BLOCK; ++i) {
    const char c = i >= 148 && i < 156 ? ' ' : block[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

// The components of a name inside the tree: "." and empty parts dropped;
// absolute names and ".." refused.
Result<std::vector<std::string>> tree_components(const std::string& name) {
  // Splits on '/', e.g. "./a//b/" gives "a" and "b", and a name of only dots and slashes gives an
  // empty list.
  if (name.starts_with('/')) return package_error("条目使用绝对路径: " + name);
  std::vector<std::string> parts;
  for (const auto part : split(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return package_error("条目指向目录之外: " + name);
    parts.emplace_back(part);
  }
  return parts;
}

// What extended headers say about the entry after them.
struct Overrides {
  // Set by GNU long-name or pax headers and used by the next real entry only; unpack_package
  // resets them once that entry is read.
  std::optional<std::string> path;
  std::optional<std::string> link;
  std::optional<std::uint64_t> size;
};

// The pax records "<length> <key>=<value>\n" that matter here.
Result<void> read_pax(std::string_view records, Overrides& overrides) {
  // Each record's length counts the whole record, digits, space and newline included, e.g. "11
  // path=ab\n" is 11 bytes and sets path to "ab"; unknown keys are ignored.
  while (!records.empty()) {
    const auto space = records.find(' ');
    std::uint64_t length = 0;
    if (space == std::string_view::npos ||
        std::from_chars(records.data(), records.data() + space, length).ptr != records.data() + space ||
        length <= space + 1 || length > records.size() || records[length - 1] != '\n') {
      return package_error("扩展头损坏");
    }
    // Drops the length, the space and the trailing newline.
    const auto record = records.substr(space + 1, length - space - 2);
    records.remove_prefix(length);
    const auto equals = record.find('=');
    if (equals == std::string_view::npos) return package_error("扩展头损坏");
    const auto key = record.substr(0, equals);
    const auto value = std::string(record.substr(equals + 1));
    if (key == "path") overrides.path = value;
    if (key == "linkpath") overrides.link = value;
    if (key == "size") {
      std::uint64_t number = 0;
      if (value.empty() || std::from_chars(value.data(), value.data() + value.size(), number).ptr !=
                               value.data() + value.size()) {
        return package_error("扩展头损坏");
      }
      overrides.size = number;
    }
  }
  return {};
}

// Writes the entries of one package below a root folder, never through a
// link: every folder on the way is opened without following links.
class TreeWriter {
 public:
  // `root` is the open staging folder; the budget starts at the unpacked-size limit.
  TreeWriter(Fd root, std::uint64_t max_bytes) : root_(std::move(root)), budget_(max_bytes) {}

  // Subtracts from what is left and refuses once an entry would pass the limit.
  Result<void> charge(std::uint64_t bytes) {
    if (bytes > budget_) return package_error("解压后的内容超过上限");
    budget_ -= bytes;
    return {};
  }

  // The folder holding `parts`' last component, made as needed.
  Result<Fd> parent_of(const std::vector<std::string>& parts, bool create) {
    // Starts from a duplicate, so walking never closes root_; each step closes the folder before
    // it, and with `create` false a missing folder is an error.
    Fd current(::dup(root_.get()));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto next = open_folder(current.get(), parts[i], create);
      if (!next) return next;
      current = std::move(*next);
    }
    return current;
  }

  Result<void> folder(const std::vector<std::string>& parts, mode_t mode) {
    if (parts.empty()) return {};
    auto parent = parent_of(parts, true);
    if (!parent) return fail(parent.error());
    auto opened = open_folder(parent->get(), parts.back(), true);
    if (!opened) return fail(opened.error());
    // Keeps the entry's permission bits but always adds owner read, write and search, so later
    // entries can still be written inside.
    if (::fchmod(opened->get(), (mode & 0777) | 0700) != 0) return write_error(parts);
    return {};
  }

  Result<Fd> new_file(const std::vector<std::string>& parts, mode_t mode) {
    if (parts.empty()) return package_error("文件条目没有名称");
    auto parent = parent_of(parts, true);
    if (!parent) return fail(parent.error());
    // O_EXCL refuses a name already in the tree and O_NOFOLLOW a link in its place, so a file
    // never lands through an earlier symlink entry.
    Fd file(::openat(parent->get(), parts.back().c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return write_error(parts);
    // fchmod sets the archive's bits exactly, whatever the umask.
    if (::fchmod(file.get(), mode & 0777) != 0) return write_error(parts);
    return file;
  }

  Result<void> symlink(const std::vector<std::string>& parts, const std::string& target) {
    // A link may only lead down into the tree from where it stands, so that
    // no chain of links reaches outside.
    if (parts.empty() || target.empty() || target.starts_with('/')) {
      return package_error("链接指向目录之外: " + target);
    }
    // Any ".." component is refused, e.g. "lib/x.so" is allowed but "a/../../x" is not.
    for (const auto part : split(target, '/')) {
      if (part == "..") return package_error("链接指向目录之外: " + target);
    }
    auto parent = parent_of(parts, true);
    if (!parent) return fail(parent.error());
    if (::symlinkat(target.c_str(), parent->get(), parts.back().c_str()) != 0) return write_error(parts);
    return {};
  }

  // Links an entry already written, found from the root without creating folders; linkat with no
  // flags links the target's last component itself, not what it points to.
  Result<void> hard_link(const std::vector<std::string>& parts, const std::string& target) {
    auto target_parts = tree_components(target);
    if (!target_parts) return fail(target_parts.error());
    if (parts.empty() || target_parts->empty()) return package_error("硬链接条目无效");
    auto from = parent_of(*target_parts, false);
    if (!from) return fail(from.error());
    auto parent = parent_of(parts, true);
    if (!parent) return fail(parent.error());
    if (::linkat(from->get(), target_parts->back().c_str(), parent->get(), parts.back().c_str(), 0) != 0) {
      return write_error(parts);
    }
    return {};
  }

 private:
  static std::string joined(const std::vector<std::string>& parts) {
    std::string name;
    for (const auto& part : parts) name += (name.empty() ? "" : "/") + part;
    return name;
  }

  static Error write_error(const std::vector<std::string>& parts) {
    return package_error("无法写入 " + joined(parts) + ": " + errno_text(errno));
  }

  // O_NOFOLLOW with O_DIRECTORY makes a symlink or a file where a folder is expected fail, so no
  // walk leaves the tree through a link.
  static Result<Fd> open_folder(int parent, const std::string& name, bool create) {
    Fd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder && errno == ENOENT && create) {
      // EEXIST is tolerated, so a folder made in between is opened as well.
      if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        return package_error("无法创建文件夹 " + name + ": " + errno_text(errno));
      }
      folder = Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // Readable by everyone who runs the program, whatever the umask.
      if (folder) ::fchmod(folder.get(), 0755);
    }
    if (!folder) return package_error("条目的上级不是文件夹: " + name);
    return folder;
  }

  Fd root_;
  // Bytes of headers and data still allowed.
  std::uint64_t budget_;
};

// Loops over partial writes; a zero-byte write counts as failure.
Result<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return package_error("写入失败: " + errno_text(errno));
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Rounds up to whole 512-byte blocks: 0 stays 0, 1 gives 512, 513 gives 1024.
std::uint64_t padded(std::uint64_t size) { return (size + BLOCK - 1) / BLOCK * BLOCK; }

Result<void> skip(GzReader& reader, std::uint64_t size) {
  std::array<char, 65536> buffer;
  while (size > 0) {
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
    auto read = reader.read(buffer.data(), part);
    if (!read) return read;
    size -= part;
  }
  return {};
}

// Capped at 1 MiB; the block padding after the text is consumed too.
Result<std::string> read_text(GzReader& reader, std::uint64_t size) {
  if (size > (std::uint64_t{1} << 20)) return package_error("扩展头过长");
  std::string text(static_cast<std::size_t>(size), '\0');
  auto read = reader.read(text.data(), text.size());
  if (!read) return fail(read.error());
  read = skip(reader, padded(size) - size);
  if (!read) return fail(read.error());
  return text;
}

// Copies the data in 64 KiB steps, then skips the padding up to the next header.
Result<void> copy_file_data(GzReader& reader, int fd, std::uint64_t size) {
  std::array<char, 65536> buffer;
  std::uint64_t left = size;
  while (left > 0) {
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    auto step = reader.read(buffer.data(), part);
    if (step) step = write_all(fd, buffer.data(), part);
    if (!step) return step;
    left -= part;
  }
  return skip(reader, padded(size) - size);
}

// ---------------------------------------------------------------- install

std::set<std::string> entry_names(const fs::path& folder) {
  // A folder that cannot be read gives an empty set.
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The installed tree may hold only what the new tree also has at its top and
// in bin/: anything else is not ours (a shared prefix such as /usr/local)
// and would be lost by the swap.
Result<void> check_tree_is_ours(const fs::path& root, const fs::path& staged) {
  // Only names at the top and in bin/ are compared, e.g. an installed share/ passes when the new
  // tree also has share/, whatever either holds inside it.
  for (const fs::path& folder : {fs::path(), fs::path("bin")}) {
    const auto incoming = entry_names(staged / folder);
    for (const auto& name : entry_names(root / folder)) {
      if (!incoming.contains(name)) {
        return fail("安装目录中有不属于本程序的内容，无法自动更新: " + (root / folder / name).string());
      }
    }
  }
  return {};
}

// Puts `staged` in the place of `root`; afterwards `staged` names the old tree.
Result<void> swap_trees(const fs::path& root, const fs::path& staged) {
  // The exchange swaps both names at once, so `root` is never without a tree; the code treats the
  // three errors below as no support for it.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return fail("无法替换安装目录: " + errno_text(errno));
  }
  // No exchange on this file system: move the old tree aside, the new one
  // in, and the old one back if that fails.
  auto aside = TempFolder::create(root.parent_path() / ("." + root.filename().string() + "-old-"));
  if (!aside) return fail(aside.error());
  const fs::path old = aside->path();
  // The empty folder only reserves a name that rename can replace, so it must not be removed
  // automatically.
  aside->release();
  if (::rename(root.c_str(), old.c_str()) != 0) {
    const int error = errno;
    ::rmdir(old.c_str());
    return fail("无法替换安装目录: " + errno_text(error));
  }
  // On failure the old tree is moved back before the error is reported.
  if (::rename(staged.c_str(), root.c_str()) != 0) {
    const int error = errno;
    ::rename(old.c_str(), root.c_str());
    return fail("无法替换安装目录: " + errno_text(error));
  }
  // `staged` is gone now; give the old tree its name for the removal.
  ::rename(old.c_str(), staged.c_str());
  return {};
}

}  // namespace

// ---------------------------------------------------------------- versions

Result<SemVer> parse_semver(std::string_view text) {
  const std::string original(text);
  const auto invalid = [&] { return fail("版本号无效: \"" + original + "\""); };
  // One leading 'v' is allowed, e.g. "v1.2.3-rc.1+b5" gives 1, 2, 3 with pre-release "rc" and "1";
  // build data is validated and then dropped.
  if (text.starts_with('v')) text.remove_prefix(1);
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (const auto part : split(text.substr(plus + 1), '.')) {
      if (!valid_identifier(part)) return invalid();
    }
    text = text.substr(0, plus);
  }
  SemVer version;
  // The first '-' starts the pre-release, so "1.2.3-x-y" has the one identifier "x-y".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      // Numeric pre-release parts follow the core's no-leading-zero rule.
      if (!valid_identifier(part) || (is_numeric(part) && !version_number(part))) return invalid();
      version.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  // Exactly three numbers, each without a leading zero.
  if (core.size() != 3) return invalid();
  const auto major = version_number(core[0]);
  const auto minor = version_number(core[1]);
  const auto patch = version_number(core[2]);
  if (!major || !minor || !patch) return invalid();
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// Returns -1, 0 or 1: core numbers first, then pre-release parts in turn, and when one list is a
// prefix of the other the shorter is older, e.g. 1.0.0-alpha before 1.0.0-alpha.1 before 1.0.0.
int compare_semver(const SemVer& a, const SemVer& b) {
  for (const auto& [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    if (const int order = compare_identifier(a.prerelease[i], b.prerelease[i]); order != 0) return order;
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

// ---------------------------------------------------------------- settings

UpdateSettings update_settings(std::string endpoint, std::string pubkey, std::string current_version,
                               const fs::path& executable) {
  UpdateSettings settings;
  settings.endpoint = std::move(endpoint);
  settings.pubkey = std::move(pubkey);
  settings.current_version = std::move(current_version);
  const auto bin = executable.parent_path();
  // An install root exists only for an absolute executable in a bin folder not directly under the
  // file system root, e.g. /opt/x/bin/prog gives root /opt/x and executable bin/prog, while
  // /bin/prog or a relative path gives none.
  if (executable.is_absolute() && bin.filename() == "bin" && bin.parent_path() != bin.root_path()) {
    settings.install_root = bin.parent_path();
    settings.executable = fs::path("bin") / executable.filename();
  }
  return settings;
}

// ---------------------------------------------------------------- check

json offer_json(const UpdateOffer& offer) {
  // A missing date is sent as JSON null.
  return {{"version", offer.version},
          {"currentVersion", offer.current_version},
          {"date", offer.date ? json(*offer.date) : json(nullptr)},
          {"body", offer.body}};
}

// Gives an empty optional when the offered version is not newer, and an error when the manifest is
// malformed or has no package for this platform.
Result<std::optional<UpdateOffer>> parse_manifest(std::string_view text, const std::string& current_version) {
  const auto manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return manifest_error("不是 JSON 对象");
  const auto version = text_member(manifest, "version");
  if (!version) return manifest_error("缺少版本号");
  const auto offered = parse_semver(*version);
  if (!offered) return manifest_error(offered.error());
  const auto running = parse_semver(current_version);
  // A bad running version is reported as it is, not as a manifest error.
  if (!running) return fail(running.error());
  // An equal version is not an update.
  if (compare_semver(*offered, *running) <= 0) return std::optional<UpdateOffer>();

  UpdateOffer offer;
  offer.version = *version;
  offer.current_version = current_version;
  // Either may be absent or null; any other non-string value fails the whole manifest.
  for (const char* key : {"notes", "pub_date"}) {
    if (manifest.contains(key) && !manifest[key].is_null() && !manifest[key].is_string()) {
      return manifest_error(std::string("\"") + key + "\" 不是文本");
    }
  }
  offer.body = text_member(manifest, "notes").value_or("");
  offer.date = text_member(manifest, "pub_date");
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return manifest_error("缺少 \"platforms\"");
  const auto platform = platforms->find(UPDATE_PLATFORM);
  if (platform == platforms->end() || !platform->is_object()) {
    return fail("更新信息中没有本平台 (" + std::string(UPDATE_PLATFORM) + ") 的安装包");
  }
  const auto url = text_member(*platform, "url");
  const auto signature = text_member(*platform, "signature");
  if (!url || url->empty() || !signature) return manifest_error("安装包缺少 \"url\" 或 \"signature\"");
  // The manifest carries the signature file base64-encoded; the decoded text is what
  // verify_signature reads.
  const auto minisig = decode_base64(*signature);
  if (!minisig) return manifest_error("安装包的签名不是 base64 文本");
  offer.url = *url;
  offer.signature = *minisig;
  return std::optional(std::move(offer));
}

Result<std::optional<UpdateOffer>> check_for_update(const UpdateSettings& settings,
                                                    const std::atomic<bool>* cancel) {
  std::string text;
  Fetch fetch;
  fetch.cancel = cancel;
  // The manifest is capped at 1 MiB and 30 seconds in all.
  fetch.max_bytes = 1 << 20;
  fetch.timeout_ms = 30000;
  fetch.on_chunk = [&text](std::string_view chunk) -> Result<void> {
    text.append(chunk);
    return {};
  };
  const auto fetched = http_get(settings.endpoint, fetch);
  if (!fetched) return fail("无法获取更新信息: " + fetched.error());
  return parse_manifest(text, settings.current_version);
}

// ---------------------------------------------------------------- download

nlohmann::ordered_json download_event_json(const DownloadEvent& event) {
  using ordered = nlohmann::ordered_json;
  // Ordered JSON keeps "event" before "data" in the sent text.
  switch (event.kind) {
    case DownloadEvent::Kind::started:
      return {{"event", "Started"},
              {"data", {{"contentLength", event.content_length ? ordered(*event.content_length) : ordered(nullptr)}}}};
    case DownloadEvent::Kind::progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    case DownloadEvent::Kind::finished:
      break;
  }
  return {{"event", "Finished"}};
}

Result<void> verify_signature(std::string_view pubkey_base64, std::string_view minisig_text,
                              const fs::path& file) {
  // sodium_init may run more than once; only a negative result is a failure.
  if (sodium_init() < 0) return signature_error("无法初始化加密库");
  const auto key = read_public_key(pubkey_base64);
  if (!key) return fail(key.error());
  const auto signature = read_signature(minisig_text);
  if (!signature) return fail(signature.error());
  // The key id must match before any hashing, so a file signed with another key fails early.
  if (signature->key_id != key->id) return signature_error("签名所用的密钥不是内置公钥");
  const auto message = signed_message(file, signature->prehashed);
  if (!message) return fail(message.error());
  if (!ed25519_valid(signature->signature, *message, *key)) return signature_error("签名与更新包不符");
  // The global signature covers the file signature followed by the trusted comment, so neither can
  // be replaced without the key.
  std::string global(signature->signature.begin(), signature->signature.end());
  global += signature->trusted_comment;
  if (!ed25519_valid(signature->global_signature, global, *key)) return signature_error("可信注释的签名无效");
  return {};
}

Result<void> unpack_package(const fs::path& archive, const fs::path& destination, std::uint64_t max_bytes) {
  {
    // Checked first because zlib's reader also passes plain, uncompressed files through.
    Fd probe(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char magic[2] = {};
    if (!probe || ::read(probe.get(), magic, 2) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
      return package_error("不是 gzip 压缩的 tar 包");
    }
  }
  gzFile raw = gzopen(archive.c_str(), "rb");
  if (!raw) return package_error("无法打开: " + errno_text(errno));
  GzReader reader(raw);
  // The destination itself must not be a link.
  Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return fail("无法打开解压目录: " + errno_text(errno));
  TreeWriter tree(std::move(root), max_bytes);

  Overrides next;
  std::array<char, BLOCK> block;
  while (true) {
    auto read = reader.read(block.data(), BLOCK);
    if (!read) return read;
    // One all-zero block ends the archive; anything after it is not read.
    if (std::all_of(block.begin(), block.end(), [](char c) { return c == 0; })) break;
    if (!checksum_matches(block.data())) return package_error("条目头校验和错误");
    const auto header_size = octal_field(block.data() + 124, 12);
    if (!header_size) return package_error("条目大小无效");
    // A pax size overrides the header's size field.
    const std::uint64_t size = next.size.value_or(*header_size);
    const char type = block[156];
    // Charges every header, metadata ones included, so many small or empty entries also use up the
    // budget.
    auto charged = tree.charge(BLOCK + size);
    if (!charged) return charged;

    if (type == 'L' || type == 'K') {
      auto text = read_text(reader, size);
      if (!text) return fail(text.error());
      // The text runs to its first NUL, since GNU long names carry one.
      const std::string value = text->substr(0, strnlen(text->data(), text->size()));
      (type == 'L' ? next.path : next.link) = value;
      continue;
    }
    // Global pax headers are read and ignored; only per-entry ones apply.
    if (type == 'x' || type == 'g') {
      auto text = read_text(reader, size);
      if (!text) return fail(text.error());
      if (type == 'x') {
        auto pax = read_pax(*text, next);
        if (!pax) return pax;
      }
      continue;
    }

    std::string name = text_field(block.data(), 100);
    // POSIX ustar only: the old GNU header keeps other fields where the prefix would be.
    if (std::string_view(block.data() + 257, 6) == std::string_view("ustar\0", 6)) {
      // The 155-byte prefix and the name are joined with '/'.
      const auto prefix = text_field(block.data() + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    name = next.path.value_or(name);
    const std::string link = next.link.value_or(text_field(block.data() + 157, 100));
    // Overrides apply to this entry only.
    next = Overrides();
    // An unreadable mode falls back to 0644.
    const auto mode = static_cast<mode_t>(octal_field(block.data() + 100, 8).value_or(0644));
    const auto parts = tree_components(name);
    if (!parts) return fail(parts.error());

    Result<void> done;
    switch (type) {
      // Old-style NUL and contiguous '7' entries are written as regular files.
      case '0':
      case '\0':
      case '7': {
        auto file = tree.new_file(*parts, mode);
        if (!file) return fail(file.error());
        done = copy_file_data(reader, file->get(), size);
        break;
      }
      // Any data a folder entry declares is skipped.
      case '5':
        done = tree.folder(*parts, mode);
        if (done) done = skip(reader, padded(size));
        break;
      case '2':
        done = tree.symlink(*parts, link);
        break;
      case '1':
        done = tree.hard_link(*parts, link);
        break;
      case '3':
      case '4':
      case '6':
        // Device nodes and FIFOs are refused outright.
        return package_error("不允许设备文件或管道: " + name);
      default:
        return package_error(std::string("不支持的条目类型 '") + type + "': " + name);
    }
    if (!done) return done;
  }
  return {};
}

// Any failure before the swap leaves the installed tree as it was, and the staging folder with
// whatever was unpacked is removed with it.
Result<void> install_package(const UpdateSettings& settings, const fs::path& package) {
  if (settings.install_root.empty()) return fail("安装更新失败: 程序不在可更新的安装目录中");
  const fs::path root = settings.install_root.lexically_normal();
  struct stat root_info {};
  // lstat, so a link named as the root is refused.
  if (::lstat(root.c_str(), &root_info) != 0 || !S_ISDIR(root_info.st_mode)) {
    return fail("安装更新失败: 安装目录不存在: " + root.string());
  }
  // Staged in the root's parent folder, so the swap is a rename within one file system.
  auto staging = TempFolder::create(root.parent_path() / ("." + root.filename().string() + "-update-"));
  if (!staging) return fail("安装更新失败: " + staging.error());
  auto unpacked = unpack_package(package, staging->path(), settings.max_unpacked_bytes);
  if (!unpacked) return fail("安装更新失败: " + unpacked.error());
  // The new tree must hold a regular file at the running executable's relative path, executable by
  // its owner.
  struct stat program {};
  if (::lstat((staging->path() / settings.executable).c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    return fail("安装更新失败: 更新包中没有可执行的 " + settings.executable.string());
  }
  auto ours = check_tree_is_ours(root, staging->path());
  if (!ours) return fail("安装更新失败: " + ours.error());
  // mkdtemp made the staging folder owner-only; it takes the old root's permission bits instead.
  if (::chmod(staging->path().c_str(), root_info.st_mode & 07777) != 0) {
    return fail("安装更新失败: " + errno_text(errno));
  }
  auto swapped = swap_trees(root, staging->path());
  if (!swapped) return fail("安装更新失败: " + swapped.error());
  spdlog::info("已安装更新: {}", root.string());
  return {};  // the staging folder now holds the old tree and goes with it
}

Result<void> download_and_install(const UpdateSettings& settings, const UpdateOffer& offer,
                                  const DownloadListener& listener, const std::atomic<bool>* cancel) {
  // One of the program's temporary folders, so that the end of the program
  // removes it, and the next start when the program was killed.
  auto folder = TempDir::create();
  if (!folder) return fail("下载更新失败: " + folder.error());
  const fs::path package = fs::path(folder->path()) / "package.tar.gz";
  // Created owner-only and exclusively, so an existing file is never written into.
  Fd file(::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return fail("下载更新失败: " + errno_text(errno));
  // Nothing more is made in the folder: the download writes through the
  // descriptor it holds, so the end of the program need not wait for it.
  folder->mark_filled();

  // The size limit comes from the settings, with no overall timeout: only a stall ends a slow
  // download.
  Fetch fetch;
  fetch.max_bytes = settings.max_package_bytes;
  fetch.cancel = cancel;
  fetch.on_start = [&listener](std::optional<std::uint64_t> length) -> Result<void> {
    listener({DownloadEvent::Kind::started, length, 0});
    return {};
  };
  // Each chunk is written before its progress event, so the page only hears of bytes already
  // saved.
  fetch.on_chunk = [&listener, &file](std::string_view chunk) -> Result<void> {
    auto written = write_all(file.get(), chunk.data(), chunk.size());
    if (!written) return fail("无法保存更新包: " + errno_text(errno));
    listener({DownloadEvent::Kind::progress, std::nullopt, chunk.size()});
    return {};
  };
  const auto fetched = http_get(offer.url, fetch);
  if (!fetched) return fail("下载更新失败: " + fetched.error());
  // Flushed and closed before the signature check reads the file again by its path.
  if (::fsync(file.get()) != 0) return fail("下载更新失败: " + errno_text(errno));
  file = Fd();
  listener({DownloadEvent::Kind::finished, std::nullopt, 0});

  // The signature is checked before anything is unpacked.
  auto verified = verify_signature(settings.pubkey, offer.signature, package);
  if (!verified) return verified;
  return install_package(settings, package);
}

// ---------------------------------------------------------------- service

Updater::Updater(UpdateSettings settings) : settings_(std::move(settings)) {}

// Aborts a running transfer at its next progress callback.
Updater::~Updater() { cancel_ = true; }

// Runs on worker_; a failed check leaves pending_ as it was, and a successful one replaces it,
// with nothing when no update is offered.
void Updater::check(Responder respond) {
  worker_.post([this, respond = std::move(respond)] {
    auto offer = check_for_update(settings_, &cancel_);
    if (!offer) {
      spdlog::warn("检查更新失败: {}", offer.error());
      return respond(fail(offer.error()));
    }
    std::lock_guard lock(mutex_);
    pending_ = *offer;
    respond(*offer ? offer_json(**offer).dump() : std::string("null"));
  });
}

void Updater::download_and_install(Emit emit, Responder respond) {
  worker_.post([this, emit = std::move(emit), respond = std::move(respond)] {
    std::optional<UpdateOffer> offer;
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock, so the long download runs without holding it.
      offer = pending_;
    }
    // Without a stored offer from an earlier check there is nothing to install.
    if (!offer) return respond(fail("没有可安装的更新，请先检查更新"));
    const auto installed = tallyvane::download_and_install(
        settings_, *offer, [&emit](const DownloadEvent& event) { emit(download_event_json(event)); },
        &cancel_);
    if (!installed) {
      spdlog::error("更新失败: {}", installed.error());
      return respond(fail(installed.error()));
    }
    {
      // Cleared only after success, so a failed install can be retried without a new check.
      std::lock_guard lock(mutex_);
      pending_.reset();
    }
    respond(std::string("null"));
  });
}

}  // namespace tallyvane
