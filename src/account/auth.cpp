/*
 * Reads and writes the sign-in records as JSON, masks secrets in text bound for logs, and keeps
 * the signed-in token and account with the login file behind them. Gateway replies and the login
 * file go through parse_whole, which accepts one strict JSON value and hands it to a record
 * reader. Both reply envelopes share read_envelope and differ only in how "data" is read.
 * AuthStateManager holds the token and the account under two separate locks, restores them from
 * the login file when it is created, and writes that file to a temporary file that is then renamed
 * over the old one.
 */
#include "auth.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "posix_file.h"
#include "text_util.h"
#include "user_dirs.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The readers of a whole text: one JSON value, then the record.
template <class Record, class Read>
Result<Record> parse_whole(std::string_view text, Read read) {
  // A text that parse_strict_json refuses never reaches `read`, so every reader starts from one
  // well-formed value.
  const auto root = TRY(parse_strict_json(text));
  return read(root);
}

// This is the payload reader of NoPayload envelopes. read_envelope calls it only for a non-null
// "data", so any such value fails the whole reply.
Result<NoPayload> refuse_payload(const JsonNode&) {
  return fail("invalid type for `data`: expected null");
}

// Only the integer kinds are accepted, so a string such as "200" fails even though it spells a
// valid code.
Result<std::int32_t> read_code(const JsonNode* node) {
  if (!node) return fail("missing field `code`");
  // Each kind gets its own range test: an unsigned 3000000000 is above INT32_MAX and falls through
  // to the failure.
  if (node->kind == JsonNode::Kind::integer && node->integer >= INT32_MIN && node->integer <= INT32_MAX) {
    return static_cast<std::int32_t>(node->integer);
  }
  if (node->kind == JsonNode::Kind::unsigned_integer && node->unsigned_integer <= INT32_MAX) {
    return static_cast<std::int32_t>(node->unsigned_integer);
  }
  return fail("invalid value for `code`: expected a 32-bit integer");
}

template <class Payload, class ReadPayload>
Result<ApiResult<Payload>> read_envelope(const JsonNode& node, ReadPayload read_payload) {
  const auto members = TRY(RecordMembers::read(node, {"code", "message", "msg", "data", "errCode"}));
  // "message" and "msg" are two spellings of one field, so a reply carrying both is refused rather
  // than letting one of them win.
  const bool both_messages = members.find("message") && members.find("msg");
  if (both_messages) return fail("duplicate field `message` (given as `message` and `msg`)");
  ApiResult<Payload> result;
  result.code = TRY(read_code(members.find("code")));
  // "msg" is read when it is present, otherwise "message"; when neither is present the message
  // stays empty.
  result.message = TRY(members.optional_text(members.find("msg") ? "msg" : "message"));
  result.err_code = TRY(members.optional_text("errCode"));
  // A "data" of null counts as absent, so a refusal carrying "data": null still parses, with
  // result.data left empty.
  if (const JsonNode* data = members.find("data"); data && data->kind != JsonNode::Kind::null) {
    result.data = TRY(read_payload(*data));
  }
  return result;
}

// Index just past the string literal that opens at `at`, or npos when it
// does not end.
std::size_t end_of_string(std::string_view text, std::size_t at) {
  // The scan starts after the opening quote at `at`. A backslash skips the character after it, so
  // the escaped quote in "a\"b" does not end the literal.
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  // This is reached when the text ends inside the literal, including right after a backslash.
  return std::string_view::npos;
}

// A string literal's ASCII content with escapes decoded; other characters
// become '?', enough to recognise a key.
std::string ascii_content(std::string_view literal) {
  std::string out;
  // Both quotes are skipped. For the 9-character literal "\"verCode\"", i runs from 1 to 7.
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    char c = literal[i];
    // The escaped character must come before the closing quote, so a backslash right before that
    // quote is copied as a plain backslash.
    if (c == '\\' && i + 2 < literal.size()) {
      c = literal[++i];
      if (c == 'u' && i + 4 < literal.size()) {
        const unsigned long cp = std::strtoul(std::string(literal.substr(i + 1, 4)).c_str(), nullptr, 16);
        i += 4;
        c = cp < 0x80 ? static_cast<char>(cp) : '?';
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      c = '?';
    }
    out += c;
  }
  return out;
}

