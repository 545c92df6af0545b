#include "buyer_extractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "extractor_printing.h"
#include "text_page.h"

namespace tallyvane {
namespace {

using testing::add_text;

struct TextCase {
  const char* name;
  std::string text;
  std::optional<std::string> expected;
};

std::ostream& operator<<(std::ostream& out, const TextCase& c) { return out << c.name; }

// ---- plain-text method: names ----

class PlainName : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlainName, FindsTheName) {
  EXPECT_EQ(extract_buyer_info(GetParam().text).name, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PlainName,
    ::testing::Values(
        TextCase{"LineWithTaxIdCutAtItsLabel",
                 "购买方名称：深圳市某某科技有限公司 纳税人识别号：91440300MA5EXAMPLE",
                 "深圳市某某科技有限公司"},
        TextCase{"LabelOnTheNextLine", "购买方\n信息\n名 称：北京星河科技有限公司\n",
                 "北京星河科技有限公司"},
        TextCase{"ShortBuyerLabel", "买方名称: 甲乙丙丁\n", "甲乙丙丁"},
        TextCase{"BuyerCharBeforeLabel", "购 名称：甲乙丙丁\n", "甲乙丙丁"},
        TextCase{"BareNameLabelNeedsFourCharacters", "名称：甲乙丙丁\n", "甲乙丙丁"},
        TextCase{"CustomerLabel", "客户名称：甲乙\n", "甲乙"},
        TextCase{"SingleCharacterPassesToNextPattern", "买方名称：甲 \n客户名称：乙丙\n", "乙丙"},
        TextCase{"BareLabelAfterStrippingIsRefused", "名称：名称：名称", std::nullopt},
        TextCase{"CutAtSpacedSellerMarker", "购买方名称：甲乙丙丁 销 售 方 名称：某", "甲乙丙丁"},
        TextCase{"CutAtSellerMarker", "购买方名称：甲乙丙丁销售方名称：某", "甲乙丙丁"},
        TextCase{"CutAtTheEarliestMarker", "购买方名称：甲乙丙丁电话123地址456", "甲乙丙丁"},
        TextCase{"CutAtPasswordArea", "购买方名称：甲乙丙丁密码区0123", "甲乙丙丁"},
        TextCase{"CompanyEnding", "甲乙丙丁有限公司", "甲乙丙丁有限公司"},
        TextCase{"CompanyEndingTooShort", "有限公司", std::nullopt},
        TextCase{"CompanyEndingIsLazy", "甲乙丙丁有限公司戊己有限公司", "甲乙丙丁有限公司"},
        TextCase{"Nothing", "增值税电子普通发票\n", std::nullopt},
        TextCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- plain-text method: tax identifiers ----

class PlainTaxId : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlainTaxId, FindsTheIdentifier) {
  EXPECT_EQ(extract_buyer_info(GetParam().text).tax_id, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PlainTaxId,
    ::testing::Values(
        TextCase{"AfterBuyerBlock", "购买方名称：某\n纳税人识别号：91440300MA5EXAMPLE\n",
                 "91440300MA5EXAMPLE"},
        TextCase{"CreditCodeLabel", "统一社会信用代码/纳税人识别号：91110108MA01ABCD2X",
                 "91110108MA01ABCD2X"},
        TextCase{"WithSpaces", "纳税人识别号：9144 0300 MA5E XAMPLE\n", "91440300MA5EXAMPLE"},
        TextCase{"LowerCase", "纳税人识别号：91440300ma5example\n", "91440300MA5EXAMPLE"},
        TextCase{"TwoMoreDigitsMakeTwenty", "纳税人识别号：91440300MA5EXAMPLE 12\n",
                 "91440300MA5EXAMPLE12"},
        TextCase{"TaxNumberLabel", "税 号：440300123456789\n", "440300123456789"},
        TextCase{"FifteenMayStartWithAnything", "识别号：A40300123456789\n", "A40300123456789"},
        TextCase{"SeventeenFallsToTheLinePattern",
                 "纳税人识别号：12345678901234567 甲\n91440300MA5EXAMPLE\n", "91440300MA5EXAMPLE"},
        TextCase{"NineteenRefused", "纳税人识别号：91440300MA5EXAMPLE1 甲\n", std::nullopt},
        TextCase{"TwentyStartingWithTwoRefused", "税号：21440300MA5EXAMPLE12\n", std::nullopt},
        TextCase{"EighteenStartingWithTwoRefused", "税号：21440300MA5EXAMPLE 甲\n", std::nullopt},
        TextCase{"FifteenZerosRefused", "税号：000000000000000\n", std::nullopt},
        TextCase{"FullWidthDigitsNeverMatch", "税号：９１４４０３００ＭＡ５ＥＸＡＭＰＬＥ\n",
                 std::nullopt},
        TextCase{"BareLine", "甲\nY1440300MA5EXAMPLE \n", "Y1440300MA5EXAMPLE"},
        TextCase{"BareLineMustStartTheLine", "甲\n Y1440300MA5EXAMPLE\n", std::nullopt},
        TextCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- helpers shared with the coordinate method ----

TEST(CleanCompanyName, StripsLabelsThenCuts) {
  const std::pair<const char*, const char*> cases[] = {
      {"名称：深圳市某某有限公司 地址：深圳市南山区", "深圳市某某有限公司"},
      {"名称：称：某某公司", "某某公司"},
      {"名 称: 某某公司", "某某公司"},
      {"  称:某某公司 ", "某某公司"},
      {"甲乙名称丙丁", "甲乙"},
      {"某某公司纳税人识别号", "某某公司"},
      {"名称：", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(clean_company_name(input), expected) << input;
}

TEST(IsValidTaxId18, AcceptsOnlyEighteenAsciiCharacters) {
  const std::pair<const char*, bool> cases[] = {
      {"91440300MA5EXAMPLE", true},  {"91440300ma5example", true},   {"y1440300MA5EXAMPLE", true},
      {"11440300MA5EXAMPLE", true},  {"51440300MA5EXAMPLE", true},   {"000000000000000000", false},
      {"9144030MA5EXAMPLE", false},  {"91440300MA5EXAMPLE1", false}, {"９1440300MA5EXAMPL", false},
      {"9144-300MA5EXAMPLE", false}, {"21440300MA5EXAMPLE", false},  {"", false},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(is_valid_tax_id_18(input), expected) << input;
}

TEST(IsValidCompanyStart, RegionOrAdministrativeCharacter) {
  const std::pair<const char*, bool> cases[] = {
      {"北京某某", true},  {"杭州", true}, {"深圳市", true},   {"苏州市某某", true},
      {"某某区", true},    {"某州", true}, {"某某省会", true}, {"黑龙江某", true},
      {"苏州某某", false}, {"", false},    {"ABC", false},     {"某某某县", false},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(is_valid_company_start(input), expected) << input;
}

// ---- coordinate method ----

// A page 600 points wide whose text spans y 0 to 800: the buyer area is
// x < 300 and 160 < y < 760.
PageTextInfo framed_page() {
  PageTextInfo page{{}, 600, 842};
  add_text(page, "顶", 400, 800);
  add_text(page, "底", 400, 0);
  return page;
}

PageTextInfo page_with_area_text(std::string_view text) {
  PageTextInfo page = framed_page();
  add_text(page, text, 10, 500, 5);
  return page;
}

TEST(BuyerArea, BoundsAreStrict) {
  PageTextInfo page = framed_page();
  add_text(page, "甲", 299.99f, 500);
  add_text(page, "乙", 300, 500);  // on the right bound
  add_text(page, "丙", 10, 160);   // on the lower bound
  add_text(page, "丁", 10, 760);   // on the upper bound
  add_text(page, "戊", 10, 160.01f);
  add_text(page, "己", 10, 759.9f);
  EXPECT_EQ(buyer_area_text(page), "己甲戊");
}

TEST(BuyerArea, ReadingOrderIsExactYThenX) {
  PageTextInfo page = framed_page();
  add_text(page, "丙", 50, 600);
  add_text(page, "乙", 20, 700);
  add_text(page, "甲", 10, 700);
  add_text(page, "丁", 200, 700);
  add_text(page, "戊", 5, 699.9f);  // a slightly lower top comes after, even though it is left
  add_text(page, "己", 50, 600);    // equal in both keys: page order
  EXPECT_EQ(buyer_area_text(page), "甲乙丁戊丙己");
}

TEST(BuyerArea, NanCoordinatesStayOutsideAndDoNotMoveTheBounds) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  PageTextInfo page = framed_page();
  page.texts.insert(page.texts.begin(), TextWithCoords{"甲", 10, nan, 10, 10});
  add_text(page, "乙", nan, 500);
  add_text(page, "丙", 10, 500);
  page.texts.push_back(TextWithCoords{"丁", 10, nan, 10, 10});
  EXPECT_EQ(buyer_area_text(page), "丙");
}

TEST(BuyerArea, EmptyPageHasNoArea) {
  EXPECT_EQ(buyer_area_text(testing::empty_page()), "");
  EXPECT_EQ(extract_buyer_from_coords(testing::empty_page()), BuyerInfo{});
}

class CoordName : public ::testing::TestWithParam<TextCase> {};

TEST_P(CoordName, FindsTheName) {
  EXPECT_EQ(extract_buyer_from_coords(page_with_area_text(GetParam().text)).name,
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CoordName,
    ::testing::Values(
        TextCase{"AfterLabel", "名称：深圳市某某科技有限公司", "深圳市某某科技有限公司"},
        TextCase{"FourthEnding", "名称：北京某某有限责任公司", "北京某某有限责任公司"},
        TextCase{"AfterLaterOfTwoLabels", "名称：上海甲乙丙丁戊名称：深圳市某某科技有限公司",
                 "深圳市某某科技有限公司"},
        TextCase{"LabelThenRegionInside", "名称：买方单位深圳市某某科技有限公司",
                 "深圳市某某科技有限公司"},
        TextCase{"AfterBuyerCharacter", "购苏州市工业园区甲乙有限公司",
                 "苏州市工业园区甲乙有限公司"},
        TextCase{"FromRegionName", "买方单位深圳市某某科技有限公司", "深圳市某某科技有限公司"},
        TextCase{"AfterLastColonSixCharacters", "甲:乙丙有限公司", "乙丙有限公司"},
        TextCase{"AfterLastColonFiveCharactersRefused", "甲:乙有限公司", std::nullopt},
        TextCase{"NoStart", "某某有限公司", std::nullopt},
        TextCase{"EndingAtTheStartTriesTheNextEnding", "有限公司名称：深圳市某某股份公司",
                 "深圳市某某股份公司"},
        TextCase{"FirstOccurrenceOfAnEndingOnly", "有限公司甲乙丙丁戊有限公司", std::nullopt},
        TextCase{"CleanedAtTheNextLabel", "名称：深圳市某某科技有限公司地址：深圳",
                 "深圳市某某科技有限公司"}),
    [](const auto& info) { return std::string(info.param.name); });

class CoordTaxId : public ::testing::TestWithParam<TextCase> {};

TEST_P(CoordTaxId, FindsTheIdentifier) {
  EXPECT_EQ(extract_buyer_from_coords(page_with_area_text(GetParam().text)).tax_id,
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, CoordTaxId,
    ::testing::Values(
        TextCase{"Eighteen", "纳税人识别号:91440300MA5EXAMPLE地址", "91440300MA5EXAMPLE"},
        TextCase{"LowerCase", "号:91440300ma5example", "91440300MA5EXAMPLE"},
        TextCase{"FirstValidWindow", "2291440300MA5EXAMPLEX", "91440300MA5EXAMPLE"},
        TextCase{"FifteenDigits", "税号:440300123456789甲", "440300123456789"},
        TextCase{"EighteenStartingWithTwoGivesFirstFifteen", "号:214403001234567890",
                 "214403001234567"},
        TextCase{"FourteenDigitsGiveNothing", "号:44030012345678", std::nullopt},
        // A whole run of twenty is one identifier, not its first eighteen.
        TextCase{"TwentyAsAWholeRun", "号:91440300MA5EXAMPLE12地址", "91440300MA5EXAMPLE12"},
        TextCase{"TwentyOneFallsBackToEighteen", "号:91440300MA5EXAMPLE123", "91440300MA5EXAMPLE"},
        TextCase{"TwentyStartingWithTwoSlidesOn", "号:21440300MA5EXAMPLE12", "1440300MA5EXAMPLE1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoordMethod, ReadsAWholeBuyerBlock) {
  PageTextInfo page = framed_page();
  add_text(page, "购买方信息", 10, 700);
  add_text(page, "名称：北京星河科技有限公司", 30, 650);
  add_text(page, "统一社会信用代码/纳税人识别号：", 30, 630, 8);
  add_text(page, "91110108MA01ABCD2X", 160, 630, 5);
  add_text(page, "销售方信息", 310, 700);
  add_text(page, "名称：上海味道餐饮管理有限公司", 330, 650);
  add_text(page, "91310115MA1K4XYZ8P", 330, 630, 5);
  EXPECT_EQ(extract_buyer_from_coords(page),
            (BuyerInfo{"北京星河科技有限公司", "91110108MA01ABCD2X"}));
}

// ---- railway e-tickets ----

class Railway : public ::testing::TestWithParam<std::pair<TextCase, std::optional<BuyerInfo>>> {};

TEST_P(Railway, ReadsTheTicket) {
  EXPECT_EQ(extract_railway_buyer(GetParam().first.text), GetParam().second)
      << GetParam().first.name;
}

INSTANTIATE_TEST_SUITE_P(
    Branch, Railway,
    ::testing::Values(
        std::pair{TextCase{"NotARailwayTicket", "购买方名称:北京甲乙有限公司\n", {}},
                  std::optional<BuyerInfo>{}},
        std::pair{TextCase{"CreditCodeWithoutName",
                           "电子客票号:E123\n统一社会信用代码:91110108MA01ABCD2X\n",
                           {}},
                  std::optional<BuyerInfo>{BuyerInfo{std::nullopt, "91110108MA01ABCD2X"}}},
        std::pair{TextCase{"PersonNameAndNoCode", "铁路电子客票\n购买方名称:张三\n", {}},
                  std::optional<BuyerInfo>{}},
        std::pair{
            TextCase{"NameSpansLinesTrimmedAtBothEnds",
                     "铁路电子客票\n购买方名称: 北京甲乙\n科技有限公司 "
                     "\n统一社会信用代码：91110108ma01abcd2x\n",
                     {}},
            std::optional<BuyerInfo>{BuyerInfo{"北京甲乙\n科技有限公司", "91110108MA01ABCD2X"}}},
        std::pair{
            TextCase{
                "EndingOrderBeatsPosition", "铁路电子客票 购买方名称:甲股份公司乙有限公司\n", {}},
            std::optional<BuyerInfo>{BuyerInfo{"甲股份公司乙有限公司", std::nullopt}}},
        std::pair{TextCase{"FullWidthNameLabel", "铁路电子客票 购买方名称：北京甲乙有限公司\n", {}},
                  std::optional<BuyerInfo>{BuyerInfo{"北京甲乙有限公司", std::nullopt}}},
        std::pair{
            TextCase{"CodeWithinReach", "铁路电子客票 统一社会信用代码: 91110108MA01ABCD2X\n", {}},
            std::optional<BuyerInfo>{BuyerInfo{std::nullopt, "91110108MA01ABCD2X"}}},
        std::pair{
            TextCase{
                "CodeBeyondReach", "铁路电子客票 统一社会信用代码:    91110108MA01ABCD2X\n", {}},
            std::optional<BuyerInfo>{}},
        std::pair{
            TextCase{
                "TwentyCharacterCode", "铁路电子客票 统一社会信用代码:91110108MA01ABCD2X34\n", {}},
            std::optional<BuyerInfo>{BuyerInfo{std::nullopt, "91110108MA01ABCD2X34"}}},
        std::pair{TextCase{"LongerRunKeepsEighteen",
                           "铁路电子客票 统一社会信用代码:91110108MA01ABCD2X345\n",
                           {}},
                  std::optional<BuyerInfo>{BuyerInfo{std::nullopt, "91110108MA01ABCD2X"}}}),
    [](const auto& info) { return std::string(info.param.first.name); });

// ---- combining the methods ----

TEST(CompleteBuyerInfo, CoordinateValuesWinAndGapsAreFilled) {
  const std::string text = "购买方名称：深圳市甲乙有限公司 纳税人识别号：91440300MA5EXAMPLE\n";
  const BuyerInfo both{"北京星河科技有限公司", "91110108MA01ABCD2X"};
  EXPECT_EQ(complete_buyer_info(both, text), both);
  EXPECT_EQ(complete_buyer_info(BuyerInfo{"北京星河科技有限公司", std::nullopt}, text),
            (BuyerInfo{"北京星河科技有限公司", "91440300MA5EXAMPLE"}));
  EXPECT_EQ(complete_buyer_info(BuyerInfo{std::nullopt, "91110108MA01ABCD2X"}, text),
            (BuyerInfo{"深圳市甲乙有限公司", "91110108MA01ABCD2X"}));
  EXPECT_EQ(complete_buyer_info(BuyerInfo{}, text), extract_buyer_info(text));
}

TEST(CompleteBuyerInfo, ACutShortIdentifierGivesWayToTheWholeOne) {
  const std::string text = "纳税人识别号：91440300MA5EXAMPLE12\n";
  EXPECT_EQ(complete_buyer_info(BuyerInfo{std::nullopt, "91440300MA5EXAMPLE"}, text).tax_id,
            "91440300MA5EXAMPLE12");
  // Merely different values: the coordinate one stays.
  EXPECT_EQ(complete_buyer_info(BuyerInfo{std::nullopt, "91110108MA01ABCD2X"}, text).tax_id,
            "91110108MA01ABCD2X");
}

TEST(UnifiedEntry, UnreadablePdfFallsBackToThePlainText) {
  const std::string text = "购买方名称：深圳市甲乙有限公司 纳税人识别号：91440300MA5EXAMPLE\n";
  EXPECT_EQ(extract_buyer_info_from_pdf("/nonexistent/invoice.pdf", text),
            extract_buyer_info(text));
  // A railway ticket answers from its text without opening the file.
  EXPECT_EQ(extract_buyer_info_from_pdf("/nonexistent/ticket.pdf",
                                        "电子客票号:1\n购买方名称:北京甲乙有限公司\n"),
            (BuyerInfo{"北京甲乙有限公司", std::nullopt}));
}

}  // namespace
}  // namespace tallyvane
