// The invoice number (发票号码; a receipt's 票据号码): 8 to 20 digits,
// found on the first page's lines around the number's label, then by
// patterns over the whole text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_lines.h"
#include "pdf_parser.h"

namespace tallyvane {

// The first run of at least 8 digits of a line (at most 20 of them).
inline constexpr std::string_view NUMBER_IN_LINE = R"((\d{8,20}))";

// The whole-text rules, in the order they are tried; group 1 is the number.
// The label may be printed with spaces between its characters. An older
// invoice whose values are drawn after its form holds its code (10 or 12
// digits) and its number (8 digits) on two lines of their own, one after
// the other.
inline constexpr std::array<std::string_view, 5> INVOICE_NUMBER_PATTERNS = {
    R"((?:发\s*票|票\s*据)\s*号\s*码[：:\s]*(\d{8,20}))",
    R"((?m)^\h*(?:\d{10}|\d{12})\h*\R\h*(\d{8})\h*(?:\R|\z))",
    R"((?:^|[^\u4e00-\u9fa5代])号码[：:\s]*(\d{8,20}))",
    R"((?i)NO\.?\s*[：:\s]*(\d{8,20}))",
    R"(\b(\d{20})\b)",
};

// The first digit run of a line, unless it is all "0".
std::optional<std::string> extract_number_from_line(std::string_view line);

// The label's lines and their neighbours: on a label's line the first run
// after the label, else the line's first run; then the lines two and one
// above and one and two below. A run right after a 代码 label (the older
// invoices' 发票代码) is never the number, nor the run of a neighbour
// that stands nearer to a line holding that label alone than to the
// number's label (the code's value drawn on a line of its own). The
// label's characters may be interleaved with a few glyphs of a seal or
// title drawn across it.
std::optional<std::string> extract_invoice_number_from_lines(const std::vector<TextLine>& lines);

// The whole-text rules, after look-alike ideographs are folded.
std::optional<std::string> extract_invoice_number_from_text(std::string_view text);

// Everything after the first page was read: its lines, then `text`.
std::optional<std::string> extract_invoice_number_from_page(const PageTextInfo& page,
                                                            std::string_view text);

// The first page's lines as read, then `text`; without a page only the
// whole-text rules run.
std::optional<std::string> extract_invoice_number_from_first_page(const FirstPage& first_page,
                                                                  std::string_view text);

// `text` is the whole text of the PDF at `path`.
std::optional<std::string> extract_invoice_number_from_pdf(const std::string& path,
                                                           std::string_view text);

}  // namespace tallyvane
