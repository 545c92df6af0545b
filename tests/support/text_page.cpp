/*
 * Emits one entry per code point of the text, each re-encoded as its own UTF-8, moving x right by
 * `step` after each.
 */
#include "text_page.h"

#include "text_util.h"

namespace tallyvane::testing {

void add_text(PageTextInfo& page, std::string_view text, float x, float y, float step,
              float height) {
  for (char32_t c : decode_utf8(text)) {
    page.texts.push_back(TextWithCoords{encode_utf8(std::u32string(1, c)), x, y, step, height});
    x += step;
  }
}

PageTextInfo empty_page() { return PageTextInfo{{}, 595.28f, 841.89f}; }

}  // namespace tallyvane::testing
