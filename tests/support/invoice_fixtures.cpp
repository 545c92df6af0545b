/*
 * Lists the PDFs of two fixture folders into one path list, sorted as a whole so that files of
 * both folders interleave by path in the same order on every run.
 */
#include "invoice_fixtures.h"

#include <algorithm>

#include "path_text.h"

namespace tallyvane::testing {

namespace fs = std::filesystem;

std::vector<fs::path> real_invoice_paths() {
  std::vector<fs::path> paths;
  for (const char* folder : {"invoices", "invoices-more"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(TALLYVANE_FIXTURES_DIR) / folder)) {
      if (has_pdf_extension(entry.path().string())) paths.push_back(entry.path());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace tallyvane::testing
