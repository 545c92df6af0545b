// The account records, the gateway envelope and the login-file format:
// strict reading, compact writing, masking of accounts and tokens.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "auth.h"
#include "auth_http.h"
#include "strict_json.h"

namespace tallyvane {
namespace {

// These three helpers share one shape: parse strictly, pass a parse error on unchanged, and only
// then read the record from the tree. A cause can therefore come from either stage.
Result<UserInfo> user_info(std::string_view text) {
  auto node = parse_strict_json(text);
  if (!node) return fail(node.error());
  return read_user_info(*node);
}

Result<UserData> user_data(std::string_view text) {
  auto node = parse_strict_json(text);
  if (!node) return fail(node.error());
  return read_user_data(*node);
}

Result<LoginRespData> login_data(std::string_view text) {
  auto node = parse_strict_json(text);
  if (!node) return fail(node.error());
  return read_login_resp_data(*node);
}

// Duplicate keys are kept in order rather than merged, and each number's kind follows how it is
// written. A non-negative integer is unsigned and a negative one is integer. A decimal point or
// exponent makes it floating even when the value is whole, as with 2.0 and 2e2.
// 18446744073709551615, the largest 64-bit unsigned value, still counts as unsigned.
TEST(StrictJson, KeepsDuplicateMembersAndNumberForms) {
  auto node = parse_strict_json(R"({"a":1,"a":-2,"b":2.0,"c":2e2,"d":18446744073709551615})");
  ASSERT_TRUE(node) << node.error();
  ASSERT_EQ(node->members.size(), 5u);
  EXPECT_EQ(node->members[0].value.kind, JsonNode::Kind::unsigned_integer);
  EXPECT_EQ(node->members[1].value.kind, JsonNode::Kind::integer);
  EXPECT_EQ(node->members[2].value.kind, JsonNode::Kind::floating);
  EXPECT_EQ(node->members[3].value.kind, JsonNode::Kind::floating);
  EXPECT_EQ(node->members[4].value.kind, JsonNode::Kind::unsigned_integer);
}

// Exactly one value is wanted, with only whitespace around it. A byte order mark, comments, single
// quotes, a trailing comma, invalid UTF-8 inside a string or a second value all fail.
TEST(StrictJson, RefusesWhatIsNotExactlyOneValue) {
  const std::vector<std::string> bad = {
      "",          "   ",          "{} {}",          "{}x",           "\xEF\xBB\xBF{}",
      "{\"a\":}",  "{'a':1}",      "{\"a\":1,}",     "/*c*/{}",       "{\"a\":\"\xFF\"}",
      std::string(300, '[') + std::string(300, ']'),
      // A NUL byte ends nothing: what follows it still counts, and it is
      // never valid itself.
      std::string("{}\0garbage", 10), std::string("{}\0", 3), std::string("{\"a\":\"x\0\"}", 10),
      std::string("\0{}", 3)};
  for (const auto& text : bad) EXPECT_FALSE(parse_strict_json(text)) << text;
  // Space, tab, CR and LF around the value are accepted. Nesting 200 deep passes while 300 deep
  // fails, so the depth limit lies between them.
  EXPECT_TRUE(parse_strict_json(" \t\r\n{}\n "));
  EXPECT_TRUE(parse_strict_json(std::string(200, '[') + std::string(200, ']')));
}

// A million open brackets must fail with an error that names nesting, not one about the brackets
// never being closed.
TEST(StrictJson, SurvivesVeryDeepNestingWithAnError) {
  const std::string deep(1'000'000, '[');
  const auto node = parse_strict_json(deep);
  ASSERT_FALSE(node);
  EXPECT_NE(node.error().find("nesting"), std::string::npos);
}

// Unknown keys may hold any value and may repeat, as n does; only the three known keys are
// checked. Writing always uses the order id, account, nickname, whatever order was read.
TEST(UserInfoRecord, ReadsItsThreeKeysInAnyOrderAndDropsOthers) {
  auto user = user_info(R"({"nickname":"N","extra":{"x":[1,true,null]},"account":"A","n":1.5,"id":"I","n":2})");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(*user, (UserInfo{"I", "A", "N"}));
  EXPECT_EQ(to_json(*user), R"({"id":"I","account":"A","nickname":"N"})");
}

// Key names are matched exactly, so nickName does not stand in for nickname. Each cause names the
// offending key, whether it is null, duplicated, of the wrong type or missing. A top-level value
// that is not an object is reported as such.
TEST(UserInfoRecord, RefusesBadObjects) {
  struct Case {
    std::string text;
    std::string named;  // the cause must name this
  };
  const std::vector<Case> cases = {
      {R"({"id":"I","account":"A","nickName":"N"})", "nickname"},
      {R"({"id":null,"account":"A","nickname":"N"})", "id"},
      {R"({"id":"I","id":"J","account":"A","nickname":"N"})", "id"},
      {R"({"id":1,"account":"A","nickname":"N"})", "id"},
      {R"({"account":"A","nickname":"N"})", "id"},
      {R"(null)", "object"},
      {R"("text")", "object"},
      {R"([])", "object"},
  };
  for (const auto& c : cases) {
    auto user = user_info(c.text);
    ASSERT_FALSE(user) << c.text;
    EXPECT_NE(user.error().find(c.named), std::string::npos) << c.text << " -> " << user.error();
  }
}

TEST(UserInfoRecord, SpecialCharactersSurviveARoundTrip) {
  const UserInfo user{"id\x01", "a\tb", "名字 \"q\" \\ \n\b\f\r\x1f"};
  const std::string json = to_json(user);
  EXPECT_EQ(json, "{\"id\":\"id\\u0001\",\"account\":\"a\\tb\",\"nickname\":\"名字 \\\"q\\\" \\\\ \\n\\b\\f\\r\\u001f\"}");
  auto back = user_info(json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, user);
}

// An optional field is set when its key is present with a string, even an empty one, and unset
// when the key is missing or null. Keys are case-sensitive, so lowercase nickname does not fill
// nick_name. A number or object in place of a string fails the whole record.
TEST(UserDataRecord, OptionalTextsFollowPresenceNotEmptiness) {
  auto empty = user_data("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->nick_name || empty->real_name || empty->avatar);

  auto mixed = user_data(R"({"nickName":"","realName":null,"nickname":"lower","avatar":"a"})");
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(mixed->nick_name, "");
  EXPECT_FALSE(mixed->real_name);
  EXPECT_EQ(mixed->avatar, "a");

  auto lower_only = user_data(R"({"nickname":"x"})");
  ASSERT_TRUE(lower_only);
  EXPECT_FALSE(lower_only->nick_name);

  EXPECT_FALSE(user_data(R"({"nickName":5})"));
  EXPECT_FALSE(user_data(R"({"avatar":{}})"));
}

// token and user must each appear exactly once. user may be an empty object but not null, and a
// bad field inside user, here nickName, is named in the cause.
TEST(LoginRespDataRecord, NeedsTokenAndUser) {
  struct Case {
    std::string text;
    bool reads;
    std::string named;
  };
  const std::vector<Case> cases = {
      {R"({"token":"t","user":{}})", true, ""},
      {R"({"user":{},"token":"t","other":[]})", true, ""},
      {R"({})", false, "token"},
      {R"({"token":"t"})", false, "user"},
      {R"({"token":"t","user":null})", false, "user"},
      {R"({"token":"t","token":"u","user":{}})", false, "token"},
      {R"({"token":7,"user":{}})", false, "token"},
      {R"({"token":"t","user":{"nickName":1}})", false, "nickName"},
  };
  for (const auto& c : cases) {
    auto data = login_data(c.text);
    EXPECT_EQ(data.ok(), c.reads) << c.text;
    if (!data) {
      EXPECT_NE(data.error().find(c.named), std::string::npos) << c.text << " -> " << data.error();
    }
  }
}

// code must be an integer within the 32-bit signed range, both ends included. msg is read as
// message, and null leaves message or errCode unset. Keys that differ only in case, such as Code
// and MESSAGE, are ignored like any other unknown key, and may repeat.
TEST(ApiEnvelope, ReadsValidReplies) {
  struct Case {
    std::string text;
    std::int32_t code;
    std::optional<std::string> message;
    std::optional<std::string> err_code;
  };
  const std::vector<Case> cases = {
      {R"({"code":200})", 200, std::nullopt, std::nullopt},
      {R"({"code":-1,"msg":"m"})", -1, "m", std::nullopt},
      {R"({"code":2147483647,"message":null,"data":null})", 2147483647, std::nullopt, std::nullopt},
      {R"({"code":-2147483648,"message":""})", -2147483648, "", std::nullopt},
      {R"({"code":400,"errCode":"E1","Code":"x","MESSAGE":"y","z":{"a":[{}]},"z":1})", 400, std::nullopt, "E1"},
      {" \r\n\t{\"code\":200,\"errCode\":null} \n", 200, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto envelope = parse_api_result(c.text);
    ASSERT_TRUE(envelope) << c.text << " -> " << envelope.error();
    EXPECT_EQ(envelope->code, c.code) << c.text;
    EXPECT_EQ(envelope->message, c.message) << c.text;
    EXPECT_EQ(envelope->err_code, c.err_code) << c.text;
    EXPECT_FALSE(envelope->data) << c.text;
  }
}

// Refused are a code that is missing, null, quoted, written as a float even when whole, or one
// past either end of the 32-bit range (2147483648 is 2^31). A known key given twice, message
// together with msg, and wrong types also fail. This plain envelope accepts no data other than
// null, and anything besides a single object fails.
TEST(ApiEnvelope, RefusesInvalidReplies) {
  const std::vector<std::string> cases = {
      "",
      "<html><body>502</body></html>",
      R"({"Code":200})",
      R"({"code":null})",
      R"({"code":"200"})",
      R"({"code":200.0})",
      R"({"code":2e2})",
      R"({"code":2147483648})",
      R"({"code":-2147483649})",
      R"({"code":200,"code":200})",
      R"({"code":200,"message":"a","msg":"b"})",
      R"({"code":200,"msg":"a","msg":"b"})",
      R"({"code":200,"message":5})",
      R"({"code":200,"errCode":404})",
      R"({"code":200,"data":{}})",
      R"({"code":200,"data":0})",
      R"({"code":200,"data":null,"data":null})",
      R"({"code":200}{"code":200})",
      R"({"code":200} trailing)",
      R"([{"code":200}])",
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_api_result(text)) << text;
}

// The sign-in envelope reads data as a login payload. A data object without a token, or with a
// null user, refuses the whole envelope. Null data is accepted and leaves data unset.
TEST(ApiEnvelope, ReadsTheSignInPayload) {
  auto envelope = parse_login_api_result(R"({"code":200,"data":{"token":"tk","user":{"nickName":"N"}}})");
  ASSERT_TRUE(envelope) << envelope.error();
  ASSERT_TRUE(envelope->data);
  EXPECT_EQ(envelope->data->token, "tk");
  EXPECT_EQ(envelope->data->user.nick_name, "N");

  EXPECT_FALSE(parse_login_api_result(R"({"code":401,"data":{"user":{}}})"));
  EXPECT_FALSE(parse_login_api_result(R"({"code":200,"data":{"token":"t","user":null}})"));
  auto without = parse_login_api_result(R"({"code":200,"data":null})");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->data);
}

// Bodies are written with no spaces and keys in a fixed order; non-ASCII text stays raw and quotes
// are escaped. debug_form prints the record name and its fields in a struct-like form.
TEST(RequestBodies, AreCompactWithKeysInOrder) {
  EXPECT_EQ(to_json(SendCodeRequest{"13800138000"}), R"({"mobile":"13800138000"})");
  EXPECT_EQ(to_json(SendEmailCodeRequest{"用户@例.cn", ""}), R"({"email":"用户@例.cn","locale":""})");
  EXPECT_EQ(to_json(LoginRequest{"13800138000", "012345"}), R"({"mobile":"13800138000","verCode":"012345"})");
  EXPECT_EQ(to_json(EmailLoginRequest{"a\"b@c.d", "123456"}), R"({"email":"a\"b@c.d","verCode":"123456"})");
  EXPECT_EQ(debug_form(SendCodeRequest{"13800138000"}), R"(SendCodeRequest { mobile: "13800138000" })");
}

// The nested user's account is stored exactly as given, here already masked, while the top-level
// account keeps the full number. Reading accepts the trailing newline as whitespace.
TEST(LoginFileFormat, WritesTokenAccountUserCompactly) {
  const PersistedAuthData data{"tok", "13800138000", {"user-1", "138****8000", "昵称"}};
  EXPECT_EQ(to_json(data),
            R"({"token":"tok","account":"13800138000","user":{"id":"user-1","account":"138****8000","nickname":"昵称"}})");
  auto back = parse_persisted_auth_data(to_json(data) + "\n");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->token, "tok");
  EXPECT_EQ(back->account, "13800138000");
  EXPECT_EQ(back->user, data.user);
}

// Damaged files include empty text, a non-object, a duplicate token, a null user, wrong types, a
// missing account, trailing text, a user without nickname, and bytes after a NUL. Key order and
// unknown keys do not matter, and an empty token or account is accepted.
TEST(LoginFileFormat, RefusesDamagedFiles) {
  const std::string user = R"({"id":"i","account":"a","nickname":"n"})";
  const std::vector<std::string> cases = {
      "",
      "null",
      "\"text\"",
      R"({"token":"t","token":"t","account":"a","user":)" + user + "}",
      R"({"token":"t","account":"a","user":null})",
      R"({"token":1,"account":"a","user":)" + user + "}",
      R"({"token":"t","user":)" + user + "}",
      R"({"token":"t","account":"a","user":)" + user + "} x",
      R"({"token":"t","account":"a","user":{"id":"i","account":"a"}})",
      R"({"token":"t","account":"a","user":)" + user + std::string("}\0{", 3),
  };
  for (const auto& text : cases) EXPECT_FALSE(parse_persisted_auth_data(text)) << text;
  auto reordered = parse_persisted_auth_data(R"({"user":{"nickname":"n","x":1,"account":"a","id":"i"},"more":[1],"account":"","token":""})");
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->token, "");
  EXPECT_EQ(reordered->account, "");
}

