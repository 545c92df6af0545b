#include "amount_extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "extractor_printing.h"
#include "text_page.h"

namespace tallyvane {
namespace {

using testing::add_text;

TEST(ParseAmount, StrictBoundsAndAsciiFigures) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"0.01", 0.01},
      {"999,999.99", 999999.99},
      {"1,234.56", 1234.56},
      {"5.", 5.0},
      {".5", 0.5},
      {"12", 12.0},
      {"0.00", std::nullopt},
      {"1,000,000.00", std::nullopt},
      {",", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"1.2.3", std::nullopt},
      {"１２.００", std::nullopt},
      {"٣.٥", std::nullopt},
  };
  for (const auto& [figure, expected] : cases) EXPECT_EQ(parse_amount(figure), expected) << figure;
}

TEST(LastAmountOfLine, TakesTheLastValidTwoDecimalFigure) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"¥12.50¥30.00", 30.0},          {"¥12.50¥0.00", 12.5},
      {"¥12.5", std::nullopt},         {"12.345", 12.34},
      {"合计￥ 1,234.56元", 1234.56},  {"", std::nullopt},
      {"¥1,000,000.00", std::nullopt},
  };
  for (const auto& [line, expected] : cases)
    EXPECT_EQ(extract_last_amount_from_line(line), expected) << line;
}

struct RuleCase {
  const char* name;
  std::string text;
  std::optional<AmountMatch> expected;
};

std::ostream& operator<<(std::ostream& out, const RuleCase& c) { return out << c.name; }

class WholeText : public ::testing::TestWithParam<RuleCase> {};

