// The total amount including tax (价税合计) of an invoice, with the label of
// the rule that found it: first from the visual lines of the first page,
// then by labelled patterns over the whole text.
//
// Where the invoice prints the total's capital amount in words (大写), the
// total agrees with it: a figure that says otherwise is not the total, and
// when no figure agrees (the figure drawn as paths, or missing from the
// text layer) the capital amount itself is the total. A figure belongs to
// a label only on the label's own line, or where a layout prints it so, on
// the line right below within the label's column.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_lines.h"
#include "pdf_parser.h"

namespace tallyvane {

struct AmountMatch {
  double amount = 0;
  std::string label;  // the rule that found the amount

  bool operator==(const AmountMatch&) const = default;
};

// What may vouch for a figure of a million yuan or more, or for a negative
// one (the total of a red-letter invoice), which are refused unless
// something on the invoice confirms them.
enum class Voucher {
  none,           // a loose rule: the figure stays below a million
  total_label,    // the figure stands on the labelled total (价税合计, 小写)
  capital_words,  // the capital amount in words before the figure agrees;
                  // in the whole-text rules a figure of any size that it
                  // contradicts is refused
};

struct AmountRule {
  std::string_view lead;  // what stands before the figure (FIGURE_PATTERN)
  std::string_view label;
  Voucher voucher = Voucher::none;
};

// An amount in capital numerals (大写).
inline constexpr std::string_view CHINESE_AMOUNT_PATTERN =
    "[零壹贰叁肆伍陆柒捌玖拾佰仟万亿]+[元圆][零壹贰叁肆伍陆柒捌玖角分整]*";

// A capital amount directly followed by its figure (group 1).
inline constexpr std::string_view CHINESE_AMOUNT_WITH_NUMBER_PATTERN =
    R"([零壹贰叁肆伍陆柒捌玖拾佰仟万亿]+[元圆][零壹贰叁肆伍陆柒捌玖角分整]*[¥￥]?\s*([\d,]+\.?\d+))";

// The figure of a whole-text rule (group 1): one with two decimals whose
// glyphs the text layer may space out (1 2 3 4 . 5 6), else digits and
// commas with an optional point and decimals.
inline constexpr std::string_view FIGURE_PATTERN =
    R"((\d(?:,?\h?\d)*\h?\.\h?\d\h?\d(?!\d)|[\d,]+\.?\d*))";

// The whole-text rules, in the order they are tried; each one's pattern is
// its lead followed by FIGURE_PATTERN. A lead never crosses a line break:
// a figure belongs to a label only on the label's own line.
inline constexpr std::array<AmountRule, 8> PATTERNS = {{
    {R"([零壹贰叁肆伍陆柒捌玖拾佰仟万亿]+[圆元][零壹贰叁肆伍陆柒捌玖角分整]*\h*[¥￥]\h*)", "大写金额后小写",
     Voucher::capital_words},
    {R"(价税合计[（\(]大写[）\)][^¥￥\d\r\n]*[¥￥]?\h*)", "价税合计(大写)后小写", Voucher::total_label},
    {R"(价税合计[（\(]写[）\)][^¥￥\d\r\n]*[¥￥]?\h*)", "价税合计(写)后小写", Voucher::total_label},
    {R"([\(（]小写[\)）][：:\h]*[¥￥]\h*)", "小写金额", Voucher::total_label},
    {R"(价税合计[：:]\h*[¥￥]?\h*)", "价税合计", Voucher::total_label},
    {R"((?:合计金额|金额合计|总金额)[：:\h]*[¥￥]?\h*)", "合计金额"},
    {R"(小写[：:]\h*[¥￥]\h*)", "小写金额", Voucher::total_label},
    {R"([¥￥]\h*)", "货币符号后金额"},
}};

// A figure with ASCII commas and white space removed, read as a number and
// accepted when above 0 and below 1,000,000.
std::optional<double> parse_amount(std::string_view figure);

// The value in fen (hundredths of a yuan) of an amount in capital numerals
// such as 贰佰叁拾肆万伍仟陆佰柒拾捌圆玖角整; nothing when it does not read
// as one, as when the text lost one of its characters (two digits in a
// row, a unit without its digit, a digit without its unit).
std::optional<long long> capital_amount_fen(std::string_view capital);

// The last valid two-decimal figure of a line.
std::optional<double> extract_last_amount_from_line(std::string_view line);

// The whole-text method: the rules of PATTERNS, then the capital amount
// alone (label 大写金额).
std::optional<AmountMatch> extract_amount(std::string_view text);

// Everything after the first page was read: the coordinate passes over the
// page's lines (a capital-amount line near a total marker with a figure on
// it that equals its capital amount, the 价税合计 line, the figure after a
// 小写 label or right under it); then,
// for a document that prints no total marker anywhere in `text` (the air
// e-ticket itinerary, whose 合计 heads a column of its table), the figure
// after the 合计 label on its line or under it on the next line; then the
// whole-text rules on `text`; then the capital amount alone. The capital
// amount is the one on the page's lines near a total marker, else the
// first in `text`. A figure with a minus sign (a red-letter invoice's
// negative total) is taken only where its capital amount (负…) or the
// total's label vouches for it; a capital amount without 负 whose figure
// is printed negative is no total on its own.
std::optional<AmountMatch> extract_amount_from_page(const PageTextInfo& page,
                                                    std::string_view text);

// The same over the page's lines, built already.
std::optional<AmountMatch> extract_amount_from_lines(const std::vector<TextLine>& lines,
                                                     std::string_view text);

// `first_page` as read, or the error that kept it from being read: then
// only the whole-text method runs on `text`.
std::optional<AmountMatch> extract_amount_from_first_page(const Result<PageTextInfo>& first_page,
                                                          std::string_view text);

// `text` is the whole text of the PDF at `path`.
std::optional<AmountMatch> extract_amount_from_pdf(const std::string& path, std::string_view text);

}  // namespace tallyvane
