// Hand-built first pages for the extractor tests.
#pragma once

#include <string_view>

#include "pdf_parser.h"

namespace tallyvane::testing {

// Appends the characters of `text` (UTF-8) from left to right, starting
// at (x, y) and `step` points apart, each with a box of `step` x `height`
// whose top edge is y.
void add_text(PageTextInfo& page, std::string_view text, float x, float y, float step = 10,
              float height = 10);

// An A4-sized page with nothing on it.
PageTextInfo empty_page();

}  // namespace tallyvane::testing
