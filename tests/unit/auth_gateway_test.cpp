// The exchange with the gateway over real sockets: request bytes, reply
// decoding, the three failure kinds with their log events, time-outs, and
// TLS that refuses a certificate nobody vouches for.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "auth.h"
#include "auth_commands.h"
#include "captured_log.h"
#include "fake_gateway.h"
#include "scratch_dir.h"

extern char** environ;

namespace tallyvane {
namespace {

using namespace std::chrono_literals;
using testing::CapturedLog;
using testing::FakeGateway;
using testing::FakeReply;
using testing::ScratchDir;

// Builds a fresh state manager for the given base URL, with its data directory inside the test's
// scratch directory. Tests that need a failure to arrive quickly pass a shorter timeout than the
// default 10 s. A failed create is reported through EXPECT_TRUE with its error text.
std::unique_ptr<AuthStateManager> make_state(const std::string& base_url, const ScratchDir& dir,
                                             std::chrono::milliseconds timeout = 10s) {
  AuthSettings settings;
  settings.gateway_base_url = base_url;
  settings.request_timeout = timeout;
  settings.app_data_dir = dir.path();
  auto state = AuthStateManager::create(std::move(settings));
  EXPECT_TRUE(state) << state.error();
  return std::move(*state);
}

// The five parts are the path, the label of the info line, the label and suffix that together form
// the request-body debug line, and the JSON body. The suffix holds the request's debug form, so
// this call logs the phone number in that form.
GatewayCall phone_code_call() {
  const SendCodeRequest request{"13800138000"};
  return {"/tallyvane/auth/sendLoginMobileVerCode", "API POST 发送验证码", "请求体",
          " body=" + debug_form(request), to_json(request)};
}

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads which one it chose.
  // Closing the socket then leaves that port with no listener, so a connect to it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// HTTP header names are case-insensitive, so names are lowercased before they enter the set. The
// tests can then compare the whole set of headers sent, whatever case the client used.
std::set<std::string> header_names(const testing::RecordedRequest& request) {
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    names.insert(lower);
  }
  return names;
}

// The exact set of headers is checked, so adding any header to JSON posts breaks this test.
// Content-Length 24 is the byte count of the body: 2 for the braces, 8 for the quoted key, 1 for
// the colon and 13 for the quoted 11-digit number.
TEST(GatewayRequest, JsonPostCarriesOnlyTheExpectedHeadersAndBody) {
  FakeGateway gateway;
  gateway.reply_with(FakeReply::json(R"({"code":200})"));
  ScratchDir dir;
  auto state = make_state(gateway.base_url(), dir);
  auto reply = call_gateway(*state, phone_code_call());
  ASSERT_TRUE(reply) << reply.error();
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/tallyvane/auth/sendLoginMobileVerCode");
  // The request line is checked on the raw bytes up to the first CRLF, so the path goes out as
  // given and the protocol is HTTP/1.1.
  EXPECT_EQ(request.raw.substr(0, request.raw.find("\r\n")), "POST /tallyvane/auth/sendLoginMobileVerCode HTTP/1.1");
  EXPECT_EQ(request.body, R"({"mobile":"13800138000"})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "*/*");
  EXPECT_EQ(request.header("Content-Length"), "24");
  EXPECT_EQ(header_names(request), (std::set<std::string>{"host", "accept", "content-type", "content-length"}));
}

// The gateway answers 401, yet the request is still recorded, so the checks only concern what was
// sent. With no body there must be no Content-Type, and the client adds neither a User-Agent nor a
// Cookie header.
TEST(GatewayRequest, SignOutSendsTheBearerTokenAndNoBody) {
  FakeGateway gateway;
  gateway.reply_with(FakeReply::json("{}", 401));
  ScratchDir dir;
  auto state = make_state(gateway.base_url(), dir);
  send_logout(*state, "tk.123");
  const auto requests = gateway.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/tallyvane/auth/logout");
  EXPECT_EQ(request.header("Authorization"), "Bearer tk.123");
  EXPECT_EQ(request.body, "");
  EXPECT_FALSE(request.header("Content-Type"));
  const auto names = header_names(request);
  EXPECT_FALSE(names.count("user-agent"));
  EXPECT_FALSE(names.count("cookie"));
}

// Tokens holding CR or LF are stopped before anything reaches the gateway, which records no
// request. Each attempt logs an error line, and the token text itself never appears in the log.
TEST(GatewayRequest, SignOutTokenThatWouldSplitTheHeaderIsNeverSent) {
  FakeGateway gateway;
  ScratchDir dir;
  auto state = make_state(gateway.base_url(), dir);
  CapturedLog log;
  send_logout(*state, "abc\r\nX-Injected: 1");
  send_logout(*state, "abc\n");
  EXPECT_TRUE(gateway.requests().empty());
  const std::string text = log.text();
  EXPECT_NE(text.find("error tallyvane_lib::auth_commands API 请求失败"), std::string::npos) << text;
  EXPECT_EQ(text.find("abc"), std::string::npos) << text;
}

// A sign-out writes four lines. The first is the info line with the full URL, the second names the
// Authorization header without its value, and the third says there is no body. The last gives the
// status code with its reason and the reply body with the token masked; the token that was sent
// appears nowhere.
TEST(GatewayRequest, SignOutLogsStatusAndMaskedBody) {
  FakeGateway gateway;
  gateway.reply_with(FakeReply::json(R"({"code":401,"token":"leak"})", 401));
  ScratchDir dir;
  auto state = make_state(gateway.base_url(), dir);
  CapturedLog log;
  send_logout(*state, "secret-token");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u) << log.text();
  EXPECT_EQ(lines[0], "info tallyvane_lib::auth_commands API POST 登出 url=" + gateway.base_url() + "/tallyvane/auth/logout");
  EXPECT_EQ(lines[1], "debug tallyvane_lib::auth_commands Authorization header");
  EXPECT_EQ(lines[2], "debug tallyvane_lib::auth_commands 请求体: 无");
  EXPECT_EQ(lines[3], R"(debug tallyvane_lib::auth_commands API 响应 status=401 Unauthorized body={"code":401,"token":"******"})");
  EXPECT_EQ(log.text().find("secret-token"), std::string::npos);
}

// The returned reply keeps the real token, while the logged response has it masked. The
// verification code never reaches the log: the caller's label already shows it masked, and the
// suffix carries only the mobile number. This call logs the reply as response=, where sign-out
// logs status= and body=.
TEST(GatewayExchange, LogsEachStepAndMasksTheToken) {
  FakeGateway gateway;
  gateway.reply_with(FakeReply::json(R"({"code":200,"data":{"token":"tok-SECRET","user":{}}})"));
  ScratchDir dir;
  auto state = make_state(gateway.base_url(), dir);
  CapturedLog log;
  const LoginRequest request{"13800138000", "246810"};
  auto reply = call_login_gateway(*state, {"/tallyvane/auth/loginByMobileVerCode", "API POST 验证码登录",
                                           "请求体 (verCode=******)", " mobile=13800138000", to_json(request)});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->data->token, "tok-SECRET");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u) << log.text();
  EXPECT_EQ(lines[0], "info tallyvane_lib::auth_commands API POST 验证码登录 url=" + gateway.base_url() +
                          "/tallyvane/auth/loginByMobileVerCode");
  EXPECT_EQ(lines[1], "debug tallyvane_lib::auth_commands Content-Type: application/json");
  EXPECT_EQ(lines[2], "debug tallyvane_lib::auth_commands 请求体 (verCode=******) mobile=13800138000");
  EXPECT_EQ(lines[3], R"(debug tallyvane_lib::auth_commands API 响应 response={"code":200,"data":{"token":"******","user":{}}})");
  EXPECT_EQ(log.text().find("SECRET"), std::string::npos);
  EXPECT_EQ(log.text().find("246810"), std::string::npos);
}

// Whether a reply is accepted depends only on its body. A 500 carrying a valid envelope succeeds
// with code 200, while an HTML page fails as a parse error.
TEST(GatewayExchange, StatusCodeNeverDecides) {
  FakeGateway gateway;
  ScratchDir dir;
  auto state = make_state(gateway.base_url(), dir);
  gateway.reply_with(FakeReply::json(R"({"code":200})", 500));
  auto accepted = call_gateway(*state, phone_code_call());
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->code, 200);

  FakeReply html;
  html.headers = {"Content-Type: text/html"};
  html.body = "<html><body>Bad Gateway</body></html>";
  gateway.reply_with(html);
  auto refused = call_gateway(*state, phone_code_call());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("解析响应失败: ", 0), 0u) << refused.error();
}

// Each body arrives but is not a valid envelope. Each fails with the parse prefix plus a non-empty
// cause, and the log keeps its usual four lines with no error-level event. The two-megabyte run of
// open braces is far deeper than the strict parser accepts. The last body is built with an
// explicit length of 20 to keep the bytes after the NUL: 12 for the object, 1 for the NUL and 7
// for the garbage.
TEST(GatewayExchange, BadRepliesFailToParseWithoutALogEvent) {
  const std::vector<std::string> bodies = {
      "", "not json", R"({"code":"200"})", R"({"code":200,"data":{}})", std::string(2 * 1024 * 1024, '{'),
      std::string(3 * 1024 * 1024, ' ') + "x", std::string("{\"code\":200}\0garbage", 20)};
  FakeGateway gateway;
  ScratchDir dir;
  auto state = make_state(gateway.base_url(), dir);
  for (const auto& body : bodies) {
    gateway.reply_with(FakeReply::json(body));
    CapturedLog log;
    auto reply = call_gateway(*state, phone_code_call());
    ASSERT_FALSE(reply) << body.substr(0, 40);
    EXPECT_EQ(reply.error().rfind("解析响应失败: ", 0), 0u) << reply.error();
    EXPECT_GT(reply.error().size(), std::string("解析响应失败: ").size());
    EXPECT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.text().find("error "), std::string::npos);
  }
}

// Writes each UTF-16 code unit low byte first, so u"A" becomes the bytes 0x41, 0x00. Surrogate
// pairs pass through as two separate units.
std::string utf16le(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// A byte order mark takes precedence over the charset parameter. The third case claims gbk, but
// its FF FE mark makes it UTF-16LE, and it also shows msg being read into message. The last reply
// carries a byte that is not valid UTF-8; the byte is replaced and the call still succeeds.
TEST(GatewayExchange, DecodesBodiesByMarkThenCharset) {
  struct Case {
    std::string content_type;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"Content-Type: application/json; charset=gbk", "{\"code\":1,\"message\":\"\xD6\xD0\"}"},
      {"Content-Type: application/json", "\xEF\xBB\xBF{\"code\":1,\"message\":\"中\"}"},
      {"Content-Type: application/json; charset=gbk", "\xFF\xFE" + utf16le(u"{\"code\":1,\"msg\":\"中\"}")},
  };
  FakeGateway gateway;
  ScratchDir dir;
  auto state = make_state(gateway.base_url(), dir);
  for (const auto& c : cases) {
    FakeReply reply;
    reply.headers = {c.content_type};
    reply.body = c.body;
    gateway.reply_with(reply);
    auto envelope = call_gateway(*state, phone_code_call());
    ASSERT_TRUE(envelope) << envelope.error();
    EXPECT_EQ(envelope->message, "中");
  }

  FakeReply broken = FakeReply::json("{\"code\":1,\"message\":\"a\xFF\"}");
  gateway.reply_with(broken);
  auto replaced = call_gateway(*state, phone_code_call());
  ASSERT_TRUE(replaced) << replaced.error();
  // The invalid byte becomes the three-byte UTF-8 replacement character, so the message grows from
  // two bytes to four.
  EXPECT_EQ(replaced->message, "a\xEF\xBF\xBD");
}

// This covers five ways to get no reply: a refused connection, a gateway that closes without
// answering, and one whose 5 s head delay outlasts the 300 ms timeout. The last two are a string
// that is not a URL and an ftp scheme. Each must end as a network failure, with an error event as
// the fourth log line.
TEST(GatewayFailures, NoReplyIsANetworkFailure) {
  FakeGateway silent;
  FakeReply hang_up;
  hang_up.close_without_reply = true;
  silent.reply_with(hang_up);
  FakeGateway slow;
  FakeReply late = FakeReply::json(R"({"code":200})");
  late.head_delay = 5s;
  slow.reply_with(late);

  const std::vector<std::string> bases = {
      "http://127.0.0.1:" + std::to_string(closed_port()), silent.base_url(), slow.base_url(), "not a url",
      "ftp://127.0.0.1:" + std::to_string(closed_port())};
  ScratchDir dir;
  for (const auto& base : bases) {
    // A new state is made for each base because the base URL is fixed when the state is created;
    // the scratch directory is shared.
    auto state = make_state(base, dir, 300ms);
    CapturedLog log;
    auto reply = call_gateway(*state, phone_code_call());
    ASSERT_FALSE(reply) << base;
    EXPECT_EQ(reply.error().rfind("网络请求失败: ", 0), 0u) << reply.error();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u) << log.text();
    EXPECT_EQ(lines[3].rfind("error tallyvane_lib::auth_commands API 请求失败 error=", 0), 0u) << lines[3];
  }
}

// Failures after the reply head are read failures with their own log event. The cases are a body
// whose sending stops, a body of 8 bytes where Content-Length promises 100, and a body one byte
// over MAX_REPLY_BODY_BYTES.
TEST(GatewayFailures, BodyThatStopsOrOverflowsIsAReadFailure) {
  FakeReply stalled = FakeReply::json(R"({"code":200,"message":"padding to cut"})");
  stalled.stall_body = true;
  FakeReply cut = FakeReply::json(R"({"code":200})");
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"code\":";
  FakeReply huge = FakeReply::json(std::string(MAX_REPLY_BODY_BYTES + 1, ' '));

  ScratchDir dir;
  for (const auto& reply : {stalled, cut, huge}) {
    FakeGateway gateway;
    gateway.reply_with(reply);
    auto state = make_state(gateway.base_url(), dir, 500ms);
    CapturedLog log;
    auto result = call_gateway(*state, phone_code_call());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("读取响应失败: ", 0), 0u) << result.error();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 4u) << log.text();
    EXPECT_EQ(lines[3].rfind("error tallyvane_lib::auth_commands 读取响应失败 error=", 0), 0u) << lines[3];
  }
}

// Even sign-out, which returns nothing to check, must log a refused connection as an error line
// after its three request lines.
TEST(GatewayFailures, SignOutWithoutReplyLogsOneError) {
  ScratchDir dir;
  auto state = make_state("http://127.0.0.1:" + std::to_string(closed_port()), dir);
  CapturedLog log;
  send_logout(*state, "tk");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u) << log.text();
  EXPECT_EQ(lines[3].rfind("error tallyvane_lib::auth_commands API 请求失败 error=", 0), 0u);
}

// `openssl s_server` with a self-signed certificate made for this test.
class UntrustedTlsServer {
 public:
  explicit UntrustedTlsServer(const ScratchDir& dir) : port_(closed_port()) {
    const std::string key = (dir.path() / "key.pem").string();
    const std::string cert = (dir.path() / "cert.pem").string();
    const std::string made = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                             "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                             "' >/dev/null 2>&1";
    if (std::system(made.c_str()) != 0) return;
    const std::string accept = "127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-www", "-accept", accept,
                                     "-cert", cert, "-key", key};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptors 1 and 2 go to /dev/null, so the server's output does not mix with
    // the test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Polls up to 200 times at 25 ms intervals, about 5 s, until the server accepts TCP
    // connections; a failed spawn skips the wait entirely.
    for (int attempt = 0; pid_ > 0 && attempt < 200 && !accepting(); ++attempt) {
      std::this_thread::sleep_for(25ms);
    }
  }
  // Sends SIGTERM and reaps the child with waitpid; a non-positive pid means no child was started.
  ~UntrustedTlsServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Copying is deleted because two copies would each kill and wait for the same child.
  UntrustedTlsServer(const UntrustedTlsServer&) = delete;
  UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;

  // A plain TCP connect with no TLS handshake, used both while waiting for start-up and for the
  // test's readiness check.
  bool accepting() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
};

// The error must be a network failure that mentions the certificate. No response line may be
// logged, so nothing came back over the refused connection.
TEST(GatewayTls, UntrustedCertificateIsRefused) {
  ScratchDir dir;
  UntrustedTlsServer server(dir);
  ASSERT_TRUE(server.accepting()) << "openssl s_server did not start";
  auto state = make_state(server.base_url(), dir, 5s);
  CapturedLog log;
  auto reply = call_gateway(*state, phone_code_call());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().rfind("网络请求失败: ", 0), 0u) << reply.error();
  EXPECT_NE(reply.error().find("certificate"), std::string::npos) << reply.error();
  EXPECT_EQ(log.text().find("API 响应"), std::string::npos);
}

// Eight threads each make five calls through one state, 40 calls in all; the counter is atomic
// because the threads add to it concurrently. Both counts must reach 40, so under concurrent use
// no call fails, gets a wrong reply or goes missing.
TEST(GatewayConcurrency, RequestsFromManyThreadsShareTheClient) {
  FakeGateway gateway;
  gateway.reply_with(FakeReply::json(R"({"code":7})"));
  ScratchDir dir;
  auto state = make_state(gateway.base_url(), dir);
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        auto reply = call_gateway(*state, phone_code_call());
        if (reply && reply->code == 7) ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, 40);
  EXPECT_EQ(gateway.requests().size(), 40u);
}

}  // namespace
}  // namespace tallyvane
