/*
 * Supplies the PDFium tests with their inputs: well-formed documents written in memory by the
 * pdf_writer helpers, each under a name; byte strings that must fail to load; and the sorted paths
 * of the real invoices on disk. The generated and broken lists are rebuilt on each call and need
 * no files. Only fixture_invoices reads the fixtures folder.
 */
#include "pdfium_test_files.h"

#include <algorithm>

#include "pdf_writer.h"

namespace tallyvane::testing {

namespace {

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::vector<NamedPdf> generated_pdfs() {
  PdfPage rotated = standard_invoice_page();
  rotated.rotate = 90;
  PdfPage small = mixed_font_page();
  // Setting the upper-right corner to 300, 200 makes this page differ in size from its neighbours
  // in the three-page document.
  small.media_box[2] = 300;
  small.media_box[3] = 200;
  return {
      {"standard-invoice", write_pdf({standard_invoice_page()})},
      {"older-invoice", write_pdf({older_invoice_page()})},
      {"railway-ticket", write_pdf({railway_ticket_page()})},
      {"mixed-fonts", write_pdf({mixed_font_page()})},
      {"rotated", write_pdf({rotated})},
      {"three-pages", write_pdf({standard_invoice_page(), small, railway_ticket_page()})},
      {"no-pages", write_pdf({})},
      {"embedded-font", write_cairo_pdf({standard_invoice_page()})},
  };
}

std::vector<NamedPdf> broken_pdfs() {
  const std::string whole = write_pdf({standard_invoice_page()});
  // No object of the file can be parsed any more.
  const std::string damaged = replace_all(whole, " obj", " jbo");
  // The filler is deterministic, so the same 4096 bytes come out on every run and a failure
  // repeats.
  std::string garbage(4096, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  return {
      {"damaged", damaged},
      {"truncated", whole.substr(0, 40)},
      {"garbage", garbage},
      {"empty", ""},
  };
}

std::vector<std::filesystem::path> fixture_invoices() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder = std::filesystem::path(TALLYVANE_FIXTURES_DIR) / "invoices";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".pdf") files.push_back(entry.path());
  }
  // Directory order is unspecified, and sorting keeps test order stable; only an exact lower-case
  // ".pdf" extension is kept.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace tallyvane::testing
