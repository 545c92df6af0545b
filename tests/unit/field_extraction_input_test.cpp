// Whatever text or page the extractors get, they answer without crashing
// and every field they give keeps its shape.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "amount_extractor.h"
#include "buyer_extractor.h"
#include "invoice_extractor.h"
#include "item_extractor.h"
#include "text_util.h"

namespace tallyvane {
namespace {

// Pieces the texts are made of: labels of every rule, figures, signs,
// white space, NUL and bytes that are not valid UTF-8.
const std::vector<std::string> kPieces = {"购买方",
                                          "名称",
                                          "名 称",
                                          "：",
                                          ":",
                                          "称",
                                          "有限公司",
                                          "有限责任公司",
                                          "统一社会信用代码",
                                          "纳税人识别号",
                                          "税号",
                                          "发票号码",
                                          "号码",
                                          "No.",
                                          "价税合计",
                                          "（小写）",
                                          "(大写)",
                                          "壹佰",
                                          "元",
                                          "整",
                                          "¥",
                                          "￥",
                                          "1,234.56",
                                          "0.00",
                                          "9144",
                                          "0300MA5E",
                                          "XAMPLE",
                                          "0",
                                          "12345678901234567890",
                                          "*",
                                          "餐饮",
                                          "ab",
                                          " ",
                                          "\n",
                                          "\r",
                                          "\u3000",
                                          std::string(1, '\0'),
                                          "\xff",
                                          "\xe5\x8f",
                                          "\xc0\xaf",
                                          "\xed\xa0\x80",
                                          "铁路电子客票",
                                          "电子客票号",
                                          "深圳",
                                          "北京",
                                          "市",
                                          "购",
                                          "地址",
                                          "１２３",
                                          "٣"};

std::string random_text(std::mt19937& random, std::size_t pieces) {
  // Draws each piece uniformly, so one seed always yields the same text; pieces may be NUL or
  // invalid UTF-8.
  std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
  std::string text;
  for (std::size_t i = 0; i < pieces; ++i) text += kPieces[pick(random)];
  return text;
}

PageTextInfo random_page(std::mt19937& random) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Five specials against 15 ordinary draws: each value is one of them with chance 5 in 20.
  const float specials[] = {nan, inf, -inf, 0.0f, -0.0f};
  std::uniform_real_distribution<float> coordinate(-50.0f, 900.0f);
  std::uniform_int_distribution<int> special(0, 19);
  const auto value = [&] {
    const int s = special(random);
    return s < 5 ? specials[s] : coordinate(random);
  };
  // The texts start empty; the other two fields get random values, possibly NaN or infinite.
  PageTextInfo page{{}, value(), value()};
  // Each character that is not white space becomes its own text with random coordinates and size 5
  // by 5.
  for (char32_t c : decode_utf8(random_text(random, 60))) {
    if (is_white_space(c)) continue;
    page.texts.push_back(TextWithCoords{encode_utf8(std::u32string(1, c)), value(), value(), 5, 5});
  }
  return page;
}

void expect_valid_buyer(const BuyerInfo& info) {
  if (info.tax_id) {
    const std::string& id = *info.tax_id;
    // Lengths 15, 17, 18 or 20, using only digits and capital letters.
    EXPECT_TRUE(id.size() == 15 || id.size() == 17 || id.size() == 18 || id.size() == 20) << id;
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << id;
  }
  if (info.name) EXPECT_FALSE(info.name->empty());
}

// Amounts of a million or more come only from a rule that something on
// the invoice vouches for, and stay within what is held to the fen.
void expect_valid_amount(const std::optional<AmountMatch>& found) {
  // Finding no amount is allowed; only a returned amount is checked.
  if (!found) return;
  EXPECT_GT(found->amount, 0);
  EXPECT_LT(found->amount, 1e13);
  if (found->amount >= 1'000'000) {
    EXPECT_NE(found->label, "货币符号后金额");
    EXPECT_NE(found->label, "合计金额");
  }
  EXPECT_FALSE(found->label.empty());
}

void expect_valid_number(const std::optional<std::string>& number) {
  // An invoice number, when found, has at least 8 characters as count_chars counts them.
  if (number) EXPECT_GE(count_chars(*number), 8u) << *number;
}

TEST(MalformedInput, TextsOfLabelsFiguresAndBrokenBytes) {
  std::mt19937 random(20240601);
  for (int round = 0; round < 400; ++round) {
    // Lengths cycle through 1 to 80 pieces, so 400 rounds use each length five times.
    const std::string text = random_text(random, 1 + round % 80);
    SCOPED_TRACE(text);
    expect_valid_buyer(extract_buyer_info(text));
    // An empty BuyerInfo stands for no railway buyer, which passes the checks.
    expect_valid_buyer(extract_railway_buyer(text).value_or(BuyerInfo{}));
    expect_valid_amount(extract_amount(text));
    expect_valid_number(extract_invoice_number_from_text(text));
    // A category is always given, even for text with no item at all.
    EXPECT_FALSE(extract_category_from_text(text).empty());
  }
}

TEST(MalformedInput, PagesWithOddCoordinates) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const PageTextInfo page = random_page(random);
    // Drawn apart from the page, so the text and the characters on the page do not match.
    const std::string text = random_text(random, 20);
    expect_valid_buyer(extract_buyer_from_coords(page));
    expect_valid_amount(extract_amount_from_page(page, text));
    expect_valid_number(extract_invoice_number_from_page(page, text));
    std::size_t joined = 0;
    for (const TextLine& line : build_text_lines(page.texts)) joined += line.text.size();
    std::size_t total = 0;
    for (const TextWithCoords& c : page.texts) total += c.text.size();
    // Compares byte totals: lines together must hold exactly the bytes of all page texts, none
    // dropped or doubled.
    EXPECT_EQ(joined, total);  // every character lands on exactly one line
  }
}

}  // namespace
}  // namespace tallyvane
