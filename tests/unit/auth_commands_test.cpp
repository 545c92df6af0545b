// The account commands against a fake gateway: local checks, each answer of
// the outcome tables, what is held and saved after a sign-in, sign-out and
// the restore of a saved sign-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "auth_commands.h"
#include "captured_log.h"
#include "fake_gateway.h"
#include "scratch_dir.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::CapturedLog;
using testing::FakeGateway;
using testing::FakeReply;
using testing::read_file;
using testing::ScratchDir;

// Exercises the sign-in commands against a fake HTTP gateway and a scratch data folder, covering
// local input checks, each answer in the outcome tables, what a sign-in holds and saves, sign-out,
// and restoring a saved sign-in. Each test builds a Fixture whose AuthStateManager points at the
// gateway's base URL and the scratch folder. It sets the gateway's next reply, runs a command,
// then inspects the recorded requests, the held token and account, the saved file and the captured
// log lines. The outcome helper flattens an answer or an error into one string, so table cases
// compare with a single equality.
const std::string PHONE = "13812345678";
const std::string EMAIL = "alice@example.com";
const std::string CODE = "654321";
// A complete saved sign-in. Its user object carries an extra "more" field, which the saved-user
// answer drops. Tests compare the file byte for byte against this text to show a command did not
// rewrite it.
const std::string SAVED_FILE =
    R"({"token":"saved-tk","account":"13800000000","user":{"id":"user-13800000000-1","account":"138****0000","nickname":"N","more":1}})";

// One fake gateway, one data folder and a state pointed at both.
struct Fixture {
  // Members are destroyed in reverse order, so the state goes before the folder and the gateway it
  // points at.
  FakeGateway gateway;
  ScratchDir dir;
  std::unique_ptr<AuthStateManager> state;

  // The scratch folder starts empty, so this state starts with no saved sign-in; tests that need
  // one write the file and build another state.
  Fixture() { state = make_state(dir.path()); }

  // EXPECT rather than ASSERT is used because gtest's fatal assertions only work in functions
  // returning void. The optional path lets tests point a second state at another folder.
  std::unique_ptr<AuthStateManager> make_state(std::optional<fs::path> data_dir) const {
    AuthSettings settings;
    settings.gateway_base_url = gateway.base_url();
    settings.app_data_dir = std::move(data_dir);
    auto made = AuthStateManager::create(std::move(settings));
    EXPECT_TRUE(made) << made.error();
    return std::move(*made);
  }
  // Saved sign-ins live two levels down: data folder, then "com.tallyvane", then "auth.json". The
  // tests write their prefilled files to the same place.
  fs::path login_file() const { return dir.path() / "com.tallyvane" / "auth.json"; }
  // The status defaults to 200. Several cases pass another status to show that the envelope's
  // "code" decides the answer, not the HTTP status.
  void reply(const std::string& body, int status = 200) { gateway.reply_with(FakeReply::json(body, status)); }
};

// The outcome of a command as one comparable text: the answer's JSON, or
// the error text's prefix up to the first blank.
template <class Response>
std::string outcome(const Result<Response>& result) {
  // An error keeps only its text up to the first blank. For example, "解析响应失败: detail" becomes
  // "error 解析响应失败:", so the varying detail does not matter. An error with no blank is kept whole.
  if (result) return to_json(*result);
  return "error " + result.error().substr(0, result.error().find(' '));
}

