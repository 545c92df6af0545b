/*
 * Checks invoice-number extraction at four levels. extract_number_from_line picks a digit run from
 * one line. extract_invoice_number_from_lines finds a label line and searches its neighbours.
 * extract_invoice_number_from_text applies label, No. and bare-number rules to raw text. The page
 * and PDF entry points try text lines first and fall back to the text they are given.
 */
#include "invoice_extractor.h"

#include <gtest/gtest.h>

#include "text_page.h"

namespace tallyvane {
namespace {

using Number = std::optional<std::string>;

TEST(NumberInLine, FirstRunOfEightToTwentyDigits) {
  // A run longer than 20 digits yields its first 20; a run of ASCII zeros ends the search instead
  // of moving on to the next run.
  const std::pair<const char*, Number> cases[] = {
      {"发票号码:12345678", "12345678"},
      {"00000000 12345678", std::nullopt},  // the first run decides
      {"0000000012345678", "0000000012345678"},
      {"００００００００", "００００００００"},  // only ASCII "0" counts as zero
      {"1234567890123456789012345", "12345678901234567890"},
      {"1234567", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, expected] : cases)
    EXPECT_EQ(extract_number_from_line(line), expected) << line;
}

// Builds lines with only text set, leaving the other TextLine fields at their defaults.
std::vector<TextLine> lines_of(std::initializer_list<const char*> texts) {
  std::vector<TextLine> lines;
  for (const char* text : texts) lines.push_back(TextLine{text});
  return lines;
}

TEST(NumberFromLines, LabelLineThenNeighboursTopToBottom) {
  // The label's own line wins; otherwise up to two lines above and two below the label are
  // searched top to bottom, and the first number found wins, so a number three lines below is out
  // of reach.
  const std::pair<std::vector<TextLine>, Number> cases[] = {
      {lines_of({"电子发票", "发票号码：25110000000012345678"}), "25110000000012345678"},
      {lines_of({"11111111", "a", "发票号码", "22222222"}), "11111111"},
      {lines_of({"a", "11111111", "发票号码", "22222222"}), "11111111"},
      {lines_of({"a", "b", "发票号码", "22222222", "33333333"}), "22222222"},
      {lines_of({"发票号码", "a", "12345678"}), "12345678"},
      {lines_of({"发票号码", "a", "b", "12345678"}), std::nullopt},
      {lines_of({"发票号码00000000 12345678", "87654321"}), "87654321"},
      {lines_of({"发票号码", "a", "b", "c", "发票号码", "12345678"}), "12345678"},
      {lines_of({"12345678"}), std::nullopt},
      // The label's line: the run after the label, not the code before it.
      {lines_of({"发票代码:037002000211发票号码:52913407"}), "52913407"},
      // The code is no number, on the label's line or beside it.
      {lines_of({"发票代码:037002000211发票号码:", "a", "52913407"}), "52913407"},
      {lines_of({"发票代码：037002000211", "发票号码", "52913407"}), "52913407"},
      {lines_of({"票据代码：11060121票据号码：0000123456"}), "0000123456"},
      // Seal glyphs drawn across the label.
      {lines_of({"统发一票发号票码监:24071396"}), "24071396"},
      {lines_of({"发甲乙丙票号码:24071396"}), std::nullopt},
  };
  for (const auto& [lines, expected] : cases) {
    EXPECT_EQ(extract_invoice_number_from_lines(lines), expected) << lines.front().text;
  }
}

// Old forms: a 10- or 12-digit code line followed by an 8-digit line gives the 8-digit number,
// while a 9-digit second line or a lone 12-digit machine number gives none.
TEST(NumberFromText, RulesInOrder) {
  // 号码 counts as a label at the start or after a non-Chinese character but not after 甲 or 代; a
  // bare run needs whitespace on both sides and exactly 20 digits.
  const std::pair<const char*, Number> cases[] = {
      {"发票号码：12345678", "12345678"},
      {"发票号码 : 12345678", "12345678"},
      {"号码12345678", "12345678"},
      {"x号码：12345678", "12345678"},
      {"甲号码12345678", std::nullopt},
      {"代号码12345678", std::nullopt},
      {"No.12345678", "12345678"},
      {"NO: 12345678", "12345678"},
      {"no12345678", "12345678"},
      {"a 12345678901234567890 b", "12345678901234567890"},
      {"甲12345678901234567890 b", std::nullopt},
      {"a12345678901234567890 b", std::nullopt},
      {"a 123456789012345678901 b", std::nullopt},
      {"发票号码：00000000 No.12345678", "12345678"},
      {"发 票 号 码 ： 12345678", "12345678"},
      // A receipt's number, beside its code.
      {"票据代码：11060121 票据号码：0000123456", "0000123456"},
      {"发票号码\n25110000000012345678", "25110000000012345678"},
      // An older invoice's values after its form: the code's line, then
      // the number's; the 20-digit check code after them is no number.
      {"发票代码\n发票号码\n校 验 码\n032002200211\r\n83051746\r\n2022年11月6日\r\n"
       "51630927184406259318 488207315926\r\n",
       "83051746"},
      {"机器编号:\n537120846093\n朗泽汇科技（北京）有限公司\n", std::nullopt},
      {"0130022004\n05293817\n2019 08 26\n", "05293817"},
      {"013002200411\n052938171\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(extract_invoice_number_from_text(text), expected) << text;
}

TEST(NumberFromPage, LinesFirstThenTheWholeText) {
  PageTextInfo page = testing::empty_page();
  testing::add_text(page, "发票号码：", 400, 800);
  // The page's lines hold a label and a number, so their number wins over the one in the text
  // argument.
  testing::add_text(page, "25110000000012345678", 450, 801, 5);
  testing::add_text(page, "开票日期：2025年01月15日", 400, 780);
  EXPECT_EQ(extract_invoice_number_from_page(page, "发票号码：87654321"), "25110000000012345678");
  // A page without text falls back to the text argument.
  EXPECT_EQ(extract_invoice_number_from_page(testing::empty_page(), "发票号码：87654321"),
            "87654321");
  // A PDF that cannot be opened still yields the number found in the given text.
  EXPECT_EQ(extract_invoice_number_from_pdf("/nonexistent/invoice.pdf", "No.87654321"), "87654321");
}

}  // namespace
}  // namespace tallyvane
