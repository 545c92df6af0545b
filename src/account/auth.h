// Account sign-in state: the records exchanged with the gateway, the held
// token and account, the login file "auth.json", and the gateway exchange.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "http_client.h"
#include "result.h"
#include "strict_json.h"

namespace tallyvane {

// The gateway's HTTPS base address: scheme and host, no trailing "/".
inline constexpr std::string_view GATEWAY_BASE_URL = "https://gateway.tallyvane.cn";

// The signed-in user as the page shows it and the login file keeps it.
struct UserInfo {
  std::string id;
  std::string account;  // masked by mask_account
  std::string nickname;
  bool operator==(const UserInfo&) const = default;
};

// The user as the gateway describes it in its sign-in reply.
struct UserData {
  std::optional<std::string> nick_name;
  std::optional<std::string> real_name;
  std::optional<std::string> avatar;
};

// The "data" of an accepted sign-in reply.
struct LoginRespData {
  std::string token;
  UserData user;
};

// The payload of replies that carry none: any "data" but null is refused.
struct NoPayload {};

// The gateway's reply envelope.
template <class Payload>
struct ApiResult {
  std::int32_t code = 0;
  std::optional<std::string> message;  // "message", or "msg"
  std::optional<Payload> data;
  std::optional<std::string> err_code;
};

// Request bodies, written as compact JSON with keys in declaration order.
struct SendCodeRequest {
  std::string mobile;
};
struct SendEmailCodeRequest {
  std::string email;
  std::string locale;
};
struct LoginRequest {
  std::string mobile;
  std::string ver_code;
};
struct EmailLoginRequest {
  std::string email;
  std::string ver_code;
};

// The content of "auth.json".
struct PersistedAuthData {
  std::string token;
  std::string account;  // as entered, unmasked
  UserInfo user;
};

// Compact JSON writers; keys in the records' order.
std::string to_json(const UserInfo& user);
std::string to_json(const SendCodeRequest& request);
std::string to_json(const SendEmailCodeRequest& request);
std::string to_json(const LoginRequest& request);
std::string to_json(const EmailLoginRequest& request);
std::string to_json(const PersistedAuthData& data);
// The log form of a phone-code request: SendCodeRequest { mobile: "..." }.
std::string debug_form(const SendCodeRequest& request);

nlohmann::ordered_json to_json_value(const UserInfo& user);

// Strict record readers: record keys at most once, exact types, other keys
// skipped; failures name the cause.
Result<UserInfo> read_user_info(const JsonNode& node);
Result<UserData> read_user_data(const JsonNode& node);
Result<LoginRespData> read_login_resp_data(const JsonNode& node);
// Whole texts: exactly one JSON value with white space around it.
Result<PersistedAuthData> parse_persisted_auth_data(std::string_view text);
Result<ApiResult<NoPayload>> parse_api_result(std::string_view text);
Result<ApiResult<LoginRespData>> parse_login_api_result(std::string_view text);

// For logs: replaces the value of every "token" (and echoed "verCode")
// member with "******"; the rest of the text stays as it is.
std::string mask_secrets(std::string_view body);

// Exactly 11 characters, each an ASCII digit.
bool is_phone_number(std::string_view text);

// "user-", the account, "-" and the current UTC time in milliseconds.
std::string generate_user_id(const std::string& account);
// Phone numbers keep their first three and last four digits, e-mail
// addresses the first two characters before the "@"; anything else as is.
std::string mask_account(const std::string& account);

// Where "auth.json" lives: $XDG_DATA_HOME, else ~/.local/share (HOME, else
// the user database); none when no home directory is known.
std::optional<std::filesystem::path> default_app_data_dir();

struct AuthSettings {
  std::string gateway_base_url{GATEWAY_BASE_URL};
  // Whole-request time-out, connecting included, until the body is read.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(10)};
  // The application-data directory; none disables the login file.
  std::optional<std::filesystem::path> app_data_dir = default_app_data_dir();
};

// The managed sign-in state: the HTTP client shared by every gateway request,
// and the token and account of the signed-in user, each behind its own lock.
class AuthStateManager {
 public:
  // Builds the HTTP client and restores a saved sign-in from the login file.
  // Fails with "Failed to create HTTP client: ..." only.
  static Result<std::unique_ptr<AuthStateManager>> create(AuthSettings settings = {});

  void set_token(std::string token, std::string account);
  std::optional<std::string> get_token() const;
  std::optional<std::string> get_account() const;
  void clear_token();

  std::optional<std::filesystem::path> get_storage_path() const;
  // Writes the held token and account with `user`; nothing when signed out.
  void save_to_file(const UserInfo& user) const;
  // Adopts the file's token and account and answers its user.
  std::optional<UserInfo> load_from_file();
  void remove_file() const;

  const HttpClient& client() const { return *client_; }
  const std::string& gateway_base_url() const { return settings_.gateway_base_url; }

 private:
  AuthStateManager(AuthSettings settings, std::unique_ptr<HttpClient> client);
  void try_load_token_from_file();
  std::optional<PersistedAuthData> read_file() const;

  AuthSettings settings_;
  std::unique_ptr<HttpClient> client_;
  mutable std::mutex token_mutex_;
  std::optional<std::string> token_;
  mutable std::mutex account_mutex_;
  std::optional<std::string> account_;
};

// The logger of a module of the sign-in ("tallyvane_lib::auth", ...): the
// registered one, else a new one writing where the default logger writes.
std::shared_ptr<spdlog::logger> module_logger(const std::string& target);

}  // namespace tallyvane