// Covers wrong lengths (10 and 12 digits), a leading or trailing blank, a plus prefix, dashes,
// full-width digits and a letter. Each is refused before any request.
TEST(SendLoginCode, RefusesNumbersThatAreNotElevenAsciiDigits) {
  Fixture f;
  for (const std::string phone : {"", "1381234567", "138123456789", " 13812345678", "13812345678 ", "+8613812345678",
                                  "138-1234-567", "１３８１２３４５６７８", "1381234567a"}) {
    CapturedLog log;
    EXPECT_EQ(outcome(send_login_code(*f.state, phone)), R"({"success":false,"message":"请输入正确的手机号"})")
        << phone;
    // Nothing is logged for a local refusal, so the check runs before any logging.
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_TRUE(f.gateway.requests().empty());
}

// The envelope's code 200 means success even under HTTP 500, and the answer's message is then
// fixed. On failure the message comes from "message" or "msg"; an empty string is kept as is,
// while null or absent falls back to "发送失败". A "data" object, non-JSON text or a missing code give
// a parse error.
TEST(SendCodeCommands, AnswerByTheEnvelopeCode) {
  struct Case {
    std::string body;
    int status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"code":200,"message":"gateway text"})", 200, R"({"success":true,"message":"验证码已发送"})"},
      {R"({"code":200})", 500, R"({"success":true,"message":"验证码已发送"})"},
      {R"({"code":429,"message":"太频繁"})", 200, R"({"success":false,"message":"太频繁"})"},
      {R"({"code":429,"msg":"太频繁"})", 200, R"({"success":false,"message":"太频繁"})"},
      {R"({"code":400,"message":""})", 200, R"({"success":false,"message":""})"},
      {R"({"code":400,"message":null})", 200, R"({"success":false,"message":"发送失败"})"},
      {R"({"code":400,"errCode":"E"})", 400, R"({"success":false,"message":"发送失败"})"},
      {R"({"code":200,"data":{"x":1}})", 200, "error 解析响应失败:"},
      {R"(<html>oops</html>)", 502, "error 解析响应失败:"},
      {R"({"message":"no code"})", 200, "error 解析响应失败:"},
  };
  Fixture f;
  // Each round's reply serves both the phone call and the email call, so both commands are held to
  // the same table.
  for (const auto& c : cases) {
    f.reply(c.body, c.status);
    EXPECT_EQ(outcome(send_login_code(*f.state, PHONE)), c.expected) << c.body;
    EXPECT_EQ(outcome(send_email_login_code(*f.state, EMAIL, std::nullopt)), c.expected) << c.body;
  }
}

TEST(SendLoginCode, PostsTheNumberUnchangedAndLogsItsDebugForm) {
  Fixture f;
  f.reply(R"({"code":200})");
  CapturedLog log;
  // All zeros passes the local check, which tests only for eleven ASCII digits. The number is
  // posted exactly as given.
  ASSERT_TRUE(send_login_code(*f.state, "00000000000"));
  const auto requests = f.gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/tallyvane/auth/sendLoginMobileVerCode");
  EXPECT_EQ(requests[0].body, R"({"mobile":"00000000000"})");
  const auto lines = log.lines();
  // Four lines are logged per request. Only the first (method and full URL) and the third (the
  // request body in a struct-like debug form) are pinned here.
  ASSERT_EQ(lines.size(), 4u) << log.text();
  EXPECT_EQ(lines[0], "info tallyvane_lib::auth_commands API POST 发送验证码 url=" + f.gateway.base_url() +
                          "/tallyvane/auth/sendLoginMobileVerCode");
  EXPECT_EQ(lines[2], R"(debug tallyvane_lib::auth_commands 请求体 body=SendCodeRequest { mobile: "00000000000" })");
}

// The local email check only looks for an '@' and a '.'. So "@." and "a.b@c" pass, while
// full-width '＠' and '．' fail. Blanks around the address are kept and sent unchanged.
TEST(SendEmailLoginCode, ChecksOnlyForAnAtSignAndADot) {
  Fixture f;
  for (const std::string email : {"", "alice.example.com", "alice@example", "alice＠example．com"}) {
    CapturedLog log;
    EXPECT_EQ(outcome(send_email_login_code(*f.state, email, "zh_CN")),
              R"({"success":false,"message":"请输入正确的邮箱地址"})")
        << email;
    EXPECT_EQ(log.text(), "");
  }
  EXPECT_TRUE(f.gateway.requests().empty());

  f.reply(R"({"code":200})");
  for (const std::string email : {"@.", "a.b@c", "a@b@c.d", " A@B.C "}) {
    ASSERT_TRUE(send_email_login_code(*f.state, email, std::nullopt)) << email;
    EXPECT_EQ(f.gateway.requests().back().body, R"({"email":")" + email + R"(","locale":"zh_CN"})");
  }
}

