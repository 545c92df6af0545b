// PDF inputs for the library tests, made by the tests themselves, and the
// real invoices shared by all tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tallyvane::testing {

struct NamedPdf {
  std::string name;
  std::string bytes;
};

// Well-formed documents: invoices with fonts that are not embedded (CJK and
// Latin), the same drawn with an embedded font, rotated, several pages and
// none.
std::vector<NamedPdf> generated_pdfs();

// Inputs that must not load: a damaged document, a truncated one, bytes that
// are no PDF at all and an empty file.
std::vector<NamedPdf> broken_pdfs();

// The real invoices, in name order.
std::vector<std::filesystem::path> fixture_invoices();

}  // namespace tallyvane::testing
