// libFuzzer target: any bytes as what the reader gives the extractors, a
// document's whole text and its first page's characters, run through the
// steps of one invoice's analysis (lines, number, buyer, category, amount).
// Nothing may crash, read out of bounds or hang.
//
// The input is the page's text, optionally followed by 0xFF (never part of
// UTF-8) and bytes that move its characters. The text, made valid UTF-8 as
// the reader's always is, is both the whole text and the page: each
// character that is not white space stands at its column and row, and the
// k-th takes four signed bytes from the tail (dx, dy, dw, dh) that move and
// resize its box; -128 stands for a left edge that is no number (dx), a
// width (dw) or a height (dh) of nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "amount_extractor.h"
#include "buyer_extractor.h"
#include "invoice_extractor.h"
#include "item_extractor.h"
#include "page_lines.h"
#include "pdf_parser.h"
#include "text_decoding.h"
#include "text_util.h"

namespace {

using namespace tallyvane;

constexpr float kColumn = 10;
constexpr float kRow = 14;
constexpr float kMargin = 50;

float shifted(std::string_view moves, std::size_t at, float base, float scale, float nothing) {
  if (at >= moves.size()) return base;
  const auto move = static_cast<std::int8_t>(moves[at]);
  return move == -128 ? nothing : base + move / scale;
}

PageTextInfo page_of(std::string_view text, std::string_view moves) {
  PageTextInfo page;
  page.page_width = 595.28F;
  page.page_height = 841.89F;
  std::size_t column = 0;
  std::size_t row = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (c == U'\n') {
      ++row;
      column = 0;
      continue;
    }
    ++column;
    if (is_white_space(c)) continue;
    const std::size_t at = page.texts.size() * 4;
    TextWithCoords glyph;
    append_utf8(glyph.text, c);
    glyph.x = shifted(moves, at, kMargin + column * kColumn, 2, std::numeric_limits<float>::quiet_NaN());
    glyph.y = shifted(moves, at + 1, kMargin + row * kRow, 2, kMargin + row * kRow);
    glyph.width = shifted(moves, at + 2, kColumn, 8, 0);
    glyph.height = shifted(moves, at + 3, kColumn, 8, 0);
    page.texts.push_back(std::move(glyph));
  }
  return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\xFF');
  const std::string text = decode_utf8_lossy(input.substr(0, split));
  const std::string_view moves = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const Result<PageTextInfo> read = page_of(text, moves);
  const FirstPage first_page = first_page_lines(read);
  static_cast<void>(extract_invoice_number_from_first_page(first_page, text));
  static_cast<void>(extract_buyer_info_from_first_page(first_page, text));
  static_cast<void>(extract_category_from_text(text));
  static_cast<void>(extract_amount_from_first_page(first_page, text));
  // Without a page, as for a document whose first page could not be read.
  static_cast<void>(extract_amount(text));
  static_cast<void>(extract_buyer_info(text));
  return 0;
}