// A missing locale becomes "zh_CN", but an empty string is sent empty rather than replaced.
TEST(SendEmailLoginCode, SendsTheLocaleAsGivenOrZhCn) {
  Fixture f;
  f.reply(R"({"code":200})");
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "zh_CN"}, {"", ""}, {"en_US", "en_US"}};
  for (const auto& [locale, sent] : cases) {
    CapturedLog log;
    ASSERT_TRUE(send_email_login_code(*f.state, EMAIL, locale));
    const auto request = f.gateway.requests().back();
    EXPECT_EQ(request.path, "/tallyvane/email-auth/sendLoginEmailVerCode");
    EXPECT_EQ(request.body, R"({"email":"alice@example.com","locale":")" + sent + R"("})");
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[0], "info tallyvane_lib::auth_commands API POST 发送邮箱验证码 url=" + f.gateway.base_url() +
                                  "/tallyvane/email-auth/sendLoginEmailVerCode");
    // Unlike the phone command, the email body is logged as key=value pairs.
    EXPECT_EQ(log.lines()[2], "debug tallyvane_lib::auth_commands 请求体 email=alice@example.com locale=" + sent);
  }
}

// The account is checked before the code, so an account of "1381234567" with code "1" reports the
// phone message. The code must be exactly six ASCII digits. Even refusals carry "user":null.
TEST(SignInCommands, CheckAccountThenCodeLocally) {
  struct Case {
    std::string account;
    std::string code;
    std::string message;
  };
  const std::vector<Case> phone_cases = {
      {"1381234567", CODE, "请输入正确的手机号"}, {"1381234567", "1", "请输入正确的手机号"},
      {PHONE, "12345", "请输入6位验证码"},        {PHONE, "1234567", "请输入6位验证码"},
      {PHONE, "12345a", "请输入6位验证码"},       {PHONE, " 12345", "请输入6位验证码"},
      {PHONE, "１２３４５６", "请输入6位验证码"},
  };
  const std::vector<Case> email_cases = {
      {"", CODE, "请输入正确的邮箱地址"},        {"no-dot@host", "bad", "请输入正确的邮箱地址"},
      {EMAIL, "12 456", "请输入6位验证码"},      {EMAIL, "", "请输入6位验证码"},
  };
  Fixture f;
  CapturedLog log;
  for (const auto& c : phone_cases) {
    EXPECT_EQ(outcome(login_by_code(*f.state, c.account, c.code)),
              R"({"success":false,"message":")" + c.message + R"(","user":null})");
  }
  for (const auto& c : email_cases) {
    EXPECT_EQ(outcome(login_by_email_code(*f.state, c.account, c.code)),
              R"({"success":false,"message":")" + c.message + R"(","user":null})");
  }
  EXPECT_TRUE(f.gateway.requests().empty());
  EXPECT_EQ(log.text(), "");
}

