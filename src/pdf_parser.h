// PDF text access: the only module that touches PDFium. Each operation
// binds, initialises and releases PDFium by itself; nothing is cached.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace tallyvane {

// One kept character of a page: its box in PDF points, origin bottom left.
struct TextWithCoords {
  std::string text;  // exactly one code point, never white space
  float x = 0;       // left edge
  float y = 0;       // top edge
  float width = 0;
  float height = 0;
};

// The characters of a document's first page in PDFium's order, and its size.
struct PageTextInfo {
  std::vector<TextWithCoords> texts;
  float page_width = 0;
  float page_height = 0;
};

// The text of every page, each followed by one line feed.
Result<std::string> extract_text_from_pdf(const std::string& path);

// The characters of the first page with their loose boxes.
Result<PageTextInfo> extract_text_with_coords(const std::string& path);

}  // namespace tallyvane
