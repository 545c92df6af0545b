#include "amount_extractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "capital_amount.h"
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
      {"¥1,000,000.00", std::nullopt}, {"¥-12.50", std::nullopt},
      {"¥12.50－¥30.00", 12.5},         {"¥12.50−30.00", 12.5},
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
        // A figure that equals the capital amount, wherever it stands.
        RuleCase{"FigureOfTheCapitalAmount", "价税合计（大写）壹佰元整（小写）¥100.00",
                 AmountMatch{100.0, "与大写金额相符"}},
        RuleCase{"FigureOfTheCapitalAmountFarAfterIt",
                 "价税合计（大写） （小写）\n单 价 金 额\n¥94.34 ¥5.66\n壹佰元整\n李四\n¥100.00",
                 AmountMatch{100.0, "与大写金额相符"}},
        RuleCase{"FigureOfTheCapitalAmountSpacedOut",
                 "价税合计（大写）壹仟贰佰叁拾肆圆伍角陆分（小写）￥\n第2页\n1 2 3 4 . 5 6",
                 AmountMatch{1234.56, "与大写金额相符"}},
        RuleCase{"CapitalAmountContradictedByTheFigureAfterIt",
                 "壹佰圆整 ¥94.34 ¥5.66\n（小写）¥100.00", AmountMatch{100.0, "与大写金额相符"}},
        // A red-letter invoice: its capital amount is negative and vouches
        // for the negative figure only.
        RuleCase{"NegativeCapitalAmountVouchesForItsNegativeFigure",
                 "价税合计（大写）（负数）壹佰圆整（小写）¥-100.00\n单价 100.00",
                 AmountMatch{-100.0, "与大写金额相符"}},
        RuleCase{"NegativeCapitalAmountAfterACrossedCircle",
                 "价税合计（大写）⊗负壹仟贰佰叁拾肆圆伍角陆分\n（小写）\n-¥1,234.56",
                 AmountMatch{-1234.56, "与大写金额相符"}},
        RuleCase{"TotalCapitalWordsMissing", "价税合计(大写) (小写)¥100.00",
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
        RuleCase{"InvalidFigurePassesToTheNextRule", "合计金额 0.00 ¥12.00",
                 AmountMatch{12.0, "货币符号后金额"}},
        // A text that prints a total marker: a yuan figure nothing vouches
        // for is no total.
        RuleCase{"InvalidTotalFigureAndAnUnvouchedYuanFigure", "价税合计：0.00 ¥12.00",
                 std::nullopt},
        RuleCase{"FullWidthDigitsRejected", "¥１２.００", std::nullopt},
        RuleCase{"MillionsAfterTheSmallLabel", "价税合计（大写）（小写）¥2345678.90",
                 AmountMatch{2345678.90, "价税合计(大写)后小写"}},
        RuleCase{"MillionsOfTheCapitalAmount",
                 "价税合计（大写）贰佰叁拾肆万伍仟陆佰柒拾捌圆玖角（小写）¥2345678.90",
                 AmountMatch{2345678.90, "与大写金额相符"}},
        // Figures with a minus sign, before or after the yuan sign.
        RuleCase{"NegativeFigureRefused", "（小写）¥-88.00 金额 -¥12.00", std::nullopt},
        RuleCase{"NegativeFigureOfTheLabelledTotal", "价税合计（大写）（小写）-¥88.00",
                 AmountMatch{-88.0, "价税合计(大写)后小写"}},
        RuleCase{"MillionsVouchedByTheCapitalAmount", "叁佰万圆整 ¥3,000,000.00",
                 AmountMatch{3000000.0, "大写金额后小写"}},
        // The figure after (小写) disagrees with the capital amount: no
        // total, whichever is wrong.
        RuleCase{"MillionsTheCapitalAmountContradicts", "叁万圆整 ¥3,000,000.00 (小写):¥5.00",
                 std::nullopt},
        RuleCase{"MillionsFoundLooselyRejected", "金额 ¥2345678.90", std::nullopt},
        RuleCase{"LookAlikeLabel", "（\u2F29写）¥88.00", AmountMatch{88.0, "小写金额"}},
        // The figure after （小写） missing from the text layer: no rule
        // carries the label past its line to the digits of another field;
        // the capital amount is the total.
        RuleCase{"FigureMissingBeforeATrackingNumber",
                 "价税合计（大写）\n合 计\n（小写）\n开票人：\n壹拾柒圆整 \n钱岚\n"
                 "单号:SF1384706152938\n",
                 AmountMatch{17.0, "大写金额"}},
        RuleCase{"FigureMissingBeforeTheInvoiceCode",
                 "价税合计(大写) (小写)\n名 称:\n发票代码:\n037002000211\n52913407\n"
                 "贰拾柒圆整\n",
                 AmountMatch{27.0, "大写金额"}},
        RuleCase{"FigureMissingBeforeAnUnrelatedAmount",
                 "价税合计（大写）壹佰圆整（小写）\n备注：运费 ¥12.00\n", AmountMatch{100.0, "大写金额"}},
        RuleCase{"FigureAndWordsMissingBeforeTheInvoiceCode",
                 "价税合计(大写) (小写)\n名 称:\n发票代码:\n037002000211\n52913407\n", std::nullopt},
        RuleCase{"FigureDisagreesWithTheWords", "价税合计（大写）壹佰圆整（小写）¥88.00",
                 std::nullopt},
        RuleCase{"WordsAloneWithJiaoAndFen", "价税合计（大写）壹仟贰佰叁拾肆圆伍角陆分（小写）",
                 AmountMatch{1234.56, "大写金额"}},
        RuleCase{"NegativeWordsAlone", "价税合计（大写）（负数）叁拾圆零伍分（小写）",
                 AmountMatch{-30.05, "大写金额"}},
        // Words without 负 whose figure is printed negative: the sign is in
        // doubt.
        RuleCase{"WordsWhoseFigureIsNegative", "价税合计（大写）壹佰圆整（小写）¥-100.00",
                 std::nullopt},
        // Words that lost a character no longer read: the figure stands.
        RuleCase{"WordsThatLostACharacter", "价税合计（大写）壹佰贰叁元整（小写）¥123.00",
                 AmountMatch{123.0, "价税合计(大写)后小写"}},
        // A capital amount not written out as a total (in a goods name) is
        // no total and contradicts no figure.
        RuleCase{"BareCapitalAmountOfAGoodsName",
                 "*通信服务*充值拾元 ¥9.80\n价税合计(大写) (小写)¥9.80",
                 AmountMatch{9.8, "价税合计(大写)后小写"}},
        RuleCase{"Nothing", "发票", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The total's words: those of the total's line, else the nearest to a total
// marker; read strictly, and agreeing only with a figure that looks like
// money. Words that are not the total's, or that a figure printed as the
// total's contradicts, make no wrong total.
INSTANTIATE_TEST_SUITE_P(
    TotalsWords, WholeText,
    ::testing::Values(
        // A goods line above the total holds words and a figure of its own.
        RuleCase{"GoodsWordsAboveTheTotalLine",
                 "*预付卡销售*充值卡面值伍拾圆整 1 50.00 50.00\n"
                 "价税合计（大写）⊗壹佰伍拾陆圆整（小写）¥156.00",
                 AmountMatch{156.0, "与大写金额相符"}},
        // The total's words missing, a remark's words below the marker.
        RuleCase{"RemarkWordsWhereTheTotalsAreMissing",
                 "价税合计（大写） （小写） ¥106.00\n备注 已收押金贰佰圆整",
                 AmountMatch{106.0, "价税合计(大写)后小写"}},
        // A figure equal to a remark's words vouches for them only when it
        // looks like money: a count of 200 does not.
        RuleCase{"CountDoesNotVouchForRemarkWords", "（小写）¥106.00\n备注：押金贰佰圆整 200件",
                 AmountMatch{106.0, "小写金额"}},
        // The date's 05 is no money: words that the figure does not confirm
        // stand alone.
        RuleCase{"DateIsNoFigureOfTheWords",
                 "开票日期：2024年05月20日\n价税合计（大写）⊗壹仟〇伍圆整（小写）",
                 AmountMatch{1005.0, "大写金额"}},
        // A run after a digit is a fragment of something else, no words
        // to contradict the figure.
        RuleCase{"WordsAfterADigitAreAFragment", "型号A1伍圆整\n价税合计（大写） （小写） ¥15.00",
                 AmountMatch{15.0, "价税合计(大写)后小写"}},
        // A unit glyph of the words lost: the figure stands.
        RuleCase{"WordsMissingAUnitGlyph", "价税合计（大写）⊗壹仟贰圆整（小写）¥1200.00",
                 AmountMatch{1200.0, "价税合计(大写)后小写"}},
        RuleCase{"WordsEndingInZhengAlternative",
                 "合计 ¥948.11 ¥56.89\n价税合计（大写）⊗壹仟零伍元正（小写）",
                 AmountMatch{1005.0, "大写金额"}},
        RuleCase{"WordsWrappedOntoTheNextLine",
                 "价税合计（大写） ⊗贰万叁仟\n肆佰圆整\n（小写） ¥23400.00",
                 AmountMatch{23400.0, "与大写金额相符"}},
        // Words that go on after the head (a remark beside it) are not
        // evidently wrapped: the line below holds other words.
        RuleCase{"WordsNotEvidentlyWrapped",
                 "价税合计（大写） ⊗贰万叁仟 备注\n肆佰圆整\n（小写） ¥23400.00", std::nullopt},
        // A red-letter total whose figure lost its minus sign: the words'
        // 负 decides.
        RuleCase{"RedLetterFigureThatLostItsMinus",
                 "价税合计（大写）⊗负壹佰零陆圆整（小写）¥106.00",
                 AmountMatch{-106.0, "与大写金额相符"}},
        // Words wrapped right after 角 or 元 go on on the next line.
        RuleCase{"WordsWrappedAfterJiao",
                 "价税合计（大写） ⊗贰万叁仟肆佰圆伍角\n陆分\n（小写） ¥23400.56",
                 AmountMatch{23400.56, "与大写金额相符"}},
        RuleCase{"WordsWrappedAfterJiaoWithoutTheFigure",
                 "价税合计（大写） ⊗贰万叁仟肆佰圆伍角\n陆分\n（小写）",
                 AmountMatch{23400.56, "大写金额"}},
        RuleCase{"WordsWrappedAfterYuan", "价税合计（大写） ⊗贰万叁仟肆佰圆\n伍角陆分\n（小写）",
                 AmountMatch{23400.56, "大写金额"}},
        RuleCase{"WordsEndedAtJiaoAboveAnotherLine",
                 "价税合计（大写） ⊗贰万叁仟肆佰圆伍角\n（小写） ¥23400.50",
                 AmountMatch{23400.50, "与大写金额相符"}},
        // Under one yuan, and in traditional forms.
        RuleCase{"UnderOneYuan", "价税合计（大写）⊗伍角（小写）¥0.50",
                 AmountMatch{0.5, "与大写金额相符"}},
        RuleCase{"UnderOneYuanWithoutTheFigure", "合计 ¥0.47 ¥0.03\n价税合计（大写）⊗零圆伍角叁分（小写）",
                 AmountMatch{0.53, "大写金额"}},
        RuleCase{"NegativeUnderOneYuan", "价税合计（大写）负伍角（小写）-¥0.50",
                 AmountMatch{-0.5, "与大写金额相符"}},
        RuleCase{"TraditionalForms", "价税合计（大写）⊗貳萬參仟肆佰陸拾圓整（小写）¥23460.00",
                 AmountMatch{23460.0, "与大写金额相符"}},
        RuleCase{"TraditionalFormsWithoutTheFigure",
                 "合计 ¥22075.47 ¥1324.53\n价税合计（大写）⊗貳萬參仟肆佰圓整（小写）",
                 AmountMatch{23400.0, "大写金额"}},
        // Compatibility ideographs of 參 and 陸, as some fonts map them.
        RuleCase{"CompatibilityForms", "价税合计（大写）\uF96B拾\uF9D3圆整（小写）",
                 AmountMatch{36.0, "大写金额"}},
        // The sign of a red-letter total before the currency's name.
        RuleCase{"NegativeBeforeTheCurrencysName",
                 "价税合计（大写）（负数）人民币壹佰零陆圆整（小写）¥-106.00",
                 AmountMatch{-106.0, "与大写金额相符"}},
        RuleCase{"NegativeBeforeTheCurrencysNameFigureLostItsMinus",
                 "价税合计（大写）（负数）人民币壹佰零陆圆整（小写）¥106.00",
                 AmountMatch{-106.0, "与大写金额相符"}},
        RuleCase{"NegativeBeforeTheMarkAheadOfTheWords", "价税合计（大写）负 ⓧ 壹佰零陆圆整（小写）",
                 AmountMatch{-106.0, "大写金额"}},
        // A 负 further off belongs to something else.
        RuleCase{"NegativeOfAnotherWord", "价税合计（大写）负责人张三 人民币壹佰零陆圆整（小写）",
                 AmountMatch{106.0, "大写金额"}},
        // The tail of words that lost a glyph is no amount under one yuan.
        RuleCase{"TailOfWordsThatLostAGlyph",
                 "合计 ¥1132.55 ¥67.95\n价税合计（大写）⊗壹仟贰圆伍角（小写）", std::nullopt},
        // Nearest first: the marker's line, below, above.
        RuleCase{"WordsOnTheMarkerLineFirst", "叁佰圆整\n（小写）壹佰圆整\n¥100.00 ¥300.00",
                 AmountMatch{100.0, "与大写金额相符"}},
        RuleCase{"WordsBelowTheMarkerBeforeWordsAbove",
                 "壹佰圆整\n价税合计\n叁佰圆整\n¥100.00 ¥300.00",
                 AmountMatch{300.0, "与大写金额相符"}},
        RuleCase{"WordsTwoBelowBeforeWordsTwoAbove",
                 "壹佰圆整\nx\n价税合计\ny\n叁佰圆整\n¥100.00 ¥300.00",
                 AmountMatch{300.0, "与大写金额相符"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The last rule, where no label can be read (a page whose label font maps
// to other characters): of the figures after a yuan sign, the one that is
// the sum of two others, else the first.
INSTANTIATE_TEST_SUITE_P(
    SumOfYuanFigures, WholeText,
    ::testing::Values(
        RuleCase{"TotalAfterAmountAndTax", "乙丙¥182.08¥10.92\n丁戊 ¥193.00",
                 AmountMatch{193.0, "货币符号后金额"}},
        RuleCase{"TotalBeforeAmountAndTax", "¥193.00\n¥182.08 ¥10.92",
                 AmountMatch{193.0, "货币符号后金额"}},
        RuleCase{"NoSumTakesTheFirst", "¥182.08 ¥10.92 ¥50.00",
                 AmountMatch{182.08, "货币符号后金额"}},
        RuleCase{"OneFigure", "票价:￥356.50", AmountMatch{356.5, "货币符号后金额"}},
        // A sum of a million or more is no loose total: the first stands.
        RuleCase{"SumOfAMillionNotTaken", "¥600,000.00 ¥500,000.00 ¥1,100,000.00",
                 AmountMatch{600000.0, "货币符号后金额"}},
        // A text that prints a total marker but neither a figure at it nor
        // words that read (the total's glyphs have no Unicode map): the
        // sum vouches for a figure, the first (the amount before tax) is no
        // total.
        RuleCase{"MarkerWithTheSum", "合计 ¥94.34 ¥5.66\n价税合计（大写） （小写）\n¥100.00",
                 AmountMatch{100.0, "货币符号后金额"}},
        RuleCase{"MarkerWithoutTheSum", "合计 ¥94.34 ¥5.66\n价税合计（大写） （小写）\n",
                 std::nullopt},
        RuleCase{"MarkerAndRefusedWords",
                 "合计 ¥1132.08 ¥67.92\n价税合计（大写）⊗壹仟贰圆整 （小写）\n", std::nullopt},
        RuleCase{"SmallLabelAloneWithoutTheSum", "(小写)\n¥0.47 ¥0.03", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A text cut at a read limit may hold goods lines only, its total in what
// was not read: no figure after a yuan sign is the total there, whatever
// it sums, and the words alone are none either; a labelled total or a
// figure that agrees with the words still is.
TEST(WholeText, ACutTextTakesOnlyWhatVouchesForItself) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<AmountMatch> whole;
    std::optional<AmountMatch> cut;
  };
  const Case cases[] = {
      {"GoodsFiguresThatSum", "*餐饮服务*餐费 ¥1.00\n*餐饮服务*餐费 ¥1.71\n*餐饮服务*餐费 ¥2.71\n",
       AmountMatch{2.71, "货币符号后金额"}, std::nullopt},
      {"OneYuanFigure", "票价:￥356.50", AmountMatch{356.5, "货币符号后金额"}, std::nullopt},
      {"WordsAlone", "价税合计（大写）⊗壹佰零陆圆整（小写）\n¥1.00",
       AmountMatch{106.0, "大写金额"}, std::nullopt},
      {"LabelledTotal", "*餐饮服务*餐费 ¥1.00\n价税合计：¥106.00\n",
       AmountMatch{106.0, "价税合计"}, AmountMatch{106.0, "价税合计"}},
      {"FigureOfTheWords", "价税合计（大写）壹佰零陆圆整（小写）¥106.00",
       AmountMatch{106.0, "与大写金额相符"}, AmountMatch{106.0, "与大写金额相符"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_amount_from_lines({}, c.text, TextExtent::whole), c.whole) << c.name;
    EXPECT_EQ(extract_amount_from_lines({}, c.text, TextExtent::cut), c.cut) << c.name;
  }
}

// The words alone need a text that shows no figure printed for them: one
// far longer than an invoice's (here a page of spaced-out digits, as a
// document built to stall the search writes) may have been cut short.
TEST(WholeText, WordsAloneOnlyInATextOfAnInvoicesSize) {
  const std::string invoice = "价税合计（大写）⊗壹佰零陆圆整（小写）\n备注\n";
  std::string digits;
  for (int i = 0; i < 20'000; ++i) digits += "1 ";
  EXPECT_EQ(extract_amount(invoice + "1 1 1 1\n"), (AmountMatch{106.0, "大写金额"}));
  EXPECT_EQ(extract_amount(invoice + digits), std::nullopt);
}

// A first page that holds these lines from the top, 20 points apart.
PageTextInfo lines_of(std::initializer_list<const char*> texts) {
  PageTextInfo page = testing::empty_page();
  float y = 800;
  for (const char* text : texts) {
    add_text(page, text, 20, y);
    y -= 20;
  }
  return page;
}

struct LinesCase {
  const char* name;
  PageTextInfo page;
  std::optional<AmountMatch> expected;
};

std::ostream& operator<<(std::ostream& out, const LinesCase& c) { return out << c.name; }

class CoordinateLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(CoordinateLines, FindTheTotal) {
  // No whole text: only the page's lines can answer.
  EXPECT_EQ(extract_amount_from_page(GetParam().page, ""), GetParam().expected);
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
                  lines_of({"价税合计", "壹佰元整¥0.00¥100.00"}),
                  AmountMatch{100.0, "坐标-大写金额行"}},
        // Figures that disagree with the capital amount are not the total,
        // whatever vouches for them; the capital amount is.
        LinesCase{"FiguresDisagreeWithTheWords", lines_of({"价税合计", "壹佰元整¥0.00¥88.00"}),
                  AmountMatch{100.0, "大写金额"}},
        LinesCase{"WordsDisagreeWithTheTotalLine",
                  lines_of({"价税合计（大写）壹佰元整（小写）¥1234567.00"}), std::nullopt},
        LinesCase{"FigureMissingBeforeATrackingNumber",
                  lines_of({"合计", "价税合计（大写）壹拾柒圆整（小写）", "单号:SF1384706152938",
                            "开票人：钱岚"}),
                  AmountMatch{17.0, "大写金额"}},
        LinesCase{"NegativeWordsAloneWithJiao", lines_of({"价税合计（大写）⊗负贰拾圆零伍角（小写）"}),
                  AmountMatch{-20.5, "大写金额"}},
        // The total's words are the nearest to the marker: another line's
        // words with a figure of their own do not stand in for them, and a
        // million or more that they do not vouch for is no figure of theirs.
        LinesCase{"WordsNearestTheMarkerAreTheTotals",
                  lines_of({"价税合计", "壹佰元整¥1,000,000.00", "贰元整¥2.00"}),
                  AmountMatch{100.0, "大写金额"}},
        LinesCase{"CapitalWordsVouchForAMillionOrMore",
                  lines_of({"价税合计", "贰佰叁拾肆万伍仟陆佰柒拾捌圆玖角整¥2,345,678.90"}),
                  AmountMatch{2345678.90, "坐标-大写金额行"}},
        LinesCase{"TotalLineVouchesForAMillionOrMore", lines_of({"a", "价税合计¥1,000,000.00", "b"}),
                  AmountMatch{1000000.0, "坐标-价税合计行"}},
        LinesCase{"TotalLineWhenNoCapitalLine", lines_of({"a", "价税合计¥1,234.56", "b"}),
                  AmountMatch{1234.56, "坐标-价税合计行"}},
        LinesCase{"WordsDisagreeWithAnEarlierTotalLine",
                  lines_of({"价税合计¥50.00", "x", "y", "z", "w", "（小写）", "壹佰元整¥100.00"}),
                  std::nullopt},
        // Red-letter totals: negative where the capital amount or the
        // total's label says so, never where it says otherwise.
        LinesCase{"RedLetterCapitalLine",
                  lines_of({"价税合计（大写）", "⊗（负数）壹佰圆整 ¥-100.00", "（小写）"}),
                  AmountMatch{-100.0, "坐标-大写金额行"}},
        LinesCase{"RedLetterTotalLine", lines_of({"a", "价税合计 -¥1,234.56", "b"}),
                  AmountMatch{-1234.56, "坐标-价税合计行"}},
        LinesCase{"NegativeFigureAPositiveCapitalAmountContradicts",
                  lines_of({"（小写）", "壹佰元整 -¥100.00"}), std::nullopt},
        LinesCase{"MarkerWithoutAnyFigure", lines_of({"价税合计", "（小写）"}), std::nullopt},
        // The words nearest to the marker first, below before above.
        LinesCase{"WordsBelowTheMarkerBeforeWordsAbove",
                  lines_of({"叁佰元整¥300.00", "（小写）", "壹佰元整¥100.00"}),
                  AmountMatch{100.0, "坐标-大写金额行"}},
        LinesCase{"GoodsWordsAboveTheTotalLine",
                  lines_of({"*预付卡销售*充值卡面值伍拾圆整50.0050.00",
                            "价税合计（大写）⊗壹佰伍拾陆圆整（小写）¥156.00"}),
                  AmountMatch{156.0, "坐标-大写金额行"}},
        LinesCase{"RemarkWordsWhereTheTotalsAreMissing",
                  lines_of({"价税合计（大写）（小写）¥106.00", "备注已收押金贰佰圆整"}),
                  AmountMatch{106.0, "坐标-价税合计行"}},
        LinesCase{"NoLines", lines_of({}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Only a well-formed amount reads: a text layer that lost a glyph of the
// words leaves words that no longer spell what is printed.
TEST(CapitalAmount, ReadsWellFormedAmountsOnly) {
  const std::pair<const char*, std::optional<long long>> cases[] = {
      {"贰拾柒圆整", 2700},
      {"叁佰陆拾元零伍角贰分", 36052},
      {"叁佰陆拾元伍角贰分", 36052},  // the empty unit of 元 before 角 marked or not
      {"肆拾柒元零陆分", 4706},
      {"拾元整", 1000},
      {"拾万圆整", 10000000},
      {"贰佰叁拾肆万伍仟陆佰柒拾捌圆玖角整", 234567890},
      {"壹亿贰仟叁佰万零伍元整", 12300000500},
      {"陆仟贰佰叁拾柒圆伍角壹分", 623751},
      {"壹佰元零伍分", 10005},
      {"壹佰元零角伍分", 10005},
      {"叁拾圆零角零分", 3000},
      {"壹仟零伍元正", 100500},  // 正 for 整
      // Under one yuan: no yuan section, or 零元/零圆.
      {"伍角", 50},
      {"伍角整", 50},
      {"伍角叁分", 53},
      {"玖分", 9},
      {"零元伍角整", 50},
      {"零圆伍角叁分", 53},
      {"零元零伍分", 5},
      {"零元零角伍分", 5},
      {"〇圆玖分", 9},
      // Traditional forms read as the simplified ones.
      {"貳拾柒圓整", 2700},
      {"參佰陸拾萬圓整", 360000000},
      {"叄仟零伍元正", 300500},
      {"壹億貳仟萬圓整", 12000000000},
      {"陸角貳分", 62},
      // Skipped units marked by one 零; 〇 reads as 零.
      {"壹仟零伍圆整", 100500},
      {"壹仟〇伍圆整", 100500},
      {"壹仟零伍拾圆整", 105000},
      {"壹拾贰万零叁圆整", 12000300},
      {"壹万零伍佰圆整", 1050000},
      {"壹亿零伍万圆整", 10005000000},
      // Only the tail of a section skipped, the next digit heading its own:
      // the 零 may stand or not.
      {"壹拾万伍仟圆整", 10500000},
      {"壹拾万零伍仟圆整", 10500000},
      // Skipped units unmarked: a unit glyph lost (壹仟贰佰, 壹拾贰万叁仟).
      {"壹仟贰圆整", std::nullopt},
      {"壹拾贰万叁圆整", std::nullopt},
      {"壹仟伍拾圆整", std::nullopt},
      {"壹万伍佰圆整", std::nullopt},
      {"壹佰元伍分", std::nullopt},  // the empty 角 unmarked
      // A 零 that marks nothing, or two.
      {"壹仟零伍佰圆整", std::nullopt},
      {"壹佰零元整", std::nullopt},
      {"伍圆零伍角", std::nullopt},
      {"壹仟零零伍圆整", std::nullopt},
      {"零伍圆整", std::nullopt},
      {"〇伍圆整", std::nullopt},
      // Units that do not fall, a character lost, no end, no yuan.
      {"壹佰壹仟圆整", std::nullopt},
      {"壹万壹亿圆整", std::nullopt},
      {"壹佰贰叁元整", std::nullopt},
      {"壹佰拾叁元整", std::nullopt},
      {"壹佰元伍", std::nullopt},
      {"壹佰圆", std::nullopt},
      {"壹佰元整¥1", std::nullopt},  // not a capital amount alone
      {"", std::nullopt},
      // Nothing under one yuan, or an empty 角 that marks nothing.
      {"零元整", std::nullopt},
      {"零分", std::nullopt},
      {"零角伍分", std::nullopt},
      {"零伍分", std::nullopt},
      {"伍角伍角", std::nullopt},
      {"伍分伍角", std::nullopt},
      {"拾角", std::nullopt},
  };
  for (const auto& [capital, fen] : cases) EXPECT_EQ(capital_amount_fen(capital), fen) << capital;
}

// The amounts a text holds, with their signs: the strict rules keep out
// fragments (after a numeral or 〇, the tail of words that lost a glyph);
// 负 signs the words from before the currency's name or a mark ahead of
// them.
TEST(CapitalAmount, AmountsOfATextAndTheirSigns) {
  const std::pair<const char*, std::vector<long long>> cases[] = {
      {"价税合计（大写）伍角整（小写）", {50}},
      {"壹佰圆整伍角", {10000, 50}},
      {"壹仟贰圆伍角", {}},
      {"壹仟贰圆伍角陆分", {}},
      {"型号A1伍角", {}},
      {"〇伍角", {}},
      {"二伍角", {}},
      {"负伍角", {-50}},
      {"（负数）人民币壹佰零陆圆整", {-10600}},
      {"(负数) ⊗ 人民币 壹佰零陆圆整", {-10600}},
      {"负×壹佰圆整", {-10000}},
      {"ⓧ负壹佰圆整", {-10000}},
      {"人民币壹佰圆整", {10000}},
      {"负责人张三 人民币壹佰圆整", {10000}},
      {"貳佰圓整 參角", {20000, 30}},
  };
  for (const auto& [text, expected] : cases) {
    std::vector<CapitalAmount> amounts;
    for (const CapitalRun& run : capital_runs(text)) amounts_of_run(text, run, amounts);
    std::vector<long long> fen;
    for (const CapitalAmount& amount : amounts) fen.push_back(amount.fen);
    EXPECT_EQ(fen, expected) << text;
  }
}

TEST(AmountFromPage, ReadsTheTotalLinesOfAPage) {
  PageTextInfo page = testing::empty_page();
  add_text(page, "价税合计（大写）", 30, 200);
  add_text(page, "壹佰贰拾叁元整", 140, 199);
  add_text(page, "（小写）", 400, 200);
  add_text(page, "¥123.00", 440, 201, 6);
  add_text(page, "开票人：张三", 30, 150);
  EXPECT_EQ(extract_amount_from_page(page, "¥1.00"), (AmountMatch{123.0, "坐标-大写金额行"}));
}

// A document that prints no 价税合计 nor 小写 anywhere (the air itinerary):
// its 合计, beside the label or under it where it heads a column; a
// document that prints them never takes its 合计 (the sum before tax).
TEST(AmountFromPage, TheSumWhereNoTotalIsPrinted) {
  PageTextInfo table = testing::empty_page();
  add_text(table, "票价", 20, 230, 9, 9);
  add_text(table, "民航发展基金", 300, 230, 9, 9);
  add_text(table, "合计", 505, 230, 9, 9);
  add_text(table, "¥1000.00", 20, 214, 4.5f, 9);
  add_text(table, "¥50.00", 300, 214, 4.5f, 9);
  add_text(table, "¥1100.00", 500, 214, 4.5f, 9);
  const std::string text = "票价 民航发展基金 合计\n¥1000.00 ¥50.00 ¥1100.00\n";
  EXPECT_EQ(extract_amount_from_page(table, text), (AmountMatch{1100.0, "坐标-合计"}));
  EXPECT_EQ(extract_amount_from_page(table, text + "价税合计（大写）壹佰圆整\n"),
            (AmountMatch{100.0, "大写金额"}));

  PageTextInfo beside = testing::empty_page();
  add_text(beside, "票价：¥80.00", 20, 230, 9, 9);
  add_text(beside, "合计：¥88.00", 20, 200, 9, 9);
  EXPECT_EQ(extract_amount_from_page(beside, "票价：¥80.00\n合计：¥88.00\n"),
            (AmountMatch{88.0, "坐标-合计"}));
}

// The figure of （小写） printed on the line right under it, within its
// column; one under another column is not its. Where it disagrees with the
// capital amount there is no total.
TEST(AmountFromPage, TheFigureUnderTheSmallLabel) {
  const auto page_with = [](float figure_x, std::string_view words) {
    PageTextInfo page = testing::empty_page();
    add_text(page, "价税合计（大写）", 30, 200);
    add_text(page, words, 140, 200);
    add_text(page, "（小写）", 400, 200);
    add_text(page, "¥123.00", figure_x, 188, 6);
    return page;
  };
  const std::string labels = "价税合计（大写） （小写）\n";
  EXPECT_EQ(extract_amount_from_page(page_with(402, ""), labels),
            (AmountMatch{123.0, "坐标-小写金额"}));
  EXPECT_EQ(extract_amount_from_page(page_with(30, ""), labels), std::nullopt);
  EXPECT_EQ(extract_amount_from_page(page_with(402, "壹佰贰拾叁元整"), labels),
            (AmountMatch{123.0, "坐标-小写金额"}));
  EXPECT_EQ(extract_amount_from_page(page_with(402, "壹佰元整"), labels), std::nullopt);
}

// Words wrapped by a narrow cell: the head (not ended by 分, 整 or 正)
// above the rest, within its columns, reads as one amount; a run below in
// another column does not continue it.
TEST(AmountFromPage, WordsWrappedWithinTheirColumn) {
  const auto page_with = [](std::string_view head, std::string_view rest, float rest_x,
                            std::string_view figure) {
    PageTextInfo page = testing::empty_page();
    add_text(page, "价税合计（大写）", 30, 200);
    add_text(page, head, 140, 201);
    add_text(page, "（小写）" + std::string(figure), 400, 200);
    add_text(page, rest, rest_x, 188);
    return page;
  };
  EXPECT_EQ(extract_amount_from_page(page_with("⊗贰万叁仟", "肆佰圆整", 140, "¥23400.00"), ""),
            (AmountMatch{23400.0, "坐标-大写金额行"}));
  EXPECT_EQ(extract_amount_from_page(page_with("⊗贰万叁仟", "肆佰圆整", 400, "¥23400.00"), ""),
            std::nullopt);
  EXPECT_EQ(extract_amount_from_page(page_with("⊗贰仟叁佰圆伍角", "陆分", 210, "¥2300.56"), ""),
            (AmountMatch{2300.56, "坐标-大写金额行"}));
  EXPECT_EQ(extract_amount_from_page(page_with("⊗贰仟叁佰圆伍角", "陆分", 210, ""), ""),
            (AmountMatch{2300.56, "大写金额"}));
  EXPECT_EQ(extract_amount_from_page(page_with("⊗贰仟叁佰圆", "伍角陆分", 150, ""), ""),
            (AmountMatch{2300.56, "大写金额"}));
}

TEST(AmountFromPage, WithoutCharactersTheWholeTextDecides) {
  const std::string text = "价税合计（大写）壹佰元整（小写）¥100.00";
  EXPECT_EQ(extract_amount_from_page(testing::empty_page(), text), extract_amount(text));
  EXPECT_EQ(extract_amount_from_pdf("/nonexistent/invoice.pdf", text), extract_amount(text));
}

}  // namespace
}  // namespace tallyvane
