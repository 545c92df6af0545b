// Prints what the PDF text access gives for a file, so that tests can run it
// as a separate program next to whichever libpdfium they arrange:
//   pdf_text_dump text PATH         "OK" and the text, or "ERROR " and the error
//   pdf_text_dump coords PATH       "OK width height", then "char x y width height"
//   pdf_text_dump parallel N PATH   N threads read the text at once; "OK" when all did
//   pdf_text_dump reader PATH...    one PdfReader reads each file in turn; per file
//                                   the text as in "text" ("text cut" after it when
//                                   it stopped at a read limit), then "first page OK"
//                                   and its character count, or "first page ERROR "
//                                   and the error
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pdf_parser.h"

namespace {

int print_text(const std::string& path) {
  const auto text = tallyvane::extract_text_from_pdf(path);
  if (!text) return std::printf("ERROR %s\n", text.error().c_str()), 0;
  std::printf("OK\n%s", text->c_str());
  return 0;
}

int print_coords(const std::string& path) {
  const auto page = tallyvane::extract_text_with_coords(path);
  if (!page) return std::printf("ERROR %s\n", page.error().c_str()), 0;
  std::printf("OK %g %g\n", page->page_width, page->page_height);
  for (const auto& c : page->texts) {
    std::printf("%s %g %g %g %g\n", c.text.c_str(), c.x, c.y, c.width, c.height);
  }
  return 0;
}

int read_with_reader(const std::vector<std::string>& paths) {
  tallyvane::PdfReader reader;
  for (const auto& path : paths) {
    const tallyvane::DocumentText document = reader.read(path);
    if (document.text) {
      std::printf("OK\n%s", document.text->c_str());
      if (document.text_extent == tallyvane::TextExtent::cut) std::printf("text cut\n");
    } else {
      std::printf("ERROR %s\n", document.text.error().c_str());
    }
    if (document.first_page) {
      std::printf("first page OK %zu\n", document.first_page->texts.size());
    } else {
      std::printf("first page ERROR %s\n", document.first_page.error().c_str());
    }
  }
  return 0;
}

int read_in_parallel(int threads, const std::string& path) {
  std::vector<int> ok(static_cast<size_t>(threads), 0);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    workers.emplace_back([&, i] { ok[static_cast<size_t>(i)] = tallyvane::extract_text_from_pdf(path).ok(); });
  }
  for (auto& worker : workers) worker.join();
  for (const int one : ok) {
    if (!one) return std::printf("ERROR a thread failed\n"), 0;
  }
  std::printf("OK\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "text" && argc == 3) return print_text(argv[2]);
  if (mode == "coords" && argc == 3) return print_coords(argv[2]);
  if (mode == "parallel" && argc == 4) return read_in_parallel(std::atoi(argv[2]), argv[3]);
  if (mode == "reader" && argc >= 3) return read_with_reader({argv + 2, argv + argc});
  std::fprintf(stderr, "usage: pdf_text_dump text|coords PATH | parallel N PATH | reader PATH...\n");
  return 2;
}
