#include "text_util.h"

#include <gtest/gtest.h>

namespace tallyvane {
namespace {

// The 25 White_Space code points, and look-alikes that are not white space.
constexpr char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                    0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                    0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                    0x2029, 0x202F, 0x205F, 0x3000};
constexpr char32_t kNotWhiteSpace[] = {0x180E, 0x200B, 0xFEFF, 0x1C, 0x08, U'a', U'名', 0xFF1A};

std::string utf8(char32_t c) { return encode_utf8(std::u32string(1, c)); }

TEST(WhiteSpace, IsExactlyTheUnicodeProperty) {
  for (char32_t c : kWhiteSpace) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(trim(utf8(c) + "甲" + utf8(c)), "甲") << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(remove_white_space("甲" + utf8(c) + "乙"), "甲乙");
  }
  for (char32_t c : kNotWhiteSpace) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(trim(utf8(c)), utf8(c)) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(Trim, KeepsInnerWhiteSpaceAndEmptiesBlankText) {
  EXPECT_EQ(trim("\u3000 名 称\t\r\n"), "名 称");
  EXPECT_EQ(trim(" \u00a0\u3000"), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Utf8, InvalidBytesDecodeOneReplacementEach) {
  struct Case {
    std::string text;
    std::u32string expected;
  };
  const Case cases[] = {
      {"a\xff"
       "b",
       U"a\uFFFDb"},
      {"\xe5\x90", U"\uFFFD\uFFFD"},                      // truncated sequence
      {"\xc0\xaf", U"\uFFFD\uFFFD"},                      // overlong slash
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"发票\xf0\x9f\x98\x80", U"发票\U0001F600"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8(c.text), c.expected) << c.text;
    EXPECT_EQ(count_chars(c.text), c.expected.size()) << c.text;
  }
  // Trimming a text with invalid bytes keeps the bytes as they were.
  EXPECT_EQ(trim(" \xff甲 "), "\xff甲");
  // A prefix counts code points as decoding does, and never cuts one.
  EXPECT_EQ(first_chars("张三丰", 2), "张三");
  EXPECT_EQ(first_chars("\xff张\xe5\x90", 2), "\xff张");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  // A prefix within a number of bytes ends between two code points.
  EXPECT_EQ(first_bytes("张三丰", 7), "张三");
  EXPECT_EQ(first_bytes("张三丰", 6), "张三");
  EXPECT_EQ(first_bytes("a张", 3), "a");
  EXPECT_EQ(first_bytes("\xff\xff张", 2), "\xff\xff");
  EXPECT_EQ(first_bytes("ab", 5), "ab");
}

TEST(Markers, CutStripAndUpperCase) {
  EXPECT_EQ(cut_at("甲乙地址丙地址", "地址"), "甲乙");
  EXPECT_EQ(cut_at("甲乙", "地址"), "甲乙");
  EXPECT_EQ(strip_prefix("名称：名称：甲", "名称："), "名称：甲");
  EXPECT_EQ(strip_prefix("名称:甲", "名称："), "名称:甲");
  EXPECT_EQ(to_ascii_upper("9144ma5e，ｍａ"), "9144MA5E，ｍａ");
  EXPECT_EQ(to_ascii_lower("Invoice.PDF，ＰＤＦ"), "invoice.pdf，ＰＤＦ");
}

TEST(IdeographVariants, FoldToTheUnifiedIdeograph) {
  // Kangxi radicals for 一, 子 and 小, a supplementary radical, and a
  // compatibility ideograph (U+F90A for 金); everything else stays.
  EXPECT_EQ(fold_ideograph_variants("统\u2F00社会信用代码"), "统一社会信用代码");
  EXPECT_EQ(fold_ideograph_variants("电\u2F26客票号（\u2F29写）"), "电子客票号（小写）");
  EXPECT_EQ(fold_ideograph_variants("\u2E9F\uF90A"), "母金");
  EXPECT_EQ(fold_ideograph_variants("名称：甲 ab\xff"), "名称：甲 ab\xff");
  EXPECT_EQ(fold_ideograph_variant(U'\u2FD5'), U'龠');
  EXPECT_EQ(fold_ideograph_variant(U'\u2FD6'), U'\u2FD6');  // past the last radical
}

TEST(FindSpread, LabelWithAFewGlyphsDrawnAcrossIt) {
  using Span = std::optional<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(find_spread("甲发票号码", "发票号码", 2), (Span{{3, 15}}));
  EXPECT_EQ(find_spread("发统票一号发码", "发票号码", 2), (Span{{0, 21}}));
  EXPECT_EQ(find_spread("发统一票号码", "发票号码", 1), Span{});
  EXPECT_EQ(find_spread("发票代码发票号码", "发票号码", 0), (Span{{12, 24}}));
  EXPECT_EQ(find_spread("发票号", "发票号码", 2), Span{});
  EXPECT_EQ(find_spread("", "发票号码", 2), Span{});
}

}  // namespace
}  // namespace tallyvane
