#include "buyer_extractor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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
        TextCase{"NameLabelWithoutBuyerLabel", "名称：甲乙丙丁\n", "甲乙丙丁"},
        TextCase{"CustomerLabel", "客户名称：甲乙\n", "甲乙"},
        TextCase{"SpacedLabels", "购 买 方 名 称 ： 北京星河科技有限公司\n", "北京星河科技有限公司"},
        TextCase{"EnglishName", "购买方名称：Acme Trading (Shanghai) Co., Ltd.\n",
                 "Acme Trading (Shanghai) Co., Ltd."},
        TextCase{"Individual", "购买方名称：个人\n纳税人识别号：\n", "个人"},
        TextCase{"SingleCharacterIsNoName", "购买方名称：甲\n", std::nullopt},
        TextCase{"BareLabelAfterStrippingIsRefused", "名称：名称：名称", std::nullopt},
        TextCase{"CutAtSpacedSellerMarker", "购买方名称：甲乙丙丁 销 售 方 名称：某", "甲乙丙丁"},
        TextCase{"CutAtSellerMarker", "购买方名称：甲乙丙丁销售方名称：某", "甲乙丙丁"},
        TextCase{"CutAtTheEarliestMarker", "购买方名称：甲乙丙丁电话123地址456", "甲乙丙丁"},
        TextCase{"CutAtPasswordArea", "购买方名称：甲乙丙丁密码区0123", "甲乙丙丁"},
        TextCase{"PasswordColumnBesideTheName", "购\n名 称: 澄江大学 密\n纳税人识别号: 买 码\n",
                 "澄江大学"},
        TextCase{"LookAlikeIdeographs", "购买方名称：某某\u2F2F会委员会\n", "某某工会委员会"},
        // Values that are not names.
        TextCase{"InvoiceNumberIsNoName", "购 名称：\n25327000000186309517\n", std::nullopt},
        TextCase{"DateIsNoName", "购 名称：\n2025年11月24日\n", std::nullopt},
        TextCase{"TableHeaderIsNoName", "购买方 名称：\n单 价 金 额 税率 税 额\n", std::nullopt},
        TextCase{"CipherIsNoName", "购买方名称：*5+<39--82>>37>6//*181\n", std::nullopt},
        // Without a label, only inside a buyer's block read in page order.
        TextCase{"CompanyEnding", "购买方\n甲乙丙丁有限公司\n", "甲乙丙丁有限公司"},
        TextCase{"CompanyEndingTooShort", "购买方\n有限公司\n", std::nullopt},
        TextCase{"CompanyEndingIsLazy", "购买方 甲乙丙丁有限公司戊己有限公司", "甲乙丙丁有限公司"},
        TextCase{"GluedNumberDropped", "购买方\n661004159391某某集团有限公司\n", "某某集团有限公司"},
        TextCase{"CompanyEndingOutsideAnyBuyerBlock", "甲乙丙丁有限公司", std::nullopt},
        TextCase{"CompanyEndingAfterTheSellersBlock",
                 "购买方名称：\n销售方名称：湖南某某速运有限公司\n", std::nullopt},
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
        TextCase{"OnTheLineAfterTheLabel", "纳税人识别号：\n91440300MA5EXAMPLE\n",
                 "91440300MA5EXAMPLE"},
        TextCase{"NotTwoLinesAfterTheLabel", "纳税人识别号：\n\n91440300MA5EXAMPLE\n", std::nullopt},
        TextCase{"WithSpaces", "纳税人识别号：9144 0300 MA5E XAMPLE\n", "91440300MA5EXAMPLE"},
        TextCase{"LowerCase", "纳税人识别号：91440300ma5example\n", "91440300MA5EXAMPLE"},
        TextCase{"TwoMoreDigitsMakeTwenty", "纳税人识别号：91440300MA5EXAMPLE 12\n",
                 "91440300MA5EXAMPLE12"},
        TextCase{"TaxNumberLabel", "税 号：440300123456789\n", "440300123456789"},
        TextCase{"SpacedLabel", "购 买 方\n纳 税 人 识 别 号 ： 91440300MA5EXAMPLE\n",
                 "91440300MA5EXAMPLE"},
        TextCase{"SpacedCreditCodeLabel", "统 一 社 会 信 用 代 码：91440300MA5EXAMPLE\n",
                 "91440300MA5EXAMPLE"},
        TextCase{"FifteenMayStartWithAnything", "识别号：A40300123456789\n", "A40300123456789"},
        TextCase{"Seventeen", "纳税人识别号：12345678901234567 甲\n", "12345678901234567"},
        TextCase{"NineteenRefused", "纳税人识别号：91440300MA5EXAMPLE1 甲\n", std::nullopt},
        // Any registration authority's code may begin a credit code.
        TextCase{"TwentyStartingWithTwo", "税号：21440300MA5EXAMPLE12\n", "21440300MA5EXAMPLE12"},
        TextCase{"EighteenStartingWithEight", "税号：81310115580335586D 甲\n",
                 "81310115580335586D"},
        TextCase{"EighteenStartingWithN", "税号：N1440300MA5EXAMPLE\n", "N1440300MA5EXAMPLE"},
        TextCase{"EighteenStartingWithZeroRefused", "税号：01440300MA5EXAMPLE\n", std::nullopt},
        TextCase{"FifteenZerosRefused", "税号：000000000000000\n", std::nullopt},
        TextCase{"FullWidthDigitsNeverMatch", "税号：９１４４０３００ＭＡ５ＥＸＡＭＰＬＥ\n",
                 std::nullopt},
        TextCase{"LookAlikeLabel", "统\u2F00社会信用代码：91440300MA5EXAMPLE\n",
                 "91440300MA5EXAMPLE"},
        // Bank accounts are never the identifier.
        TextCase{"BankAccountAfterTheId",
                 "购买方 名称：甲乙有限公司 纳税人识别号：91440300MA5EXAMPLE\n"
                 "开户行及账号：中国银行 12345678901234567890\n",
                 "91440300MA5EXAMPLE"},
        TextCase{"BankAccountAfterAnEmptyLabel",
                 "购买方 名称：个人 纳税人识别号：\n开户行及账号：12345678901234567890\n",
                 std::nullopt},
        TextCase{"SellersIdOutsideTheBlock",
                 "购买方 名称：个人 纳税人识别号：\n销售方 名称：某某有限公司 "
                 "纳税人识别号：91440300MA5EXAMPLE\n",
                 std::nullopt},
        // A line that is only a credit code: inside a buyer's block read in
        // page order, and only with the right check character.
        TextCase{"BareLine", "购买方\n名称：甲乙\n91110108MA01XLJ25M \n", "91110108MA01XLJ25M"},
        TextCase{"BareLineWithAWrongCheckCharacter", "购买方\n91110108012MAXLJ5M\n", std::nullopt},
        TextCase{"BareLineOutsideAnyBuyerBlock", "甲\n91110108MA01XLJ25M\n", std::nullopt},
        TextCase{"BareLineMustStartTheLine", "购买方\n 91110108MA01XLJ25M\n", std::nullopt},
        TextCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- plain-text method: values drawn apart from their labels ----