// A refusal whose data holds a token does not adopt it. When the message is null, the fallback is
// "登录失败". A 200 without usable data answers "登录响应数据异常". A data object without a token, a null
// user, or an empty body gives a parse error.
TEST(SignInCommands, RefusalsAndFailuresLeaveTheSignInAlone) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"code":401,"message":"验证码错误","data":{"token":"not-adopted","user":{}}})",
       R"({"success":false,"message":"验证码错误","user":null})"},
      {R"({"code":401,"message":""})", R"({"success":false,"message":"","user":null})"},
      {R"({"code":401,"msg":null})", R"({"success":false,"message":"登录失败","user":null})"},
      {R"({"code":200,"message":"ok"})", R"({"success":false,"message":"登录响应数据异常","user":null})"},
      {R"({"code":200,"data":null})", R"({"success":false,"message":"登录响应数据异常","user":null})"},
      {R"({"code":401,"data":{"user":{}}})", "error 解析响应失败:"},
      {R"({"code":200,"data":{"token":"t","user":null}})", "error 解析响应失败:"},
      {"", "error 解析响应失败:"},
  };
  Fixture f;
  // The saved file and the held token differ ("saved-tk" against "held"), so a change to either
  // would show.
  f.dir.write("com.tallyvane/auth.json", SAVED_FILE);
  f.state->set_token("held", "13800000000");
  for (const auto& c : cases) {
    f.reply(c.body);
    EXPECT_EQ(outcome(login_by_code(*f.state, PHONE, CODE)), c.expected) << c.body;
    EXPECT_EQ(outcome(login_by_email_code(*f.state, EMAIL, CODE)), c.expected) << c.body;
    EXPECT_EQ(f.state->get_token(), "held");
    EXPECT_EQ(f.state->get_account(), "13800000000");
    EXPECT_EQ(read_file(f.login_file()), SAVED_FILE);
  }
}

TEST(LoginByCode, SignsInHoldsAndSavesTheUser) {
  Fixture f;
  // HTTP 500 and a gateway message are both ignored: envelope code 200 signs in with the fixed
  // message "登录成功".
  f.reply(R"({"code":200,"message":"ignored","data":{"token":"tk-new","user":{"nickName":"小明","avatar":"x"}}})", 500);
  CapturedLog log;
  auto response = login_by_code(*f.state, PHONE, CODE);
  ASSERT_TRUE(response) << response.error();
  EXPECT_TRUE(response->success);
  EXPECT_EQ(response->message, "登录成功");
  ASSERT_TRUE(response->user);
  const UserInfo& user = *response->user;
  // Masking keeps the first 3 and last 4 of the 11 digits. The id starts with "user-", the full
  // number and a dash; its suffix is not pinned.
  EXPECT_EQ(user.account, "138****5678");
  EXPECT_EQ(user.id.rfind("user-13812345678-", 0), 0u) << user.id;
  EXPECT_EQ(user.nickname, "小明");
  EXPECT_EQ(f.state->get_token(), "tk-new");
  EXPECT_EQ(f.state->get_account(), PHONE);
  // The file holds the token, the unmasked account, and the user in id, account, nickname order.
  EXPECT_EQ(read_file(f.login_file()),
            R"({"token":"tk-new","account":"13812345678","user":)" + to_json(user) + "}");
  EXPECT_EQ(to_json(*response), R"({"success":true,"message":"登录成功","user":)" + to_json(user) + "}");

  EXPECT_EQ(f.gateway.requests().back().path, "/tallyvane/auth/loginByMobileVerCode");
  EXPECT_EQ(f.gateway.requests().back().body, R"({"mobile":"13812345678","verCode":"654321"})");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u) << log.text();
  // The verification code is logged as six stars while the number is logged in full. Neither the
  // code nor the new token appears anywhere in the log.
  EXPECT_EQ(lines[2], "debug tallyvane_lib::auth_commands 请求体 (verCode=******) mobile=13812345678");
  EXPECT_EQ(log.text().find(CODE), std::string::npos);
  EXPECT_EQ(log.text().find("tk-new"), std::string::npos);
}

