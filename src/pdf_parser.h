// PDF text access: the only module that touches PDFium. Each operation
// binds, initialises and releases PDFium by itself; nothing is cached.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "result.h"

namespace tallyvane {

namespace pdfium {
struct Api;
}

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

// A bound and initialised PDFium. While it lives it holds the process-wide
// PDFium lock, so at most one instance exists at a time; a second
// create_pdfium() waits until this one is gone. Release order: the library
// is torn down, the lock released, then the library unloaded.
class PdfiumInstance {
 public:
  struct Library;
  explicit PdfiumInstance(std::unique_ptr<Library> library);
  PdfiumInstance(PdfiumInstance&&) noexcept;
  PdfiumInstance& operator=(PdfiumInstance&&) = delete;
  PdfiumInstance(const PdfiumInstance&) = delete;
  PdfiumInstance& operator=(const PdfiumInstance&) = delete;
  ~PdfiumInstance();

  // The bound entry points, valid while the instance lives.
  const pdfium::Api& api() const;

 private:
  std::unique_ptr<Library> library_;
};

// Loads libpdfium from beside the executable (or ../Frameworks,
// ../Resources next to it), else through the loader's own search path,
// binds its entry points and initialises it.
Result<PdfiumInstance> create_pdfium();

// The text of every page, each followed by one line feed.
Result<std::string> extract_text_from_pdf(const std::string& path);

// The characters of the first page with their loose boxes.
Result<PageTextInfo> extract_text_with_coords(const std::string& path);

}  // namespace tallyvane