TEST(MaskAccount, MasksPhoneNumbersAndEmailAddresses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"13800138000", "138****8000"},
      {"00000000000", "000****0000"},
      {"1380013800a", "1380013800a"},
      {"1380013800", "1380013800"},
      {"138001380001", "138001380001"},
      {"", ""},
      {"@example.com", "***@example.com"},
      {"a@b.c", "a***@b.c"},
      {"ab@b.c", "ab***@b.c"},
      {"abcde@b.c", "ab***@b.c"},
      {"张三丰@例子.cn", "张三***@例子.cn"},
      {"张三@x.cn", "张三***@x.cn"},
      {"ab@c@d.e", "ab***@c@d.e"},
  };
  for (const auto& [account, masked] : cases) EXPECT_EQ(mask_account(account), masked) << account;
}

// The id is user-, then the account, a hyphen and the milliseconds since the epoch. Clock readings
// taken before and after the call bound the value, and a leading zero fails the test.
TEST(GenerateUserId, IsPrefixAccountAndCurrentMilliseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string id = generate_user_id("13800138000");
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string prefix = "user-13800138000-";
  ASSERT_EQ(id.rfind(prefix, 0), 0u) << id;
  const std::string millis = id.substr(prefix.size());
  ASSERT_FALSE(millis.empty());
  EXPECT_NE(millis[0], '0');
  const long long value = std::stoll(millis);
  EXPECT_GE(value, before);
  EXPECT_LE(value, after);
}