// A non-null nickName wins even when empty; otherwise realName is used. With neither, a phone
// sign-in uses "用户" plus the last four digits, and an email sign-in uses the text before the '@'.
TEST(SignInCommands, ChooseTheNickname) {
  struct Case {
    std::string user_data;
    std::string phone_nickname;
    std::string email_nickname;
  };
  const std::vector<Case> cases = {
      {R"({"nickName":"N","realName":"R"})", "N", "N"},
      {R"({"nickName":null,"realName":"R"})", "R", "R"},
      {R"({"nickName":"","realName":"R"})", "", ""},
      {R"({})", "用户5678", "alice"},
  };
  Fixture f;
  for (const auto& c : cases) {
    f.reply(R"({"code":200,"data":{"token":"t","user":)" + c.user_data + "}}");
    auto by_phone = login_by_code(*f.state, PHONE, CODE);
    ASSERT_TRUE(by_phone && by_phone->user);
    EXPECT_EQ(by_phone->user->nickname, c.phone_nickname) << c.user_data;
    auto by_email = login_by_email_code(*f.state, EMAIL, CODE);
    ASSERT_TRUE(by_email && by_email->user);
    EXPECT_EQ(by_email->user->nickname, c.email_nickname) << c.user_data;
  }
}

TEST(LoginByEmailCode, HoldsTheWholeAddressAndShowsItMasked) {
  struct Case {
    std::string email;
    std::string masked;
    std::string nickname;
  };
  const std::vector<Case> cases = {
      {"alice@example.com", "al***@example.com", "alice"},
      {"ab@x.cn", "ab***@x.cn", "ab"},
      {"@x.cn", "***@x.cn", ""},
      {"a@b@c.d", "a***@b@c.d", "a"},
      {" Bob@X.Org ", " B***@X.Org ", " Bob"},
  };
  Fixture f;
  f.reply(R"({"code":200,"data":{"token":"tk","user":{}}})");
  for (const auto& c : cases) {
    CapturedLog log;
    auto response = login_by_email_code(*f.state, c.email, CODE);
    ASSERT_TRUE(response && response->user) << c.email;
    EXPECT_EQ(response->user->account, c.masked);
    EXPECT_EQ(response->user->nickname, c.nickname);
    EXPECT_EQ(response->user->id.rfind("user-" + c.email + "-", 0), 0u);
    // The full address is held exactly as typed, blanks included, while only the answer's account
    // is masked.
    EXPECT_EQ(f.state->get_account(), c.email);
    EXPECT_EQ(f.gateway.requests().back().path, "/tallyvane/email-auth/loginByEmailVerCode");
    EXPECT_EQ(f.gateway.requests().back().body, R"({"email":")" + c.email + R"(","verCode":"654321"})");
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[2], "debug tallyvane_lib::auth_commands 请求体 (verCode=******) email=" + c.email);
  }
}

TEST(SignInCommands, ANewSignInReplacesTheHeldOne) {
  Fixture f;
  f.reply(R"({"code":200,"data":{"token":"phone-tk","user":{}}})");
  ASSERT_TRUE(login_by_code(*f.state, PHONE, CODE));
  f.reply(R"({"code":200,"data":{"token":"mail-tk","user":{}}})");
  ASSERT_TRUE(login_by_email_code(*f.state, EMAIL, CODE));
  EXPECT_EQ(f.state->get_token(), "mail-tk");
  EXPECT_EQ(f.state->get_account(), EMAIL);
  const std::string file = read_file(f.login_file());
  // rfind with start 0 checks that the file begins with the new token and account, without pinning
  // the user part.
  EXPECT_EQ(file.rfind(R"({"token":"mail-tk","account":"alice@example.com","user":)", 0), 0u) << file;
}

TEST(SignInCommands, AFailedSaveStillSignsIn) {
  Fixture f;
  // A regular file named "blocked" stands where the data folder should be, so nothing can be
  // created beneath it.
  f.dir.write("blocked", "a file where the data folder should be");
  auto state = f.make_state(f.dir.path() / "blocked");
  f.reply(R"({"code":200,"data":{"token":"tk","user":{}}})");
  auto response = login_by_code(*state, PHONE, CODE);
  // The failed save is not reported: the answer is still a success and the token is held in
  // memory.
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->success);
  EXPECT_EQ(state->get_token(), "tk");
}

