// The account commands of the page: request a code, sign in, sign out and
// restore the saved sign-in. Each runs to its end on the calling thread.
#pragma once

#include <optional>
#include <string>

#include "auth.h"
#include "result.h"

namespace tallyvane {

// Answer of the two send-code commands.
struct SendCodeResponse {
  bool success = false;
  std::string message;
};

// Answer of the two sign-in commands; `user` only when signed in.
struct LoginResponse {
  bool success = false;
  std::string message;
  std::optional<UserInfo> user;
};

// Compact JSON with keys in order: "success", "message" (, "user").
std::string to_json(const SendCodeResponse& response);
std::string to_json(const LoginResponse& response);
// A user as JSON, or null.
std::string to_json(const std::optional<UserInfo>& user);

// What one JSON exchange with the gateway logs and sends.
struct GatewayCall {
  std::string path;
  std::string start_message;  // INFO event before sending
  std::string body_message;   // DEBUG event describing the body
  std::string body_fields;    // its fields, " key=value ..."
  std::string body_json;
};

// POSTs the body, reads the reply and parses the envelope. Fails with
// "网络请求失败: ", "读取响应失败: " or "解析响应失败: " and the cause.
Result<ApiResult<NoPayload>> call_gateway(const AuthStateManager& state, const GatewayCall& call);
Result<ApiResult<LoginRespData>> call_login_gateway(const AuthStateManager& state,
                                                    const GatewayCall& call);

// Tells the gateway about a sign-out; whatever happens is only logged.
void send_logout(const AuthStateManager& state, const std::string& token);

// Failures are only the exchange's: "网络请求失败: ", "读取响应失败: ",
// "解析响应失败: " and the cause; every other outcome is in the answer.
Result<SendCodeResponse> send_login_code(const AuthStateManager& state, const std::string& phone);
// `locale` absent stands for "zh_CN".
Result<SendCodeResponse> send_email_login_code(const AuthStateManager& state,
                                               const std::string& email,
                                               const std::optional<std::string>& locale);
Result<LoginResponse> login_by_code(AuthStateManager& state, const std::string& phone,
                                    const std::string& code);
Result<LoginResponse> login_by_email_code(AuthStateManager& state, const std::string& email,
                                          const std::string& code);

// Forgets the sign-in and deletes the login file, then tells the gateway
// (when a token was held); never fails. Answers null to the page.
void logout(AuthStateManager& state);
// The user of the login file, whose token and account become the held ones.
std::optional<UserInfo> get_saved_user(AuthStateManager& state);
std::optional<UserInfo> verify_and_refresh_user(AuthStateManager& state);

}  // namespace tallyvane