TEST(MaskSecrets, HidesEveryTokenValueAndKeepsTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"code":200,"data":{"token":"abc","user":{}}})", R"({"code":200,"data":{"token":"******","user":{}}})"},
      {R"({"\u0074oken" : "abc"})", R"({"\u0074oken" : "******"})"},
      {R"({"token":"a\"b\\","x":"token"})", R"({"token":"******","x":"token"})"},
      {R"([{"a":{"token":"s1"}},{"token":"s2"}])", R"([{"a":{"token":"******"}},{"token":"******"}])"},
      {R"({"token":12345,"b":1})", R"({"token":******,"b":1})"},
      {R"({"token":"unterminated)", R"({"token":"******")"},
      {R"({"tokens":"keep","Token":"keep"})", R"({"tokens":"keep","Token":"keep"})"},
      {R"({"echo":{"verCode":"123456"}})", R"({"echo":{"verCode":"******"}})"},
      {"<html>token</html>", "<html>token</html>"},
  };
  for (const auto& [body, masked] : cases) EXPECT_EQ(mask_secrets(body), masked) << body;
}

// A byte order mark wins first (UTF-8, UTF-16LE or UTF-16BE), then the charset parameter, matched
// in any case and with or without quotes, and UTF-8 otherwise. Each bad byte or cut-off sequence
// becomes one replacement character. An unknown charset falls back to UTF-8, so its two bytes give
// two replacements. A UTF-16 surrogate pair becomes one four-byte UTF-8 character.
TEST(ReplyBodyDecoding, FollowsByteOrderMarkThenCharsetThenUtf8) {
  struct Case {
    std::string bytes;
    std::string content_type;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"{\"a\":\"\xE4\xB8\xAD\"}", "application/json", "{\"a\":\"中\"}"},
      {"\xEF\xBB\xBF{}", "", "{}"},
      {std::string("\xFF\xFE{\0}\0", 6), "text/plain; charset=gbk", "{}"},
      {std::string("\xFE\xFF\0{\0}\xD8\x3D\xDE\x00", 10), "", "{}\xF0\x9F\x98\x80"},
      {"\xD6\xD0", "application/json; charset=GBK", "中"},
      {"\xD6\xD0", "application/json;charset=\"gbk\"", "中"},
      {"\xE9", "text/plain; charset=ISO-8859-1", "é"},
      {"a\xFF" "b\xE4\xB8", "application/json; charset=utf-8", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"\xD6\xD0", "application/json; charset=no-such-charset", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x81", "text/plain; charset=gbk", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_body(c.bytes, c.content_type), c.text) << c.content_type;
}

// Header values may contain a tab but not CR, LF, NUL or DEL. status_text appends the reason
// phrase for a code it knows, as with 401, and returns only the number otherwise.
TEST(HeaderValues, RefuseControlCharacters) {
  EXPECT_TRUE(is_valid_header_value("Bearer abc.def\tghi"));
  EXPECT_FALSE(is_valid_header_value("Bearer abc\r\nX-Evil: 1"));
  EXPECT_FALSE(is_valid_header_value("Bearer abc\n"));
  EXPECT_FALSE(is_valid_header_value(std::string("a\0b", 3)));
  EXPECT_FALSE(is_valid_header_value("a\x7f"));
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace tallyvane