TEST(SignInCommands, ReportTheGatewayUnreachable) {
  Fixture f;
  AuthSettings settings;
  // A loopback address with no fake gateway behind it makes the request itself fail. The answer is
  // then an error with prefix "网络请求失败:" rather than a response.
  settings.gateway_base_url = "http://127.0.0.1:1";
  settings.app_data_dir = f.dir.path();
  auto state = AuthStateManager::create(settings).value();
  EXPECT_EQ(outcome(login_by_code(*state, PHONE, CODE)), "error 网络请求失败:");
  EXPECT_EQ(outcome(send_login_code(*state, PHONE)), "error 网络请求失败:");
  EXPECT_FALSE(state->get_token());
}

TEST(Logout, WithoutATokenSendsNothingButDeletesTheFile) {
  Fixture f;
  f.dir.write("com.tallyvane/auth.json", SAVED_FILE);
  // With no token held, sign-out sends no request and logs nothing, yet still deletes the file. A
  // second call on the already missing file must not fail.
  f.state->clear_token();
  CapturedLog log;
  logout(*f.state);
  EXPECT_TRUE(f.gateway.requests().empty());
  EXPECT_EQ(log.text(), "");
  EXPECT_FALSE(fs::exists(f.login_file()));
  logout(*f.state);  // the file is already gone
}

TEST(Logout, EndsTheSignInWhateverTheGatewaySays) {
  FakeReply hang_up;
  hang_up.close_without_reply = true;
  // The four replies are success, 401, an HTML 500, and a connection closed without any reply.
  const std::vector<FakeReply> replies = {FakeReply::json(R"({"code":200})"), FakeReply::json("{}", 401),
                                          FakeReply::json("<html>", 500), hang_up};
  for (const auto& reply : replies) {
    Fixture f;
    f.gateway.reply_with(reply);
    f.dir.write("com.tallyvane/auth.json", SAVED_FILE);
    // This state is built after the file is written because creation loads the saved sign-in. The
    // fixture's own state was built while the folder was still empty.
    auto state = f.make_state(f.dir.path());
    ASSERT_EQ(state->get_token(), "saved-tk");
    CapturedLog log;
    logout(*state);
    EXPECT_FALSE(state->get_token());
    EXPECT_FALSE(state->get_account());
    EXPECT_FALSE(fs::exists(f.login_file()));
    ASSERT_EQ(f.gateway.requests().size(), 1u);
    // Exactly one request carries the token as a Bearer header. Whatever the answer, the token and
    // account are cleared, the file is gone and the token never appears in the log.
    EXPECT_EQ(f.gateway.requests()[0].header("Authorization"), "Bearer saved-tk");
    EXPECT_EQ(log.lines().size(), 4u) << log.text();
    EXPECT_EQ(log.text().find("saved-tk"), std::string::npos);
  }
}

TEST(Logout, EndsTheSignInBeforeTheGatewayAnswers) {
  // Held through a pointer so it can be destroyed while sign-out's request is still waiting.
  auto gateway = std::make_unique<FakeGateway>();
  FakeReply slow = FakeReply::json(R"({"code":200})");
  // A one-minute delay before the reply keeps the answer from arriving during the checks below.
  slow.head_delay = std::chrono::minutes(1);
  gateway->reply_with(slow);
  ScratchDir dir;
  dir.write("com.tallyvane/auth.json", SAVED_FILE);
  AuthSettings settings;
  settings.gateway_base_url = gateway->base_url();
  settings.app_data_dir = dir.path();
  auto state = AuthStateManager::create(settings).value();
  ASSERT_EQ(state->get_token(), "saved-tk");

  // Sign-out runs on another thread. The loop polls every 5 ms until the gateway has recorded the
  // request or sign-out has finished.
  auto signing_out = std::async(std::launch::async, [&] { logout(*state); });
  while (gateway->requests().empty() &&
         signing_out.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout) {
  }
  ASSERT_EQ(gateway->requests().size(), 1u);
  // The gateway has not answered: a quit now must find the sign-in gone.
  EXPECT_FALSE(state->get_token());
  EXPECT_FALSE(state->get_account());
  EXPECT_FALSE(fs::exists(dir.path() / "com.tallyvane" / "auth.json"));
  // A fresh state over the same folder finds no token, which shows the file was deleted and not
  // just the memory cleared.
  EXPECT_FALSE(AuthStateManager::create(settings).value()->get_token());

  // Destroying the gateway drops the pending connection, so the request fails and get() returns.
  gateway.reset();  // the request fails; the sign-out stays done
  signing_out.get();
  EXPECT_FALSE(state->get_token());
}