// Skips only JSON white space: space, tab, newline and carriage return.
std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// Replaces `path` as a whole: the text goes to a private temporary file in
// the same folder (mode 0600 from its creation), which is renamed over it.
bool replace_private_file(const fs::path& path, std::string_view text) {
  // The temporary file sits in the same folder, so the rename stays on one file system and
  // replaces the old file in one step. mkstemp fills in the X's and creates the file with mode
  // 0600.
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(mkstemp(temporary.data()));
  if (!fd) return false;
  // fsync runs before the close and the rename, so the renamed file already holds the bytes; each
  // step runs only if the one before it succeeded.
  const bool written = write_all(fd.get(), text) && ::fsync(fd.get()) == 0 && fd.close() == 0;
  // On any failure the temporary file is removed and the old file is left untouched.
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

// A login file is a few hundred bytes; one larger than this is not ours.
constexpr std::size_t MAX_LOGIN_FILE_BYTES = 1024 * 1024;

}  // namespace

ordered_json to_json_value(const UserInfo& user) {
  return ordered_json{{"id", user.id}, {"account", user.account}, {"nickname", user.nickname}};
}

std::string to_json(const UserInfo& user) { return write_compact_json(to_json_value(user)); }

std::string to_json(const SendCodeRequest& request) { return write_compact_json(ordered_json{{"mobile", request.mobile}}); }

std::string to_json(const SendEmailCodeRequest& request) {
  return write_compact_json(ordered_json{{"email", request.email}, {"locale", request.locale}});
}

std::string to_json(const LoginRequest& request) {
  return write_compact_json(ordered_json{{"mobile", request.mobile}, {"verCode", request.ver_code}});
}

std::string to_json(const EmailLoginRequest& request) {
  return write_compact_json(ordered_json{{"email", request.email}, {"verCode", request.ver_code}});
}

std::string to_json(const PersistedAuthData& data) {
  // "user" is nested as a JSON object, not as a string, because to_json_value returns a value
  // rather than text.
  return write_compact_json(ordered_json{{"token", data.token}, {"account", data.account}, {"user", to_json_value(data.user)}});
}

std::string debug_form(const SendCodeRequest& request) {
  return "SendCodeRequest { mobile: " + write_compact_json(request.mobile) + " }";
}

// All three fields are required text; a missing field or one of another type fails the record.
Result<UserInfo> read_user_info(const JsonNode& node) {
  const auto members = TRY(RecordMembers::read(node, {"id", "account", "nickname"}));
  auto id = TRY(members.text("id"));
  auto account = TRY(members.text("account"));
  auto nickname = TRY(members.text("nickname"));
  return UserInfo{std::move(id), std::move(account), std::move(nickname)};
}

Result<UserData> read_user_data(const JsonNode& node) {
  const auto members = TRY(RecordMembers::read(node, {"nickName", "realName", "avatar"}));
  UserData user;
  // Binding each key to its member's address fills all three optional fields with a single loop
  // body.
  for (auto [key, field] : {std::pair{"nickName", &user.nick_name}, std::pair{"realName", &user.real_name},
                            std::pair{"avatar", &user.avatar}}) {
    *field = TRY(members.optional_text(key));
  }
  return user;
}

Result<LoginRespData> read_login_resp_data(const JsonNode& node) {
  const auto members = TRY(RecordMembers::read(node, {"token", "user"}));
  auto token = TRY(members.text("token"));
  const JsonNode* user_node = members.find("user");
  if (!user_node) return fail("missing field `user`");
  // The nested failure is prefixed so that the message names the `user` member as its source.
  auto user = read_user_data(*user_node);
  if (!user) return fail("invalid `user`: " + user.error());
  return LoginRespData{std::move(token), std::move(*user)};
}

