// The buyer (购买方) of an invoice: its name and tax identifier, found by
// text patterns over the whole text, by the visual lines of the first page,
// and by the unified entry that combines them.
//
// Every method reads what belongs to the buyer only: its own block (from
// the buyer's label to the seller's block or the goods table), the buyer's
// line of a ticket, or the buyer's place among values drawn apart from
// their labels. It takes the name as the whole value printed in the
// buyer's name cell and the identifier from the position of the buyer's
// tax-id label, and leaves a field empty rather than report a value that
// does not look like what it claims to be or that belongs to another party.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_lines.h"
#include "pdf_parser.h"

namespace tallyvane {

struct BuyerInfo {
  std::optional<std::string> name;
  std::optional<std::string> tax_id;  // upper case

  bool operator==(const BuyerInfo&) const = default;
};

// Name patterns of the plain-text method, in the order they are tried
// within the buyer's block; capture group 1 is the name candidate. Labels
// may be printed with spaces between their characters. The last one needs
// no label and is tried only where the text reads in page order.
inline constexpr std::array<std::string_view, 6> BUYER_NAME_PATTERNS = {
    R"(购\h*买\h*方[^名]*名\s*称[：:\s]*([^\n\r]{2,50}))",
    R"(买\h*方\h*名\h*称[：:\s]*([^\n\r]{2,50}))",
    R"(购\s*名\s*称[：:\s]*([^\n\r]{2,50}))",
    R"(名\s*称[：:\s]+([^\n\r]{2,50}))",
    R"(客\h*户\h*名\h*称[：:\s]*([^\n\r]{2,50}))",
    R"((\S{4,40}?(?:有限公司|股份公司|合伙企业)))",
};

// Tax-identifier patterns of the plain-text method, in order, within the
// buyer's block; capture group 1 is the identifier candidate: a whole run
// of ASCII letters and digits (single spaces inside it are allowed) on the
// label's line or the line after it. Labels may be printed with spaces
// between their characters. The last one needs no label and is tried only
// where the text reads in page order.
inline constexpr std::array<std::string_view, 7> TAX_ID_PATTERNS = {
    R"(购\h*买\h*方[^纳统]*(?:统\h*一\h*社\h*会\h*信\h*用\h*代\h*码(?:\h*/\h*纳\h*税\h*人\h*识\h*别\h*号)?|纳\h*税\h*人\h*识\h*别\h*号)\h*[：:]?\h*\R?\h*([A-Za-z0-9](?:\h?[A-Za-z0-9]){14,24})(?!\h?[A-Za-z0-9]))",
    R"(信\s*统一社会信用代码/纳税人识别号\h*[：:]?\h*\R?\h*([A-Za-z0-9](?:\h?[A-Za-z0-9]){14,24})(?!\h?[A-Za-z0-9]))",
    R"(统\h*一\h*社\h*会\h*信\h*用\h*代\h*码(?:\h*/\h*纳\h*税\h*人\h*识\h*别\h*号)?\h*[：:]?\h*\R?\h*([A-Za-z0-9](?:\h?[A-Za-z0-9]){14,24})(?!\h?[A-Za-z0-9]))",
    R"(纳\h*税\h*人\h*识\h*别\h*号\h*[：:]?\h*\R?\h*([A-Za-z0-9](?:\h?[A-Za-z0-9]){14,24})(?!\h?[A-Za-z0-9]))",
    R"(税\s*号\h*[：:]?\h*\R?\h*([A-Za-z0-9](?:\h?[A-Za-z0-9]){14,24})(?!\h?[A-Za-z0-9]))",
    R"(识\h*别\h*号\h*[：:]?\h*\R?\h*([A-Za-z0-9](?:\h?[A-Za-z0-9]){14,24})(?!\h?[A-Za-z0-9]))",
    R"((?m)^([1-9ANY][A-Za-z0-9]{17})\s*$)",
};

// A tax identifier of fifteen ASCII digits, matched against whole runs
// that no label names.
inline constexpr std::string_view TAX_ID_15_PATTERN = "^[0-9]{15}$";

// Company-name endings: a buyer line without a name label is taken for the
// name only when it holds one of them.
inline constexpr std::array<std::string_view, 4> COMPANY_SUFFIXES = {"有限公司", "股份公司",
                                                                     "合伙企业", "有限责任公司"};

// The plain-text method over the whole text of an invoice. A railway
// e-ticket is read by its own labels. Otherwise the values at the buyer's
// labels within the buyer's block come first. What they leave empty may
// come from the values of a form filled in after its labels were drawn:
// such software draws the labels first and the values afterwards, party by
// party, the buyer's before the seller's, so the text holds each party as
// a name on a line of its own and an identifier on the next line, far from
// their labels. The buyer is then the first of exactly two such parties
// whose identifier proves itself by its form (a credit code with the right
// check character, or fifteen digits), and only when the text has a
// buyer's label at all. One party alone may be the seller of a buyer
// without an identifier, so it gives nothing.
BuyerInfo extract_buyer_info(std::string_view text);

// Strips name labels, cuts at the next field's label (or the seller's, or
// 密码区) and trims; may be empty.
std::string clean_company_name(std::string_view name);

// 18 ASCII letters or digits, not all "0", whose first character is the
// code of a registration authority: a digit 1-9, A, N or Y (in either
// case).
bool is_valid_tax_id_18(std::string_view candidate);

// True when an 18-character unified social credit code carries the right
// check character (upper case expected).
bool has_valid_check_character(std::string_view code);

// The visual lines of the buyer area of the first page, read upright: the
// left half (of the page's width, or of the text's own extent when the
// text does not lie within it), without the top 5 % and the bottom 20 % of
// the text's vertical span. A value that runs on across the middle without
// a wide gap stays whole. Built within `deadline` (see build_text_lines).
std::vector<TextLine> buyer_area_lines(const PageTextInfo& page, const CpuDeadline& deadline = {});

// The coordinate method: the buyer's block among the buyer area's lines.
// The name is the value of the name cell: after the 名称 label on its line,
// or under the label on the line below, with the lines that continue it
// inside the cell (a long name broken by the issuing software), ASCII
// words keeping their spaces. A value whose glyphs stand apart at regular
// steps (drawn glyph by glyph) is read whole, however wide the steps.
BuyerInfo extract_buyer_from_coords(const PageTextInfo& page);

// The railway e-ticket branch on the text: nothing when the text is no
// railway ticket or when neither field is found there.
std::optional<BuyerInfo> extract_railway_buyer(std::string_view text);

// The coordinate result completed from the plain-text method on `text`
// when it lacks a field; nothing is taken from a plain-text result whose
// other field names another party (neither value holds the other).
BuyerInfo complete_buyer_info(BuyerInfo from_coords, std::string_view text);

// The unified entry once the first page has been read: the railway branch
// (its text, then the ticket's buyer line for what the text lacks), else
// the coordinate method, completed from the buyer's line that tickets and
// itineraries print (购买方名称：… 统一社会信用代码：… on one line, anywhere
// on the page), then from the payer (交款人：…, 交款人统一社会信用代码：…)
// that receipts print in the buyer's place, then from the plain-text
// method. An identifier whose label the buyer's block or the ticket's
// buyer line shows with nothing after it (and, in the block, nothing under
// it) stays empty: the buyer has none. `text` is the whole text of the
// same PDF.
BuyerInfo extract_buyer_info_from_page(const PageTextInfo& page, std::string_view text);

// The unified entry over a document already read: `text` is its whole text,
// `first_page` its first page as read with its lines, or no page (then the
// railway branch's text, else the plain-text method stands in). The buyer
// area's lines are built within `deadline` (see build_text_lines).
BuyerInfo extract_buyer_info_from_first_page(const FirstPage& first_page, std::string_view text,
                                             const CpuDeadline& deadline = {});

// The unified entry: `text` is the whole text of the PDF at `path`.
BuyerInfo extract_buyer_info_from_pdf(const std::string& path, std::string_view text);

}  // namespace tallyvane