struct PairCase {
  const char* name;
  std::string text;
  BuyerInfo expected;
};

std::ostream& operator<<(std::ostream& out, const PairCase& c) { return out << c.name; }

class PlainValuePair : public ::testing::TestWithParam<PairCase> {};

TEST_P(PlainValuePair, TakesTheBuyersPartyOnly) {
  EXPECT_EQ(extract_buyer_info(GetParam().text), GetParam().expected);
}

// The form's labels first, the seller's before the buyer's; the values
// after them, the buyer's party first.
const std::string kDigitalForm =
    "电子发票（普通发票） 发票号码：\n开票日期：\n销\n售\n方\n信\n息\n"
    "统一社会信用代码/纳税人识别号：\n购 名称：\n买\n方\n信\n息\n"
    "统一社会信用代码/纳税人识别号：\n名称：\n25327000000186309517\n2025年11月24日\n";
// An older form: labels, then the machine number, the cipher text, the
// values and the row of people's names.
const std::string kOlderForm =
    "销\n名 称:\n纳税人识别号:\n购\n名 称: 密\n纳税人识别号: 买 码\n方\n开户行及账号: 区\n"
    "货物或应税劳务、服务名称 规格型号\n037002000211\n52913407\n"
    "/7338*+0846>09>6*539>7>+9<<\n537120846093\n";