Result<PersistedAuthData> parse_persisted_auth_data(std::string_view text) {
  // The login file must hold all three of token, account and user; any missing one makes the whole
  // file unreadable.
  return parse_whole<PersistedAuthData>(text, [](const JsonNode& node) -> Result<PersistedAuthData> {
    const auto members = TRY(RecordMembers::read(node, {"token", "account", "user"}));
    auto token = TRY(members.text("token"));
    auto account = TRY(members.text("account"));
    const JsonNode* user_node = members.find("user");
    if (!user_node) return fail("missing field `user`");
    auto user = read_user_info(*user_node);
    if (!user) return fail("invalid `user`: " + user.error());
    return PersistedAuthData{std::move(token), std::move(account), std::move(*user)};
  });
}

Result<ApiResult<NoPayload>> parse_api_result(std::string_view text) {
  return parse_whole<ApiResult<NoPayload>>(
      text, [](const JsonNode& node) { return read_envelope<NoPayload>(node, refuse_payload); });
}

Result<ApiResult<LoginRespData>> parse_login_api_result(std::string_view text) {
  return parse_whole<ApiResult<LoginRespData>>(
      text, [](const JsonNode& node) { return read_envelope<LoginRespData>(node, read_login_resp_data); });
}

// Works on the raw text, so bodies that are not valid JSON still pass through. For {"token" :
// "abc", "n":1} the key, the " : " and the rest are copied as written, and the output is {"token"
// : "******", "n":1}.
std::string mask_secrets(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '"') {
      out += body[i++];
      continue;
    }
    const std::size_t end = end_of_string(body, i);
    // An unterminated literal is copied as it is and ends the scan.
    if (end == std::string_view::npos) {
      out.append(body.substr(i));
      break;
    }
    const std::string_view literal = body.substr(i, end - i);
    out.append(literal);
    i = end;
    const std::size_t colon = skip_space(body, i);
    const std::string key = ascii_content(literal);
    // A literal not followed by ':' is a value, not a key, so a "token" used as a value is left
    // alone.
    if ((key != "token" && key != "verCode") || colon >= body.size() || body[colon] != ':') continue;
    const std::size_t value = skip_space(body, colon + 1);
    out.append(body.substr(i, value - i));
    i = value;
    // Objects and arrays are not replaced. Their contents are scanned like the rest, so in
    // "token":{"token":"x"} only the inner "x" is masked.
    if (value >= body.size() || body[value] == '{' || body[value] == '[') continue;
    if (body[value] == '"') {
      const std::size_t value_end = end_of_string(body, value);
      out += "\"******\"";
      // A value string that never ends masks the whole rest of the body.
      i = value_end == std::string_view::npos ? body.size() : value_end;
    } else {
      // Not a string: mask whatever stands there up to the next separator.
      const std::size_t value_end = body.find_first_of(",}] \t\r\n", value);
      out += "******";
      i = value_end == std::string_view::npos ? body.size() : value_end;
    }
  }
  return out;
}

bool is_phone_number(std::string_view text) {
  // The length is counted in bytes, so a number written with multi-byte characters fails as well.
  if (text.size() != 11) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string generate_user_id(const std::string& account) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Two sign-ins with the same account in the same millisecond get the same id.
  return "user-" + account + "-" + std::to_string(static_cast<std::int64_t>(now.count()));
}

std::string mask_account(const std::string& account) {
  if (const std::size_t at = account.find('@'); at != std::string::npos) {
    const std::string_view local = std::string_view(account).substr(0, at);
    const std::string_view kept = count_chars(local) < 3 ? local : first_chars(local, 2);
    return std::string(kept) + "***" + account.substr(at);
  }
  // "12345678901" becomes "123****8901"; substr(7) is the last four digits.
  if (is_phone_number(account)) return account.substr(0, 3) + "****" + account.substr(7);
  return account;
}

std::optional<fs::path> default_app_data_dir() { return user_dir("XDG_DATA_HOME", ".local/share"); }

// The lookup is done once without the lock and again under it, so two threads asking for a new
// target create only one logger. The new logger writes to the default logger's sinks.
std::shared_ptr<spdlog::logger> module_logger(const std::string& target) {
  static std::mutex creating;
  if (auto logger = spdlog::get(target)) return logger;
  std::lock_guard lock(creating);
  if (auto logger = spdlog::get(target)) return logger;
  const auto& sinks = spdlog::default_logger()->sinks();
  auto logger = std::make_shared<spdlog::logger>(target, sinks.begin(), sinks.end());
  spdlog::initialize_logger(logger);
  if (!spdlog::get(target)) spdlog::register_logger(logger);
  return logger;
}

