/*
 * Implements the sign-in commands: sending a phone or e-mail code, signing in with a code, signing
 * out and restoring the saved user. Each command first checks its input locally and answers a
 * refusal without any network traffic. Otherwise it builds a GatewayCall with a path, log lines
 * and a JSON body, which post_json sends through the manager's shared client. call_gateway and
 * call_login_gateway parse the reply text into an envelope, where a code of 200 means success.
 * Transport, read and parse failures come back as errors, while refusals from the gateway come
 * back as responses whose success is false.
 */
#include "auth_commands.h"

#include <algorithm>

#include "auth_http.h"

namespace tallyvane {
namespace {

using nlohmann::ordered_json;

const std::string LOG_TARGET = "tallyvane_lib::auth_commands";

// Exactly six ASCII digits: "012345" passes, while "12345" and " 12345" fail.
bool is_verification_code(const std::string& code) {
  return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}
// Only checks that an '@' and a '.' occur somewhere, in any order, so "a.b@c" passes.
bool is_email_address(const std::string& email) {
  return email.find('@') != std::string::npos && email.find('.') != std::string::npos;
}

// Posts the call's body and answers the reply text; the transport and read
// failures are logged and answered with their prefixes.
Result<std::string> post_json(const AuthStateManager& state, const GatewayCall& call) {
  const auto log = module_logger(LOG_TARGET);
  const std::string url = state.gateway_base_url() + call.path;
  log->info("{} url={}", call.start_message, url);
  log->debug("Content-Type: application/json");
  log->debug("{}{}", call.body_message, call.body_fields);
  // The body is posted exactly as call.body_json. The log shows only body_fields, so the code in a
  // sign-in body never reaches the log.
  const HttpReply reply = state.client().post(url, {"Content-Type: application/json"}, call.body_json);
  if (reply.outcome == HttpReply::Outcome::send_failed) {
    log->error("API 请求失败 error={}", reply.error);
    return fail("网络请求失败: " + reply.error);
  }
  if (reply.outcome == HttpReply::Outcome::read_failed) {
    log->error("读取响应失败 error={}", reply.error);
    return fail("读取响应失败: " + reply.error);
  }
  // The HTTP status is not looked at here; any reply that was sent and read goes on to the
  // envelope parser.
  std::string text = decode_body(reply.body, reply.content_type);
  // The logged reply goes through mask_secrets, so a token it carries is shown as "******".
  log->debug("API 响应 response={}", mask_secrets(text));
  return text;
}

template <class Envelope, class Parse>
Result<Envelope> exchange(const AuthStateManager& state, const GatewayCall& call, Parse parse) {
  const std::string body = TRY(post_json(state, call));
  auto envelope = parse(body);
  // Parse failures get their own prefix, which sets them apart from the two transport prefixes in
  // post_json.
  if (!envelope) return fail("解析响应失败: " + envelope.error());
  return std::move(*envelope);
}

Result<SendCodeResponse> request_code(const AuthStateManager& state, const GatewayCall& call) {
  const auto envelope = TRY(call_gateway(state, call));
  // Only code 200 counts as sent. Any other code answers the gateway's message, or the default
  // failure text when there is none.
  if (envelope.code == 200) return SendCodeResponse{true, "验证码已发送"};
  return SendCodeResponse{false, envelope.message.value_or("发送失败")};
}

// The answer to a sign-in whose account or code fails its local check;
// nothing when both pass.
std::optional<LoginResponse> refuse_login(bool account_valid, const char* invalid_account, const std::string& code) {
  // The account is checked first, so a bad account with a bad code answers only the account
  // message.
  if (!account_valid) return LoginResponse{false, invalid_account, std::nullopt};
  if (!is_verification_code(code)) return LoginResponse{false, "请输入6位验证码", std::nullopt};
  return std::nullopt;
}

// The steps shared by both sign-ins once the account and code passed their
// checks: exchange, adopt the token, build and save the user.
Result<LoginResponse> sign_in(AuthStateManager& state, const GatewayCall& call, const std::string& account,
                              const std::string& default_nickname) {
  auto envelope = TRY(call_login_gateway(state, call));
  if (envelope.code != 200) return LoginResponse{false, envelope.message.value_or("登录失败"), std::nullopt};
  // A 200 reply without data is refused rather than signing in without a token.
  if (!envelope.data) return LoginResponse{false, "登录响应数据异常", std::nullopt};
  LoginRespData& data = *envelope.data;
  // The token must be adopted before save_to_file, which writes only what the manager holds and
  // writes nothing while signed out.
  state.set_token(std::move(data.token), account);
  // The nickname falls back from nick_name to real_name to the default, so a reply with only
  // realName "Li" shows "Li". The state keeps the entered account while `user` shows the masked
  // one.
  UserInfo user{generate_user_id(account), mask_account(account),
                data.user.nick_name.value_or(data.user.real_name.value_or(default_nickname))};
  state.save_to_file(user);
  return LoginResponse{true, "登录成功", std::move(user)};
}

}  // namespace

std::string to_json(const SendCodeResponse& response) {
  return write_compact_json(ordered_json{{"success", response.success}, {"message", response.message}});
}

std::string to_json(const LoginResponse& response) {
  return write_compact_json(ordered_json{{"success", response.success},
                           {"message", response.message},
                           {"user", response.user ? to_json_value(*response.user) : ordered_json(nullptr)}});
}

// An absent user is written as the JSON literal null.
std::string to_json(const std::optional<UserInfo>& user) { return user ? to_json(*user) : "null"; }

Result<ApiResult<NoPayload>> call_gateway(const AuthStateManager& state, const GatewayCall& call) {
  return exchange<ApiResult<NoPayload>>(state, call, parse_api_result);
}

Result<ApiResult<LoginRespData>> call_login_gateway(const AuthStateManager& state, const GatewayCall& call) {
  return exchange<ApiResult<LoginRespData>>(state, call, parse_login_api_result);
}

void send_logout(const AuthStateManager& state, const std::string& token) {
  const auto log = module_logger(LOG_TARGET);
  const std::string url = state.gateway_base_url() + "/tallyvane/auth/logout";
  log->info("API POST 登出 url={}", url);
  log->debug("Authorization header");
  log->debug("请求体: 无");
  // A control character would split the header line: nothing is sent.
  if (!is_valid_header_value(token)) {
    log->error("API 请求失败 error=invalid HTTP header value for Authorization");
    return;
  }
  // The logout request has no body, only the bearer header.
  const HttpReply reply = state.client().post(url, {"Authorization: Bearer " + token}, std::nullopt);
  if (reply.outcome == HttpReply::Outcome::send_failed) {
    log->error("API 请求失败 error={}", reply.error);
    return;
  }
  // Only an ok reply's body is decoded; after a read failure an empty body is logged. Logout
  // reports no error to its caller.
  const std::string body =
      reply.outcome == HttpReply::Outcome::ok ? decode_body(reply.body, reply.content_type) : std::string();
  log->debug("API 响应 status={} body={}", status_text(reply.status), mask_secrets(body));
}

Result<SendCodeResponse> send_login_code(const AuthStateManager& state, const std::string& phone) {
  if (!is_phone_number(phone)) return SendCodeResponse{false, "请输入正确的手机号"};
  const SendCodeRequest request{phone};
  return request_code(state, {"/tallyvane/auth/sendLoginMobileVerCode", "API POST 发送验证码", "请求体",
                              " body=" + debug_form(request), to_json(request)});
}

Result<SendCodeResponse> send_email_login_code(const AuthStateManager& state, const std::string& email,
                                               const std::optional<std::string>& locale) {
  if (!is_email_address(email)) return SendCodeResponse{false, "请输入正确的邮箱地址"};
  // The locale defaults to "zh_CN" when none is given.
  const SendEmailCodeRequest request{email, locale.value_or("zh_CN")};
  return request_code(state, {"/tallyvane/email-auth/sendLoginEmailVerCode", "API POST 发送邮箱验证码", "请求体",
                              " email=" + request.email + " locale=" + request.locale, to_json(request)});
}

Result<LoginResponse> login_by_code(AuthStateManager& state, const std::string& phone, const std::string& code) {
  if (auto refused = refuse_login(is_phone_number(phone), "请输入正确的手机号", code)) return *refused;
  // The default nickname ends in phone.substr(7), the last four digits. That call cannot throw
  // because the check above ensured 11 characters.
  return sign_in(state,
                 {"/tallyvane/auth/loginByMobileVerCode", "API POST 验证码登录", "请求体 (verCode=******)",
                  " mobile=" + phone, to_json(LoginRequest{phone, code})},
                 phone, "用户" + phone.substr(7));
}

Result<LoginResponse> login_by_email_code(AuthStateManager& state, const std::string& email,
                                          const std::string& code) {
  if (auto refused = refuse_login(is_email_address(email), "请输入正确的邮箱地址", code)) return *refused;
  // The default nickname is the part before the first '@', which the address check ensures is
  // present.
  return sign_in(state,
                 {"/tallyvane/email-auth/loginByEmailVerCode", "API POST 邮箱验证码登录", "请求体 (verCode=******)",
                  " email=" + email, to_json(EmailLoginRequest{email, code})},
                 email, email.substr(0, email.find('@')));
}

void logout(AuthStateManager& state) {
  // The sign-in ends on this machine before the gateway is asked: a quit
  // while it answers must not leave a token that signs in again at start.
  const auto token = state.get_token();
  state.clear_token();
  state.remove_file();
  // The token read before clearing is the one sent; when none was held, no request is made.
  if (token) send_logout(state, *token);
}

std::optional<UserInfo> get_saved_user(AuthStateManager& state) { return state.load_from_file(); }

std::optional<UserInfo> verify_and_refresh_user(AuthStateManager& state) {
  const auto log = module_logger(LOG_TARGET);
  log->info("开始验证用户信息...");
  // Makes no gateway request. load_from_file adopts the file's token and account and answers the
  // saved user.
  auto user = state.load_from_file();
  if (!user) {
    log->debug("用户未登录");
    return std::nullopt;
  }
  // load_from_file has just set the token, so this fails only if another thread cleared it in the
  // meantime.
  if (!state.get_token()) {
    log->warn("Token 不存在，清除本地状态");
    return std::nullopt;
  }
  return user;
}

}  // namespace tallyvane