INSTANTIATE_TEST_SUITE_P(
    Parties, PlainValuePair,
    ::testing::Values(
        PairCase{"DigitalFormBuyerFirst",
                 kDigitalForm + "南屿大学\n124300008651675019\n湖南某某速运有限公司\n"
                                "91430102190697844G\n项目名称",
                 BuyerInfo{"南屿大学", "124300008651675019"}},
        PairCase{"OlderFormWithAmountsBetween",
                 kOlderForm + "朗泽汇科技（北京）有限公司\n91110108MA01XLJ25M\n¥31.86 ¥4.14\n"
                              "叁拾陆圆整 ¥36.00\n天津青岚汇通贸易有限公司\n91120110MA06F2KXB8\n"
                              "赵岩 孙琪 周敏\n",
                 BuyerInfo{"朗泽汇科技（北京）有限公司", "91110108MA01XLJ25M"}},
        // Every page repeats both parties.
        PairCase{"PartiesRepeatedOnEveryPage",
                 kDigitalForm + "南屿大学\n124300008651675019\n湖南某某速运有限公司\n"
                                "91430102190697844G\n" +
                     kDigitalForm + "南屿大学\n124300008651675019\n湖南某某速运有限公司\n"
                                    "91430102190697844G\n",
                 BuyerInfo{"南屿大学", "124300008651675019"}},
        // A buyer without an identifier: the one party is the seller's.
        PairCase{"OnlyTheSellersParty",
                 kOlderForm + "个人\n¥2716.35 ¥353.13\n恒屹终端有限公司\n914419000159259537\n",
                 BuyerInfo{}},
        // The people's row before an identifier is no name; the names and
        // identifiers that stand apart pair with nothing.
        PairCase{"PeoplesRowAndIdentifiersApart",
                 kOlderForm + "郑晓岚 郑晓岚 郑晓岚\n91340100MA8BQL1N5L\n91440300082144097Q\n"
                              "深圳市衡朔软件有限公司\n安徽禾朴科技有限公司\n",
                 BuyerInfo{}},
        PairCase{"ThreePartiesAreAmbiguous",
                 kDigitalForm + "南屿大学\n124300008651675019\n湖南某某速运有限公司\n"
                                "91430102190697844G\n某某代开机构\n91110108MA01XLJ25M\n",
                 BuyerInfo{}},
        // A name under a label of its own is that label's value, here the
        // seller's: no party of the values.
        PairCase{"NameUnderALabel",
                 "购买方 名称： 纳税人识别号：\n销售方 名称：\n湖南某某速运有限公司\n"
                 "91430102190697844G\n南屿大学\n124300008651675019\n",
                 BuyerInfo{}},
        // An identifier with a wrong check character proves nothing.
        PairCase{"ShuffledIdentifier",
                 kDigitalForm + "南屿大学\n124300008651670519\n湖南某某速运有限公司\n"
                                "91430102190697844G\n",
                 BuyerInfo{}},
        PairCase{"NoBuyerLabel",
                 "南屿大学\n124300008651675019\n湖南某某速运有限公司\n91430102190697844G\n",
                 BuyerInfo{}},
        // A field found at its label that the pair contradicts keeps the
        // pair out.
        PairCase{"PairAgainstALabelledField",
                 "购买方名称：某某研究所\n销售方\n南屿大学\n124300008651675019\n"
                 "湖南某某速运有限公司\n91430102190697844G\n",
                 BuyerInfo{"某某研究所", std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- helpers ----

TEST(CleanCompanyName, StripsLabelsThenCuts) {
  const std::pair<const char*, const char*> cases[] = {
      {"名称：深圳市某某有限公司 地址：深圳市南山区", "深圳市某某有限公司"},
      {"名称：称：某某公司", "某某公司"},
      {"名 称: 某某公司", "某某公司"},
      {"  称:某某公司 ", "某某公司"},
      {"甲乙名称丙丁", "甲乙"},
      {"某某公司纳税人识别号", "某某公司"},
      {"某某有限公司销名称：某某餐饮店", "某某有限公司"},
      {"某某有限公司密码区", "某某有限公司"},
      {"名称：", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(clean_company_name(input), expected) << input;
}

TEST(IsValidTaxId18, EighteenCharactersFromARegistrationAuthority) {
  const std::pair<const char*, bool> cases[] = {
      {"91440300MA5EXAMPLE", true},  {"91440300ma5example", true},   {"y1440300MA5EXAMPLE", true},
      {"11440300MA5EXAMPLE", true},  {"21440300MA5EXAMPLE", true},   {"81310115580335586D", true},
      {"A1440300MA5EXAMPLE", true},  {"N1440300MA5EXAMPLE", true},   {"000000000000000000", false},
      {"9144030MA5EXAMPLE", false},  {"91440300MA5EXAMPLE1", false}, {"９1440300MA5EXAMPL", false},
      {"9144-300MA5EXAMPLE", false}, {"01440300MA5EXAMPLE", false},  {"B1440300MA5EXAMPLE", false},
      {"", false},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(is_valid_tax_id_18(input), expected) << input;
}

TEST(CheckCharacter, CatchesShuffledCodes) {
  const std::pair<const char*, bool> cases[] = {
      {"91110108MA01XLJ25M", true},  {"124300008651675019", true},
      {"81310115580335586D", true},  {"91440300MA5EXAMPLA", true},
      {"91110108012MAXLJ5M", false},  // the same characters out of order
      {"91440300821440970Q", false},  {"9142011635MA4XXEC5", false},
      {"91110108ma01xlj25m", false},  {"91110108MA01XLJ25", false},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(has_valid_check_character(input), expected) << input;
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

std::string area_text(const PageTextInfo& page) {
  std::string text;
  for (const TextLine& line : buyer_area_lines(page)) text += line.text;
  return text;
}

TEST(BuyerArea, BoundsAreStrict) {
  PageTextInfo page = framed_page();
  add_text(page, "甲", 299.99f, 500);
  add_text(page, "乙", 300, 450);  // on the right bound
  add_text(page, "丙", 10, 160);   // on the lower bound
  add_text(page, "丁", 10, 760);   // on the upper bound
  add_text(page, "戊", 10, 160.01f);
  add_text(page, "己", 10, 759.9f);
  EXPECT_EQ(area_text(page), "己甲戊");
}

TEST(BuyerArea, AValueRunsOnAcrossTheMiddleButNoColumnBeyondIt) {
  PageTextInfo page = framed_page();
  add_text(page, "名称：澜石金融信息服务（中国）有限公司工会委员会", 90, 500, 9, 9);
  add_text(page, "密", 340, 500, 9, 9);
  add_text(page, "纳税人识别号：", 90, 480, 9, 9);
  add_text(page, "码", 340, 480, 9, 9);
  EXPECT_EQ(area_text(page), "名称：澜石金融信息服务（中国）有限公司工会委员会纳税人识别号：");
}

TEST(BuyerArea, VisualLinesFromTheTopEachLeftToRight) {
  PageTextInfo page = framed_page();
  add_text(page, "丙", 50, 600);
  add_text(page, "乙", 20, 700);
  add_text(page, "甲", 10, 700);
  add_text(page, "丁", 200, 700);
  add_text(page, "戊", 5, 699.9f);  // a top a tenth of a point lower: the same line
  add_text(page, "己", 50, 600);    // equal in both keys: page order
  EXPECT_EQ(area_text(page), "戊甲乙丁丙己");
}

TEST(BuyerArea, NanCoordinatesStayOutsideAndDoNotMoveTheBounds) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  PageTextInfo page = framed_page();
  page.texts.insert(page.texts.begin(), TextWithCoords{"甲", 10, nan, 10, 10});
  add_text(page, "乙", nan, 500);
  add_text(page, "丙", 10, 500);
  page.texts.push_back(TextWithCoords{"丁", 10, nan, 10, 10});
  EXPECT_EQ(area_text(page), "丙");
}

TEST(BuyerArea, TextBesideThePageBoxIsMeasuredByItsOwnExtent) {
  // A crop box that starts 600 points right of the page's origin: the
  // page's width says 600, the text spans 600 to 1200.
  PageTextInfo page{{}, 600, 400};
  add_text(page, "顶", 1000, 380);
  add_text(page, "底", 1000, 0);
  add_text(page, "名称：北京星河科技有限公司", 616, 300);
  add_text(page, "名称：上海味道餐饮管理有限公司", 916, 300);
  add_text(page, "边", 1190, 200);
  EXPECT_EQ(area_text(page), "名称：北京星河科技有限公司");
  // One stray character beyond the width of a page whose text lies on it
  // leaves the middle where the width puts it.
  PageTextInfo stray = framed_page();
  add_text(stray, "子丑寅卯辰巳午未申酉", 400, 700);
  add_text(stray, "甲乙", 250, 500);
  add_text(stray, "丙", 320, 450);
  add_text(stray, "丁", 5000, 300);
  EXPECT_EQ(area_text(stray), "甲乙");
}

TEST(BuyerArea, EmptyPageHasNoArea) {
  EXPECT_TRUE(buyer_area_lines(testing::empty_page()).empty());
  EXPECT_EQ(extract_buyer_from_coords(testing::empty_page()), BuyerInfo{});
}

// One line of the buyer area, its characters 5 points apart.
PageTextInfo page_with_area_line(std::string_view text) {
  PageTextInfo page = framed_page();
  add_text(page, text, 10, 500, 5);
  return page;
}

class CoordName : public ::testing::TestWithParam<TextCase> {};

TEST_P(CoordName, FindsTheName) {
  EXPECT_EQ(extract_buyer_from_coords(page_with_area_line(GetParam().text)).name,
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CoordName,
    ::testing::Values(
        TextCase{"AfterLabel", "名称：深圳市某某科技有限公司", "深圳市某某科技有限公司"},
        TextCase{"FourthEnding", "名称：北京某某有限责任公司", "北京某某有限责任公司"},
        // The whole value after the label, whatever stands inside it.
        TextCase{"RegionInBrackets", "名称：朗泽汇科技（北京）有限公司",
                 "朗泽汇科技（北京）有限公司"},
        TextCase{"RegionInAsciiBrackets", "名称：某某科技(上海)股份有限公司",
                 "某某科技(上海)股份有限公司"},
        TextCase{"BranchAfterACompanyEnding", "名称：某某通信集团四川有限公司成都分公司",
                 "某某通信集团四川有限公司成都分公司"},
        TextCase{"UnionCommittee", "名称：澜石金融信息服务（中国）有限公司工会委员会",
                 "澜石金融信息服务（中国）有限公司工会委员会"},
        TextCase{"University", "名称：南屿大学", "南屿大学"},
        TextCase{"GovernmentBody", "名称：某某市财政局", "某某市财政局"},
        TextCase{"Individual", "名称：个人", "个人"},
        TextCase{"SpacedLabel", "名称:北京星河科技有限公司", "北京星河科技有限公司"},
        TextCase{"BuyerCharacterBeforeTheLabel", "购名称：上海澄屿软件有限公司",
                 "上海澄屿软件有限公司"},
        TextCase{"SellerOnTheSameLine", "名称：深圳市某某科技有限公司销名称：上海味道餐饮有限公司",
                 "深圳市某某科技有限公司"},
        TextCase{"CleanedAtTheNextLabel", "名称：深圳市某某科技有限公司地址：深圳",
                 "深圳市某某科技有限公司"},
        TextCase{"LabelAfterOtherText", "有限公司名称：深圳市某某股份公司", "深圳市某某股份公司"},
        TextCase{"LookAlikeIdeographs", "名称：某某\u2F2F会委员会", "某某工会委员会"},
        // Values that are not names.
        TextCase{"CipherIsNoName", "名称：*5+<39--82>>37>6//*181", std::nullopt},
        TextCase{"NumberIsNoName", "名称：25327000000186309517", std::nullopt},
        // Without a name label: a line of the buyer's block that holds a
        // company ending, the buyer's mark before it dropped.
        TextCase{"AfterBuyerCharacter", "购苏州市工业园区甲乙有限公司", "苏州市工业园区甲乙有限公司"},
        TextCase{"NoBuyerLabel", "某某有限公司", std::nullopt},
        TextCase{"AfterAColonOutsideAnyBuyerBlock", "甲:乙丙有限公司", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The name line of a buyer block and, below it, the line under test.
PageTextInfo page_with_tax_line(std::string_view text) {
  PageTextInfo page = framed_page();
  add_text(page, "名称：北京星河科技有限公司", 10, 520, 5);
  add_text(page, text, 10, 500, 5);
  return page;
}

class CoordTaxId : public ::testing::TestWithParam<TextCase> {};

TEST_P(CoordTaxId, FindsTheIdentifier) {
  EXPECT_EQ(extract_buyer_from_coords(page_with_tax_line(GetParam().text)).tax_id,
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, CoordTaxId,
    ::testing::Values(
        TextCase{"Eighteen", "纳税人识别号:91440300MA5EXAMPLE地址", "91440300MA5EXAMPLE"},
        TextCase{"LowerCase", "纳税人识别号:91440300ma5example", "91440300MA5EXAMPLE"},
        TextCase{"CreditCodeLabel", "统一社会信用代码/纳税人识别号：91110108MA01ABCD2X",
                 "91110108MA01ABCD2X"},
        TextCase{"FifteenDigits", "税号:440300123456789甲", "440300123456789"},
        TextCase{"Seventeen", "纳税人识别号:12345678901234567", "12345678901234567"},
        TextCase{"Twenty", "纳税人识别号:91440300MA5EXAMPLE12地址", "91440300MA5EXAMPLE12"},
        TextCase{"TwentyOneRefused", "纳税人识别号:91440300MA5EXAMPLE123", std::nullopt},
        TextCase{"FourteenRefused", "纳税人识别号:44030012345678", std::nullopt},
        TextCase{"LabelWithoutValue", "纳税人识别号:", std::nullopt},
        TextCase{"LookAlikeLabel", "统\u2F00社会信用代码：91440300MA5EXAMPLE",
                 "91440300MA5EXAMPLE"},
        // Without any tax-id label in the block: a credit code with the
        // right check character, or fifteen digits, standing alone.
        TextCase{"UnlabelledCreditCode", "91110108MA01XLJ25M", "91110108MA01XLJ25M"},
        TextCase{"UnlabelledShuffledCode", "91110108012MAXLJ5M", std::nullopt},
        TextCase{"UnlabelledFifteenDigits", "440300123456789", "440300123456789"},
        TextCase{"UnlabelledBankAccount", "开户行及账号:中国银行12345678901234567890",
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An older buyer block: the vertical 购/买/方 between the rows, spaced
// labels, the 密码区 column beyond a wide gap, a font of its own for the
// identifier's digits, and the bank account below.
PageTextInfo older_buyer_block(std::string_view name, std::string_view tax_id) {
  PageTextInfo page = framed_page();
  add_text(page, "机器编号:537120846093", 30, 700, 9, 9);
  add_text(page, "名", 48, 600, 9, 9);
  add_text(page, "称:", 66, 600, 9, 9);
  add_text(page, name, 84, 600, 9, 9);
  add_text(page, "密", 290, 600, 9, 9);
  add_text(page, "购", 28, 593.3f, 9, 9);
  add_text(page, "纳税人识别号:", 48, 585, 9, 9);
  for (std::size_t i = 0; i < tax_id.size(); ++i) {
    add_text(page, tax_id.substr(i, 1), 111 + 7.2f * static_cast<float>(i),
             i % 2 ? 584.3f : 584.42f, 7.2f, 9.72f);
  }
  add_text(page, "买", 28, 578, 9, 9);
  add_text(page, "码", 290, 578, 9, 9);
  add_text(page, "地址、电话:", 48, 570, 9, 9);
  add_text(page, "方", 28, 562, 9, 9);
  add_text(page, "开户行及账号:中国银行北京分行12345678901234567890", 48, 555, 7, 9);
  add_text(page, "区", 290, 555, 9, 9);
  add_text(page, "货物或应税劳务、服务名称", 40, 535, 9, 9);
  add_text(page, "名称:某某餐饮有限公司", 48, 300, 9, 9);  // the seller, below the table
  add_text(page, "纳税人识别号:91310115MA1K4XYZ8P", 48, 285, 9, 9);
  return page;
}

TEST(CoordMethod, ReadsAnOlderBuyerBlock) {
  EXPECT_EQ(extract_buyer_from_coords(older_buyer_block("朗泽汇科技（北京）有限公司",
                                                        "91110108MA01XLJ25M")),
            (BuyerInfo{"朗泽汇科技（北京）有限公司", "91110108MA01XLJ25M"}));
  // An individual without an identifier: neither the bank account nor the
  // seller's identifier takes its place.
  EXPECT_EQ(extract_buyer_from_coords(older_buyer_block("个人", "")),
            (BuyerInfo{"个人", std::nullopt}));
}

TEST(CoordMethod, ReadsANewerBuyerBlock) {
  PageTextInfo page = framed_page();
  add_text(page, "购买方信息", 10, 700);
  add_text(page, "名称：北京星河科技有限公司", 30, 650);
  add_text(page, "统一社会信用代码/纳税人识别号：", 30, 630, 8);
  add_text(page, "91110108MA01ABCD2X", 160, 630, 5);
  add_text(page, "销售方信息", 310, 700);
  add_text(page, "名称：上海味道餐饮管理有限公司", 330, 650);
  add_text(page, "91310115MA1K4XYZ8P", 330, 630, 5);
  add_text(page, "项目名称", 30, 600);
  EXPECT_EQ(extract_buyer_from_coords(page),
            (BuyerInfo{"北京星河科技有限公司", "91110108MA01ABCD2X"}));
}

TEST(CoordMethod, NothingBeforeTheSellersBlockOrTheGoodsTable) {
  // The buyer's labels are not in the text layer; the seller's are.
  PageTextInfo page = framed_page();
  add_text(page, "项目名称", 30, 600);
  add_text(page, "销", 10, 400);
  add_text(page, "名称：上海味道餐饮管理有限公司", 30, 400);
  add_text(page, "纳税人识别号：91310115MA1K4XYZ8P", 30, 380);
  EXPECT_EQ(extract_buyer_from_coords(page), BuyerInfo{});
}

TEST(CoordMethod, WideGapEndsTheValue) {
  PageTextInfo page = framed_page();
  add_text(page, "名称：澄江大学", 30, 650, 9, 9);
  add_text(page, "甲乙", 30 + 7 * 9 + 28, 650, 9, 9);  // 28 points on: beyond three heights
  add_text(page, "纳税人识别号：", 30, 630, 9, 9);
  add_text(page, "121000009920453801", 30 + 7 * 9 + 40, 630, 5, 9);
  EXPECT_EQ(extract_buyer_from_coords(page), (BuyerInfo{"澄江大学", std::nullopt}));
}

// A newer buyer block whose name row is drawn by `draw_name` (9-point
// glyphs, the value from x 57 at the top 650), the identifier's row 30
// points below it and the seller's block beyond the middle.
PageTextInfo name_cell_page(const std::function<void(PageTextInfo&)>& draw_name) {
  PageTextInfo page = framed_page();
  add_text(page, "购", 16, 650, 9, 9);
  add_text(page, "买", 16, 640, 9, 9);
  add_text(page, "方", 16, 630, 9, 9);
  draw_name(page);
  add_text(page, "统一社会信用代码/纳税人识别号：91110108MA01ABCD2X", 30, 620, 9, 9);
  add_text(page, "名称：上海味道餐饮管理有限公司", 320, 650, 9, 9);
  add_text(page, "项目名称", 30, 590, 9, 9);
  return page;
}

struct CellCase {
  const char* name;
  std::function<void(PageTextInfo&)> draw_name;
  std::optional<std::string> expected;
};

std::ostream& operator<<(std::ostream& out, const CellCase& c) { return out << c.name; }

class NameCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(NameCell, TakesTheWholeValueOfTheCell) {
  const BuyerInfo found = extract_buyer_from_coords(name_cell_page(GetParam().draw_name));
  EXPECT_EQ(found.name, GetParam().expected);
  EXPECT_EQ(found.tax_id, "91110108MA01ABCD2X");
}

// Draws the words of an ASCII text 4.5 points a glyph, a word space of
// 2.5 points between them.
void add_words(PageTextInfo& page, std::string_view text, float x, float y) {
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t space = std::min(text.find(' ', at), text.size());
    add_text(page, text.substr(at, space - at), x, y, 4.5f, 9);
    x += 4.5f * static_cast<float>(space - at) + 2.5f;
    at = space + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cells, NameCell,
    ::testing::Values(
        // A long name broken inside its cell: the rest under the name's
        // first character, on the line of the buyer's mark or alone.
        CellCase{"BrokenName",
                 [](PageTextInfo& page) {
                   add_text(page, "名称：华北星河新能源科技发展（北京）有限", 30, 650, 9, 9);
                   add_text(page, "公司第二研发中心", 57, 640, 9, 9);
                 },
                 "华北星河新能源科技发展（北京）有限公司第二研发中心"},
        CellCase{"RestBeginningWithTheSellersMark",
                 [](PageTextInfo& page) {
                   add_text(page, "名称：北京星河汽车", 30, 655, 9, 9);
                   add_text(page, "销售服务有限公司", 57, 645.5f, 9, 9);
                 },
                 "北京星河汽车销售服务有限公司"},
        CellCase{"ThreeLines",
                 [](PageTextInfo& page) {
                   add_text(page, "名称：某某", 30, 650, 9, 9);
                   add_text(page, "科技", 57, 640, 9, 9);
                   add_text(page, "有限公司", 57, 630, 9, 9);
                 },
                 "某某科技有限公司"},
        CellCase{"EnglishNameBroken",
                 [](PageTextInfo& page) {
                   add_text(page, "名称：", 30, 650, 9, 9);
                   add_words(page, "Acme Trading (Shanghai)", 57, 650);
                   add_words(page, "Co., Ltd.", 57, 640);
                 },
                 "Acme Trading (Shanghai) Co., Ltd."},
        // ASCII glyphs set on a fixed pitch, every one as far from the next:
        // no word spaces.
        CellCase{"FixedPitch",
                 [](PageTextInfo& page) {
                   add_text(page, "名称：", 30, 650, 9, 9);
                   for (int i = 0; i < 3; ++i) {
                     add_text(page, std::string(1, static_cast<char>('A' + i)), 57 + 9.0f * i, 650,
                              4.5f, 9);
                   }
                   add_text(page, "（中国）有限公司", 84, 650, 9, 9);
                 },
                 "ABC（中国）有限公司"},
        // Lines below that do not continue the value.
        CellCase{"NotUnderTheValue",
                 [](PageTextInfo& page) {
                   add_text(page, "名称：北京星河科技有限公司", 30, 650, 9, 9);
                   add_text(page, "备用", 120, 640, 9, 9);
                 },
                 "北京星河科技有限公司"},
        CellCase{"TooFarBelow",
                 [](PageTextInfo& page) {
                   add_text(page, "名称：北京星河科技有限公司", 30, 650, 9, 9);
                   add_text(page, "第二研发中心", 57, 632, 9, 9);
                 },
                 "北京星河科技有限公司"},
        CellCase{"AnIdentifierBelow",
                 [](PageTextInfo& page) {
                   add_text(page, "名称：北京星河科技有限公司", 30, 650, 9, 9);
                   add_text(page, "91110108MA01ABCD2X", 57, 640, 4.5f, 9);
                 },
                 "北京星河科技有限公司"},
        // The value on the line below its label, under it.
        CellCase{"ValueUnderItsLabel",
                 [](PageTextInfo& page) {
                   add_text(page, "名称：", 30, 650, 9, 9);
                   add_text(page, "北京星河科技有限公司", 32, 640, 9, 9);
                 },
                 "北京星河科技有限公司"},
        CellCase{"NothingUnderAnEmptyLabel",
                 [](PageTextInfo& page) { add_text(page, "名称：", 30, 650, 9, 9); },
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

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
        std::pair{TextCase{"PersonAsPrinted", "铁路电子客票\n购买方名称:张三\n", {}},
                  std::optional<BuyerInfo>{BuyerInfo{"张三", std::nullopt}}},
        // A person's ticket leaves the code empty: the next line is no code.
        std::pair{TextCase{"EmptyCodeLabel",
                           "铁路电子客票\n购买方名称:张三 统一社会信用代码:\n91110108MA01ABCD2X\n",
                           {}},
                  std::optional<BuyerInfo>{BuyerInfo{"张三", std::nullopt}}},
        std::pair{TextCase{"NameAndCodeOnOneLine",
                           "电子客票号:1\n购买方名称:北京甲乙有限公司 "
                           "统一社会信用代码:91110108ma01abcd2x\n",
                           {}},
                  std::optional<BuyerInfo>{BuyerInfo{"北京甲乙有限公司", "91110108MA01ABCD2X"}}},
        std::pair{TextCase{"LabelAtTheEndOfTheText", "电子客票号:1\n购买方名称:\n", {}},
                  std::optional<BuyerInfo>{}},
        // The name label drawn apart from the name: the name before the
        // credit code on the ticket's line; nothing there without that.
        std::pair{TextCase{"NameBeforeTheCreditCode",
                           "电子客票号:1\n杭州岚序科技有限公司 统一社会信用代码:91330108MA57Q6BC4D\n"
                           "购买方名称:\n",
                           {}},
                  std::optional<BuyerInfo>{BuyerInfo{"杭州岚序科技有限公司", "91330108MA57Q6BC4D"}}},
        std::pair{TextCase{"TitleBeforeTheCreditCode",
                           "电子发票（铁路电子客票） 统一社会信用代码:91330108MA57Q6BC4D\n", {}},
                  std::optional<BuyerInfo>{BuyerInfo{std::nullopt, "91330108MA57Q6BC4D"}}},
        // The air itinerary's 电子客票号码 is no railway ticket's mark.
        std::pair{TextCase{"AirItinerary", "电子客票号码：7812345678901\n购买方名称:北京甲乙有限公司\n", {}},
                  std::optional<BuyerInfo>{}},
        std::pair{TextCase{"WholeValue", "铁路电子客票 购买方名称:甲股份公司乙有限公司\n", {}},
                  std::optional<BuyerInfo>{BuyerInfo{"甲股份公司乙有限公司", std::nullopt}}},
        std::pair{TextCase{"FullWidthNameLabel", "铁路电子客票 购买方名称：北京甲乙有限公司\n", {}},
                  std::optional<BuyerInfo>{BuyerInfo{"北京甲乙有限公司", std::nullopt}}},
        std::pair{TextCase{"LookAlikeMarker", "电\u2F26客票号:1 购买方名称:北京甲乙有限公司\n", {}},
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

TEST(RailwayTicket, TheTicketsLinesGiveWhatItsTextLacks) {
  // The text layer holds the code but its name label at the very end.
  const std::string text =
      "电子发票（铁路电子客票）\n统一社会信用代码:91330108MA57Q6BC4D\n杭州岚序科技有限公司\n"
      "购买方名称:\n";
  PageTextInfo page{{}, 595, 397};
  add_text(page, "电子客票号:4719350826147063925712025", 25, 117, 6, 12);
  add_text(page, "购买方名称:杭州岚序科技有限公司", 25, 93, 12, 12);
  add_text(page, "统一社会信用代码:91330108MA57Q6BC4D", 300, 93, 7, 12);
  EXPECT_EQ(extract_buyer_info_from_page(page, text),
            (BuyerInfo{"杭州岚序科技有限公司", "91330108MA57Q6BC4D"}));
}

// A receipt prints no buyer's block: its payer (交款人) stands in the
// buyer's place, with the payer's identifier when one is printed.
TEST(Receipt, ThePayerStandsInTheBuyersPlace) {
  PageTextInfo company = testing::empty_page();
  add_text(company, "票据号码：0012345678", 30, 720, 9, 9);
  add_text(company, "交款人统一社会信用代码：91110108MA01ABCD2X", 30, 700, 9, 9);
  add_text(company, "交款人：北京星河科技有限公司", 30, 680, 9, 9);
  add_text(company, "开票日期：2023-05-01", 400, 680, 9, 9);
  EXPECT_EQ(extract_buyer_info_from_page(company, ""),
            (BuyerInfo{"北京星河科技有限公司", "91110108MA01ABCD2X"}));
  PageTextInfo person = testing::empty_page();
  add_text(person, "交款人统一社会信用代码：", 30, 700, 9, 9);
  add_text(person, "校验码：ab12cd", 400, 700, 9, 9);
  add_text(person, "交款人：张三", 30, 680, 9, 9);
  EXPECT_EQ(extract_buyer_info_from_page(person, ""), (BuyerInfo{"张三", std::nullopt}));
}

// ---- combining the methods ----

TEST(CompleteBuyerInfo, CoordinateValuesWinAndGapsAreFilled) {
  const std::string text = "购买方名称：深圳市甲乙有限公司 纳税人识别号：91440300MA5EXAMPLE\n";
  const BuyerInfo both{"北京星河科技有限公司", "91110108MA01ABCD2X"};
  EXPECT_EQ(complete_buyer_info(both, text), both);
  EXPECT_EQ(complete_buyer_info(BuyerInfo{"深圳市甲乙有限公司", std::nullopt}, text),
            (BuyerInfo{"深圳市甲乙有限公司", "91440300MA5EXAMPLE"}));
  EXPECT_EQ(complete_buyer_info(BuyerInfo{std::nullopt, "91440300MA5EXAMPLE"}, text),
            (BuyerInfo{"深圳市甲乙有限公司", "91440300MA5EXAMPLE"}));
  EXPECT_EQ(complete_buyer_info(BuyerInfo{}, text), extract_buyer_info(text));
  // A name that the other holds counts as the same party (a name cut
  // short on one side).
  EXPECT_EQ(complete_buyer_info(BuyerInfo{"深圳市甲乙有限公司第一分公司", std::nullopt}, text).tax_id,
            "91440300MA5EXAMPLE");
}

TEST(CompleteBuyerInfo, NoFieldOfAnotherParty) {
  // The plain-text method names another party than the coordinates: none
  // of its fields is the buyer's.
  const std::string text = "购买方名称：深圳市甲乙有限公司 纳税人识别号：91440300MA5EXAMPLE\n";
  EXPECT_EQ(complete_buyer_info(BuyerInfo{"北京星河科技有限公司", std::nullopt}, text),
            (BuyerInfo{"北京星河科技有限公司", std::nullopt}));
  EXPECT_EQ(complete_buyer_info(BuyerInfo{std::nullopt, "91110108MA01ABCD2X"}, text),
            (BuyerInfo{std::nullopt, "91110108MA01ABCD2X"}));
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
  // A railway ticket whose text lacks a field answers with what the text
  // gives when the file cannot be read.
  EXPECT_EQ(extract_buyer_info_from_pdf("/nonexistent/ticket.pdf",
                                        "电子客票号:1\n购买方名称:北京甲乙有限公司\n"),
            (BuyerInfo{"北京甲乙有限公司", std::nullopt}));
}

}  // namespace
}  // namespace tallyvane