// A failed HTTP client is the only failure. A missing or unreadable login file just leaves the
// manager signed out.
Result<std::unique_ptr<AuthStateManager>> AuthStateManager::create(AuthSettings settings) {
  auto client = HttpClient::create(settings.request_timeout);
  if (!client) return fail("Failed to create HTTP client: " + client.error());
  std::unique_ptr<AuthStateManager> state(new AuthStateManager(std::move(settings), std::move(*client)));
  state->try_load_token_from_file();
  return state;
}

AuthStateManager::AuthStateManager(AuthSettings settings, std::unique_ptr<HttpClient> client)
    : settings_(std::move(settings)), client_(std::move(client)) {}

// Does what load_from_file does, but logs the load and drops the saved user.
void AuthStateManager::try_load_token_from_file() {
  auto saved = read_file();
  if (!saved) return;
  module_logger("tallyvane_lib::auth")->info("从文件加载 token");
  set_token(std::move(saved->token), std::move(saved->account));
}

// The two locks are never held together, so there is no lock order to keep. A reader that runs
// between the two steps sees the new token with the previous account.
void AuthStateManager::set_token(std::string token, std::string account) {
  {
    std::lock_guard lock(token_mutex_);
    token_ = std::move(token);
  }
  std::lock_guard lock(account_mutex_);
  account_ = std::move(account);
}

std::optional<std::string> AuthStateManager::get_token() const {
  std::lock_guard lock(token_mutex_);
  return token_;
}

std::optional<std::string> AuthStateManager::get_account() const {
  std::lock_guard lock(account_mutex_);
  return account_;
}

void AuthStateManager::clear_token() {
  {
    std::lock_guard lock(token_mutex_);
    token_.reset();
  }
  std::lock_guard lock(account_mutex_);
  account_.reset();
}

// The file is <app_data_dir>/com.tallyvane/auth.json. With no folder in the settings the result is
// none, and saving, loading and removing all do nothing.
std::optional<fs::path> AuthStateManager::get_storage_path() const {
  if (!settings_.app_data_dir) return std::nullopt;
  return *settings_.app_data_dir / "com.tallyvane" / "auth.json";
}

// The file takes the unmasked account held by the manager, while `user` is written as given.
void AuthStateManager::save_to_file(const UserInfo& user) const {
  auto token = get_token();
  auto account = get_account();
  if (!token || !account) return;
  const auto path = get_storage_path();
  if (!path) return;
  // A folder that cannot be made fails the write below, which says so.
  static_cast<void>(make_private_dir(path->parent_path()));
  // A failed write is dropped; the held sign-in stays as it is.
  replace_private_file(*path, to_json(PersistedAuthData{std::move(*token), std::move(*account), user}));
}

std::optional<PersistedAuthData> AuthStateManager::read_file() const {
  const auto path = get_storage_path();
  if (!path) return std::nullopt;
  // A missing file, one larger than MAX_LOGIN_FILE_BYTES, and unparsable content all end the same
  // way: no saved data.
  const auto text = read_file_bounded(path->string(), MAX_LOGIN_FILE_BYTES);
  if (!text) return std::nullopt;
  auto saved = parse_persisted_auth_data(*text);
  if (!saved) return std::nullopt;
  return std::move(*saved);
}

std::optional<UserInfo> AuthStateManager::load_from_file() {
  auto saved = read_file();
  if (!saved) return std::nullopt;
  set_token(std::move(saved->token), std::move(saved->account));
  return std::move(saved->user);
}

// This overload reports through the error_code instead of throwing, so a missing file or a failed
// removal is ignored.
void AuthStateManager::remove_file() const {
  const auto path = get_storage_path();
  if (!path) return;
  std::error_code ignored;
  fs::remove(*path, ignored);
}

}  // namespace tallyvane