TEST_P(WholeText, FirstRuleWithAValidFigureWins) {
  EXPECT_EQ(extract_amount(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WholeText,
    ::testing::Values(
        RuleCase{"CapitalThenFigure", "壹佰元整 ¥100.00", AmountMatch{100.0, "大写金额后小写"}},
        RuleCase{"TotalCapitalThenFigure", "价税合计（大写）壹佰元整（小写）¥100.00",
                 AmountMatch{100.0, "价税合计(大写)后小写"}},
        RuleCase{"TotalCapitalAsciiParentheses", "价税合计(大写)壹佰元整(小写)¥100.00",
                 AmountMatch{100.0, "价税合计(大写)后小写"}},
        RuleCase{"TotalWriteOnly", "价税合计(写)：100.00",
                 AmountMatch{100.0, "价税合计(写)后小写"}},
        RuleCase{"SmallInParentheses", "（小写）：¥88.00", AmountMatch{88.0, "小写金额"}},
        RuleCase{"TotalWithColon", "价税合计：1,234.56", AmountMatch{1234.56, "价税合计"}},
        RuleCase{"TotalWords", "合计金额 50.5", AmountMatch{50.5, "合计金额"}},
        RuleCase{"TotalAmountWord", "总金额：12", AmountMatch{12.0, "合计金额"}},
        RuleCase{"SmallWithColon", "小写:￥66.60", AmountMatch{66.6, "小写金额"}},
        RuleCase{"YuanSign", "金额 ¥ 9.9", AmountMatch{9.9, "货币符号后金额"}},
        RuleCase{"OnlyTheFirstMatchOfARule", "¥0 and ¥50.00", std::nullopt},
        RuleCase{"InvalidFigurePassesToTheNextRule", "价税合计：0.00 ¥12.00",
                 AmountMatch{12.0, "货币符号后金额"}},
        RuleCase{"FullWidthDigitsRejected", "¥１２.００", std::nullopt},
        RuleCase{"Nothing", "发票", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> line_texts(const std::vector<TextWithCoords>& chars) {
  std::vector<std::string> texts;
  for (const TextLine& line : build_text_lines(chars)) texts.push_back(line.text);
  return texts;
}

TEST(TextLines, GapsAboveFivePointsOpenALine) {
  PageTextInfo page;
  add_text(page, "甲", 10, 100);
  add_text(page, "乙", 20, 95);      // exactly 5.0 below: same line
  add_text(page, "丙", 10, 89.99f);  // 5.01 below: a new line
  EXPECT_EQ(line_texts(page.texts), (std::vector<std::string>{"甲乙", "丙"}));

  PageTextInfo drifting;
  add_text(drifting, "丙", 30, 92);
  add_text(drifting, "甲", 10, 100);
  add_text(drifting, "乙", 20, 96);
  EXPECT_EQ(line_texts(drifting.texts), (std::vector<std::string>{"甲乙丙"}));
}

TEST(TextLines, LeftToRightWhateverThePageOrder) {
  PageTextInfo page;
  add_text(page, "计", 30, 700);
  add_text(page, "价", 0, 700);
  add_text(page, "合", 20, 701);
  add_text(page, "税", 10, 699);
  add_text(page, "底", 0, 100);
  EXPECT_EQ(line_texts(page.texts), (std::vector<std::string>{"价税合计", "底"}));
  EXPECT_TRUE(build_text_lines({}).empty());
}

TEST(TextLines, NanCoordinatesAreOrderedConsistently) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  PageTextInfo page;
  page.texts.push_back(TextWithCoords{"乙", 20, nan, 10, 10});
  add_text(page, "甲", 10, 100);
  add_text(page, "丙", 10, 50);
  page.texts.push_back(TextWithCoords{"丁", nan, 50, 10, 10});
  // Characters without a usable y join the bottom line; without a usable x
  // they go to the right end of their line.
  EXPECT_EQ(line_texts(page.texts), (std::vector<std::string>{"甲", "丙乙丁"}));

  // Many characters with a mix of NaN and numbers: each comes out once.
  PageTextInfo mixed;
  for (int i = 0; i < 300; ++i) {
    const float y = i % 3 == 0 ? nan : static_cast<float>((i * 37) % 700);
    const float x = i % 5 == 0 ? nan : static_cast<float>((i * 53) % 500);
    mixed.texts.push_back(
        TextWithCoords{std::string(1, static_cast<char>('a' + i % 26)), x, y, 5, 5});
  }
  std::string joined;
  for (const std::string& text : line_texts(mixed.texts)) joined += text;
  std::string expected;
  for (const TextWithCoords& c : mixed.texts) expected += c.text;
  std::sort(joined.begin(), joined.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(joined, expected);
}

std::vector<TextLine> lines_of(std::initializer_list<const char*> texts) {
  std::vector<TextLine> lines;
  for (const char* text : texts) lines.push_back(TextLine{text});
  return lines;
}

struct LinesCase {
  const char* name;
  std::vector<TextLine> lines;
  std::optional<AmountMatch> expected;
};

std::ostream& operator<<(std::ostream& out, const LinesCase& c) { return out << c.name; }

class CoordinateLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(CoordinateLines, FindTheTotal) {
  EXPECT_EQ(extract_amount_from_lines(GetParam().lines), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, CoordinateLines,
    ::testing::Values(
        LinesCase{"CapitalLineWithinThree",
                  lines_of({"（小写）", "a", "b", "壹佰贰拾叁元整￥123.00"}),
                  AmountMatch{123.0, "坐标-大写金额行"}},
        LinesCase{"CapitalLineFourAwayIgnored",
                  lines_of({"（小写）", "a", "b", "c", "壹佰贰拾叁元整￥123.00"}), std::nullopt},
        LinesCase{"CapitalLineAboveTheMarker", lines_of({"壹佰元整¥100.00", "x", "y", "(小写)"}),
                  AmountMatch{100.0, "坐标-大写金额行"}},
        LinesCase{"RejectedFigureAfterCapitalTakesLineLast",
                  lines_of({"价税合计", "壹佰元整¥0.00¥88.00"}),
                  AmountMatch{88.0, "坐标-大写金额行"}},
        LinesCase{"RejectedCapitalLinePassesOn",
                  lines_of({"价税合计", "壹佰万元整¥1,000,000.00", "贰元整¥2.00"}),
                  AmountMatch{2.0, "坐标-大写金额行"}},
        LinesCase{"TotalLineWhenNoCapitalLine", lines_of({"a", "价税合计¥1,234.56", "b"}),
                  AmountMatch{1234.56, "坐标-价税合计行"}},
        LinesCase{"CapitalLineBeatsEarlierTotalLine",
                  lines_of({"价税合计¥50.00", "x", "y", "z", "w", "（小写）", "壹佰元整¥100.00"}),
                  AmountMatch{100.0, "坐标-大写金额行"}},
        LinesCase{"MarkerWithoutAnyFigure", lines_of({"价税合计", "（小写）"}), std::nullopt},
        LinesCase{"NoLines", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AmountFromPage, ReadsTheTotalLinesOfAPage) {
  PageTextInfo page = testing::empty_page();
  add_text(page, "价税合计（大写）", 30, 200);
  add_text(page, "壹佰贰拾叁元整", 140, 199);
  add_text(page, "（小写）", 400, 200);
  add_text(page, "¥123.00", 440, 201, 6);
  add_text(page, "开票人：张三", 30, 150);
  EXPECT_EQ(extract_amount_from_page(page, "¥1.00"), (AmountMatch{123.0, "坐标-大写金额行"}));
}

TEST(AmountFromPage, WithoutCharactersTheWholeTextDecides) {
  const std::string text = "价税合计（大写）壹佰元整（小写）¥100.00";
  EXPECT_EQ(extract_amount_from_page(testing::empty_page(), text), extract_amount(text));
  EXPECT_EQ(extract_amount_from_pdf("/nonexistent/invoice.pdf", text), extract_amount(text));
}

}  // namespace
}  // namespace tallyvane
