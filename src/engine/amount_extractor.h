// The total amount including tax (价税合计) of an invoice, with the label of
// the rule that found it: first from the visual lines of the first page,
// then by labelled patterns over the whole text.
//
// A total is given only where the invoice's own evidence agrees. Where the
// total's capital amount in words (大写) is printed, the total is the figure
// that agrees with it; the figure printed as the total's (after （小写）, or
// on the 价税合计 line) saying otherwise makes no total at all, and the
// document asks for review. The words alone are the total only where no
// such figure is printed (it is drawn as paths). A figure belongs to a label
// only on the label's own line, or where a layout prints it so, on the line
// right below within the label's column.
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
  capital_words,  // the capital amount in words before the figure, which
                  // the figure must equal
};

// A whole-text rule: its lead is a pattern for what stands before the
// figure, and the figure is the one that begins where the lead's match
// ends. A figure is a run of ASCII digits and commas with an optional point
// and decimals, or a figure with two decimals whose glyphs the text layer
// spaced out (1 2 3 4 . 5 6). Only the first match of a lead that a figure
// follows is tried.
struct AmountRule {
  std::string_view lead;
  std::string_view label;
  Voucher voucher = Voucher::none;
};

// The whole-text rules, in the order they are tried. A lead never crosses a
// line break: a figure belongs to a label only on the label's own line. The
// lead of the first rule is matched right where a capital amount in words
// ends (\G), at each such amount in turn.
inline constexpr std::array<AmountRule, 8> PATTERNS = {{
    {R"(\G\h*[¥￥]\h*)", "大写金额后小写", Voucher::capital_words},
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

// The last valid two-decimal figure of a line.
std::optional<double> extract_last_amount_from_line(std::string_view line);

// The whole-text method: extract_amount_from_lines without a page.
std::optional<AmountMatch> extract_amount(std::string_view text);

// Everything after the first page's lines were built, over them and over
// `text`, the whole text of the document, whose look-alike ideographs are
// folded first.
//
// The total's words are the capital amount on the total's line (the line
// of 价税合计 or （大写）; words wrapped from it onto the next line are read
// together), else the one nearest to a total marker (价税合计, （小写）),
// nearest first: the marker's line, the line below, the line above, two
// below...; on the page within three lines of a marker. Words inside a goods
// name or a remark (after *…* or 备注, or continuing a phrase such as
// 押金贰佰圆整) are not the total's words unless a money figure (two
// decimals, or after a yuan sign) equals them. The words of a red-letter
// total carry its sign (负, （负数）).
//
// With the total's words, the total is a money figure equal to them: on the
// words' page line (坐标-大写金额行), on the 价税合计 line (坐标-价税合计行),
// at （小写） (坐标-小写金额), right after the words (大写金额后小写), or
// anywhere in the text (与大写金额相符). A figure printed as the total's that
// disagrees: no total. No such figure printed at all: the words alone
// (大写金额), unless the same figure is printed negative while the words
// carry no 负 (the sign is in doubt), or the text cannot show that none is
// printed (it is cut short, or too long for an invoice's).
//
// Without the total's words: the 价税合计 line, the figure after （小写） or
// right under it; for a document that prints no total marker anywhere (the
// air e-ticket itinerary, whose 合计 heads a column of its table) the
// figure after 合计 on its line or under it; then the rules of PATTERNS.
// The last of them takes, of the figures after a yuan sign, the one that
// is the sum of two others (amount and tax), else, in a text that prints
// no total marker (a railway ticket), the first; in a text cut short it
// takes none. A figure with a minus sign is taken only where the total's
// label or its words vouch for it.
//
// `extent` tells whether `text` is the document's whole text or was cut
// at a read limit.
std::optional<AmountMatch> extract_amount_from_lines(const std::vector<TextLine>& lines,
                                                     std::string_view text,
                                                     TextExtent extent = TextExtent::whole);

// extract_amount_from_lines over the lines of `page` (page_text_lines).
std::optional<AmountMatch> extract_amount_from_page(const PageTextInfo& page,
                                                    std::string_view text);

// The first page's lines as read, then `text`; without a page only the
// whole-text method runs.
std::optional<AmountMatch> extract_amount_from_first_page(const FirstPage& first_page,
                                                          std::string_view text,
                                                          TextExtent extent = TextExtent::whole);

// `text` is the whole text of the PDF at `path`.
std::optional<AmountMatch> extract_amount_from_pdf(const std::string& path, std::string_view text);

}  // namespace tallyvane
