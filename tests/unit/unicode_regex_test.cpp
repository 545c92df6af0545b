#include "unicode_regex.h"

#include <gtest/gtest.h>

#include <thread>

#include "text_util.h"

namespace tallyvane {
namespace {

Regex must_compile(std::string_view pattern) {
  auto compiled = Regex::compile(pattern);
  EXPECT_TRUE(compiled.ok()) << pattern << ": " << (compiled.ok() ? "" : compiled.error());
  return std::move(compiled).value();
}

std::optional<std::string> first(std::string_view pattern, std::string_view text, int group = 0) {
  const auto match = must_compile(pattern).find(text);
  if (!match || !match->group(group)) return std::nullopt;
  return std::string(*match->group(group));
}

TEST(RegexTranslation, RewritesCodePointsAndWhiteSpaceClasses) {
  EXPECT_EQ(translate_pattern(R"([^\u4e00-\u9fa5代])"), R"([^\x{4e00}-\x{9fa5}代])");
  EXPECT_EQ(translate_pattern(R"(\\u4e00)"), R"(\\u4e00)");  // an escaped backslash
  EXPECT_EQ(translate_pattern(R"(\u12)"), R"(\u12)");        // too few digits: left alone
  EXPECT_EQ(translate_pattern(R"(a\.b)"), R"(a\.b)");
  const std::string inside = translate_pattern(R"([：:\s])");
  EXPECT_EQ(inside.front(), '[');
  EXPECT_EQ(inside.find('[', 1), std::string::npos) << inside;  // merged into the class
  EXPECT_EQ(translate_pattern(R"(\S)").substr(0, 2), "[^");
  // "]" first in a class is a member, so the class goes on after it.
  EXPECT_EQ(translate_pattern(R"([]\s])").find("[]\\x{09}"), 0u);
}

TEST(RegexClasses, WhiteSpaceIsTheUnicodeProperty) {
  const Regex space = must_compile(R"(^\s$)");
  const Regex not_space = must_compile(R"(^\S$)");
  const Regex negated_class = must_compile(R"(^[^\*\d\s]$)");
  const Regex digit = must_compile(R"(^\d$)");
  for (char32_t c = 1; c <= 0x3000; ++c) {
    const std::string text = encode_utf8(std::u32string(1, c));
    const bool white = is_white_space(c);
    ASSERT_EQ(space.is_match(text), white) << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(not_space.is_match(text), !white) << std::hex << static_cast<uint32_t>(c);
    ASSERT_EQ(negated_class.is_match(text), !white && c != '*' && !digit.is_match(text))
        << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(RegexClasses, DigitsWordsAndBoundariesAreUnicode) {
  EXPECT_EQ(first(R"(\d+)", "金额１２３"), "１２３");  // full-width digits
  EXPECT_EQ(first(R"(\d+)", "x٣٤"), "٣٤");             // Arabic-Indic digits
  EXPECT_TRUE(must_compile(R"(^\w+$)").is_match("发票abc_1"));
  // A CJK ideograph is a word character: no boundary before the digits.
  EXPECT_FALSE(must_compile(R"(\b\d{8}\b)").is_match("号12345678"));
  EXPECT_TRUE(must_compile(R"(\b\d{8}\b)").is_match("号 12345678 "));
  EXPECT_EQ(first(R"([\x{4e00}-\x{9fa5}]+)", "ab发票cd"), "发票");
  EXPECT_EQ(first(R"([\u4e00-\u9fa5]+)", "ab发票cd"), "发票");
}

TEST(RegexMatching, LeftmostFirstGreedyAndLazy) {
  struct Case {
    const char* pattern;
    const char* text;
    int group;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a|ab", "xab", 0, "a"},                               // first alternative wins
      {"b+", "abbbcb", 0, "bbb"},                            // leftmost, greedy
      {"(\\S{1,5}?公司)", "甲乙公司丙公司", 1, "甲乙公司"},  // lazy
      {"(?m)^(\\d+)$", "ab\n123\ncd", 1, "123"},
      {"^(\\d+)$", "ab\n123\ncd", 1, std::nullopt},  // ^ is the text start without (?m)
      {"^(\\d+)$", "123\n", 1, std::nullopt},        // $ is the text end without (?m)
      {"(?m)^(\\d+)$", "123\n", 1, "123"},
      {"(?i)no\\.?(\\d+)", "No.42", 1, "42"},
      {"(?i)no\\.?(\\d+)", "nO42", 1, "42"},
      {"no(\\d+)", "NO42", 1, std::nullopt},  // case-sensitive by default
      {"(a)|(b)", "b", 1, std::nullopt},      // a group that took no part
      {"(a)|(b)", "b", 2, "b"},
      {"[^名]*名", "购买方\n名", 0, "购买方\n名"},  // a negated class spans lines
      {"[^\\n\\r]{2}", "a\nbc", 0, "bc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first(c.pattern, c.text, c.group), c.expected) << c.pattern << " on " << c.text;
  }
}

TEST(RegexMatching, FindFromAnOffsetAndIterate) {
  const Regex number = must_compile(R"(\d+)");
  const auto second = number.find("12 34", 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->start(), 3u);
  EXPECT_FALSE(number.find("12", 3));

  std::vector<std::string> found;
  for (const auto& match : must_compile(R"(\*([^*]+)\*)").find_all("*ab*餐饮*cd*")) {
    found.emplace_back(*match.group(1));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"ab", "cd"}));  // no overlap

  // Empty matches advance by a whole character and end.
  std::vector<std::size_t> starts;
  for (const auto& match : must_compile("x*").find_all("a中b")) starts.push_back(match.start());
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 1, 4, 5}));
}