// Reading the saved user replaces the held "other" token and account with the saved ones. Two
// rounds give the same result, and the file is never rewritten.
TEST(SavedUser, AnswersTheFileUserAndAdoptsItsToken) {
  Fixture f;
  f.dir.write("com.tallyvane/auth.json", SAVED_FILE);
  f.state->set_token("other", "other-account");
  for (int round = 0; round < 2; ++round) {
    const auto user = get_saved_user(*f.state);
    ASSERT_TRUE(user);
    EXPECT_EQ(to_json(user), R"({"id":"user-13800000000-1","account":"138****0000","nickname":"N"})");
    EXPECT_EQ(f.state->get_token(), "saved-tk");
    EXPECT_EQ(f.state->get_account(), "13800000000");
  }
  EXPECT_EQ(read_file(f.login_file()), SAVED_FILE);
}

TEST(SavedUser, DamagedOrMissingFileAnswersNullAndKeepsTheHeldToken) {
  Fixture f;
  f.state->set_token("held", "acc");
  // A missing file answers null, and so does a file whose user is null. The held token survives
  // both.
  EXPECT_EQ(to_json(get_saved_user(*f.state)), "null");
  f.dir.write("com.tallyvane/auth.json", R"({"token":"t","account":"a","user":null})");
  EXPECT_EQ(to_json(get_saved_user(*f.state)), "null");
  EXPECT_EQ(f.state->get_token(), "held");
}

TEST(VerifyAndRefreshUser, WithoutAFileAnswersNullAndKeepsTheHeldToken) {
  Fixture f;
  f.state->set_token("held", "acc");
  CapturedLog log;
  EXPECT_FALSE(verify_and_refresh_user(*f.state));
  EXPECT_EQ(f.state->get_token(), "held");
  // Without a file, only the start line and the "用户未登录" debug line are logged.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info tallyvane_lib::auth_commands 开始验证用户信息...",
                                                   "debug tallyvane_lib::auth_commands 用户未登录"}));
}

// With a saved file, the saved user is answered and its token adopted without any request.
// Repeating this leaves the file unchanged.
TEST(VerifyAndRefreshUser, AnswersTheSavedUserWithoutAskingTheGateway) {
  Fixture f;
  f.dir.write("com.tallyvane/auth.json", SAVED_FILE);
  for (int round = 0; round < 2; ++round) {
    const auto user = verify_and_refresh_user(*f.state);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->nickname, "N");
    EXPECT_EQ(f.state->get_token(), "saved-tk");
  }
  EXPECT_TRUE(f.gateway.requests().empty());
  EXPECT_EQ(read_file(f.login_file()), SAVED_FILE);
}

// Field order in the JSON follows the struct's order, and an absent user is written as null.
TEST(ResponseJson, KeepsKeyOrder) {
  EXPECT_EQ(to_json(SendCodeResponse{true, "验证码已发送"}), R"({"success":true,"message":"验证码已发送"})");
  EXPECT_EQ(to_json(LoginResponse{false, "登录失败", std::nullopt}), R"({"success":false,"message":"登录失败","user":null})");
  EXPECT_EQ(to_json(LoginResponse{true, "登录成功", UserInfo{"i", "a", "n"}}),
            R"({"success":true,"message":"登录成功","user":{"id":"i","account":"a","nickname":"n"}})");
}

}  // namespace
}  // namespace tallyvane