TEST(RegexMatching, InvalidUtf8NeverMatchesAndNeverFails) {
  EXPECT_EQ(first(R"(\S+)",
                  "ab\xff"
                  "cd"),
            "ab");
  EXPECT_EQ(first("c.",
                  "ab\xff"
                  "cd"),
            "cd");
  EXPECT_FALSE(
      must_compile("a.b").is_match("a\xff"
                                   "b"));
  EXPECT_EQ(first("发票", "\xe5\x8f\xe5\x8f\x91\xe7\xa5\xa8"), "发票");  // after a broken sequence
  std::vector<std::string> runs;
  for (const auto& match : must_compile(R"(\d+)").find_all("1\xc0"
                                                           "2\xed\xa0\x80"
                                                           "3")) {
    runs.emplace_back(*match.group(0));
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"1", "2", "3"}));
}

TEST(RegexMatching, RunawaySearchStopsAsNoMatch) {
  // Nested quantifiers over a long run: without work limits this search
  // would backtrack for ages; with them it gives up and reports no match.
  const std::string text = std::string(60, 'a') + "!";
  EXPECT_FALSE(must_compile("^(a+)+$").find(text));
  EXPECT_FALSE(must_compile("^(a|aa)+$").find(text));
}

// A group repeated over a long run (a figure whose glyphs the text layer
// spaced out, 1 2 3 ...) needs more stack than a search's default one: the
// search still finds its match, in this thread and in another.
TEST(RegexMatching, LongRepetitionsOfAGroupStillMatch) {
  std::string run;
  for (int i = 0; i < 200'000; ++i) run += "1 ";
  const std::string text = "金额" + run + "元";
  const Regex spaced = must_compile(R"(金额((?:\d\h?)+)元)");
  const auto here = spaced.find(text);
  ASSERT_TRUE(here);
  EXPECT_EQ(here->group(1)->size(), run.size());
  bool found_elsewhere = false;
  std::thread([&] { found_elsewhere = spaced.find(text).has_value(); }).join();
  EXPECT_TRUE(found_elsewhere);
}

TEST(RegexMatching, OneRegexServesSeveralThreadsAtOnce) {
  const Regex number = must_compile(R"(号码(\d+))");
  std::vector<int> wrong(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        const std::string digits = std::to_string(t * 100000 + i);
        const std::string text =
            std::string(static_cast<std::size_t>(i % 7), 'x') + "号码" + digits;
        const auto match = number.find(text);
        if (!match || match->group(1) != digits) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(RegexCompile, BadPatternIsAnErrorValue) {
  for (const char* pattern : {"(", "[a-", "\\", "a{2,1}", "(?<n>a)(?<n>b)"}) {
    const auto compiled = Regex::compile(pattern);
    ASSERT_FALSE(compiled.ok()) << pattern;
    EXPECT_FALSE(compiled.error().empty());
  }
}

}  // namespace
}  // namespace tallyvane
