// What hostile documents cost, and the memory of an analysis that meets
// them. Three parts, each run in a child process of its own:
//
//  1. Each hostile PDF of the fixtures (hostile/) and each generated case
//     (a page tree that lists one invoice page 200,000 times, 2,000 distinct
//     invoice pages, an invoice page that keeps the engine busy for long),
//     read as an analysis worker reads it: by a reader whose engine has read
//     a real invoice before. Its wall and CPU seconds, the peak RSS of the
//     child and the record's error. Goal: no document above 10 s.
//  2. A folder of those documents beside copies of the real invoices,
//     analysed as the commands do: every real invoice must come out as when
//     it is analysed alone, every hostile one failed.
//  3. A folder of 16 copies of the decompression bomb and 24 real invoices,
//     analysed as the commands do: the peak RSS of the process (goal: under
//     2 GiB), its time and its answers.
//
// The machine's load is printed before and after: other work on the machine
// slows what is measured. The library beside the program is the one
// measured: a copy of the program beside an older libpdfium.so measures that
// one.
//
//   hostile_bench [--part N]...     only the parts named (1, 2, 3); all by default
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_measure.h"
#include "commands.h"
#include "invoice_fixtures.h"
#include "machine_load.h"
#include "pdf_parser.h"
#include "pdf_writer.h"
#include "utf8_locale.h"

namespace fs = std::filesystem;
using namespace tallyvane;
using testing::ChildMeasure;
using testing::measure_in_child;

namespace {

const fs::path kFixtures = TALLYVANE_FIXTURES_DIR;

std::vector<fs::path> real_invoices() {
  std::vector<fs::path> files = testing::real_invoice_paths();
  if (files.empty()) {
    std::cerr << "no invoice fixtures\n";
    std::exit(2);
  }
  return files;
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The hostile documents: the fixtures' and the generated page trees.
std::vector<fs::path> hostile_documents(const fs::path& folder) {
  const fs::path bomb = kFixtures / "hostile" / "pdf_48k_18s_1800MB.pdf";
  const fs::path references = kFixtures / "hostile" / "pdf_40k_page_refs.pdf";
  std::vector<fs::path> documents = {folder / bomb.filename(), folder / references.filename(),
                                     folder / "generated_200k_page_refs.pdf",
                                     folder / "generated_2000_distinct_pages.pdf",
                                     folder / "generated_busy_page.pdf"};
  fs::create_directories(folder);
  fs::copy_file(bomb, documents[0]);
  fs::copy_file(references, documents[1]);
  const testing::PdfPage invoice = testing::standard_invoice_page();
  write_file(documents[2], testing::write_pdf_listing_pages({invoice}, 200000));
  write_file(documents[3], testing::write_pdf(std::vector<testing::PdfPage>(2000, invoice)));
  // An invoice page that keeps the engine busy for tens of seconds first.
  testing::PdfPage busy = invoice;
  busy.idle_operators = 40'000'000;
  write_file(documents[4], testing::write_pdf({busy}));
  return documents;
}

std::string outcome(const InvoiceResult& result) {
  if (result.error) return *result.error;
  std::ostringstream out;
  out << "read, amount " << result.amount.value_or(0);
  return out.str();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first measure: each document after a real invoice, in a reader of its
// own.
void measure_documents(const std::vector<fs::path>& documents, const fs::path& warm_up) {
  std::printf("\n1. each hostile document, read by a worker's reader after a real invoice\n");
  for (const fs::path& document : documents) {
    const ChildMeasure measure = measure_in_child([&] {
      PdfReader reader;
      (void)analyze_single_pdf(reader, warm_up.string(), "warm-up");
      const auto start = std::chrono::steady_clock::now();
      const InvoiceResult result = analyze_single_pdf(reader, document.string(), document.filename().string());
      return std::to_string(seconds_since(start)) + " s: " + outcome(result);
    });
    std::printf("  %-38s %9.0f KB  %s (child: CPU %.2f s, peak RSS %.0f MiB)\n", document.filename().c_str(),
                static_cast<double>(fs::file_size(document)) / 1024, measure.report.c_str(),
                measure.cpu_seconds, measure.peak_rss_kib / 1024.0);
  }
}

// Analyses `folder` in a child with the commands' workers; reports the
// outcome of each hostile file and whether each real invoice came out as
// when it is analysed alone.
ChildMeasure analyse_beside(const fs::path& folder, const std::vector<fs::path>& real_copies) {
  return measure_in_child([&] {
    const auto result = analyze_folder(folder.string(), {});
    if (!result) return "analysis failed: " + result.error();
    std::map<std::string, std::size_t> hostile_outcomes;
    std::size_t as_alone = 0;
    std::size_t real = 0;
    for (const auto& group : result->folders) {
      for (const auto& invoice : group.invoices) {
        const bool is_real = std::find(real_copies.begin(), real_copies.end(), fs::path(invoice.file_path)) !=
                             real_copies.end();
        if (!is_real) {
          ++hostile_outcomes[invoice.file_name.starts_with("bomb-") ? "bomb: " + outcome(invoice)
                                                                        : invoice.file_name + ": " + outcome(invoice)];
          continue;
        }
        ++real;
        const InvoiceResult alone = analyze_single_pdf(invoice.file_path, invoice.file_name);
        if (to_json(alone) == to_json(invoice)) ++as_alone;
      }
    }
    std::string report = "    " + std::to_string(as_alone) + " of " + std::to_string(real) +
                         " real invoices as when read alone, " + std::to_string(result->total_success) +
                         " read, " + std::to_string(result->total_failed) + " failed\n";
    for (const auto& [text, count] : hostile_outcomes) {
      report += "    " + text + (count > 1 ? " (x" + std::to_string(count) + ")" : "") + "\n";
    }
    return report;
  });
}

// Copies of the real invoices, `count` of them, into `folder`.
std::vector<fs::path> copy_real_invoices(const std::vector<fs::path>& sources, const fs::path& folder,
                                         std::size_t count) {
  std::vector<fs::path> copies;
  fs::create_directories(folder);
  for (std::size_t i = 0; i < count; ++i) {
    copies.push_back(folder / ("invoice-" + std::to_string(i) + ".pdf"));
    fs::copy_file(sources[i % sources.size()], copies.back());
  }
  return copies;
}

void print_run(const char* title, const ChildMeasure& measure) {
  std::printf("%s: %.2f s, CPU %.2f s, peak RSS %.0f MiB, %zu workers\n%s", title, measure.seconds,
              measure.cpu_seconds, measure.peak_rss_kib / 1024.0, default_analysis_workers(),
              measure.report.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> parts;
  for (int i = 1; i < argc; ++i) {
    const std::string part = i + 1 < argc ? argv[i + 1] : "";
    if (std::string(argv[i]) != "--part" || (part != "1" && part != "2" && part != "3")) {
      std::cerr << "usage: hostile_bench [--part N]...\n";
      return 1;
    }
    parts.insert(part);
    ++i;
  }
  const auto runs = [&](const char* part) { return parts.empty() || parts.count(part) > 0; };
  use_utf8_ctype();
  std::string work_template = (fs::temp_directory_path() / "hostile-bench-XXXXXX").string();
  if (mkdtemp(work_template.data()) == nullptr) return 2;
  const fs::path work = work_template;
  const std::vector<fs::path> sources = real_invoices();
  std::printf("%s\n", testing::machine_load().c_str());

  if (runs("1") || runs("2")) {
    const std::vector<fs::path> documents = hostile_documents(work / "beside");
    if (runs("1")) measure_documents(documents, sources.front());
  }

  if (runs("2")) {
    const std::vector<fs::path> beside = copy_real_invoices(sources, work / "beside", sources.size());
    print_run("\n2. the hostile documents beside the real invoices, analysed",
              analyse_beside(work / "beside", beside));
  }

  if (runs("3")) {
    const fs::path bombs = work / "bombs";
    const std::vector<fs::path> good = copy_real_invoices(sources, bombs, 24);
    for (int i = 0; i < 16; ++i) {
      fs::copy_file(kFixtures / "hostile" / "pdf_48k_18s_1800MB.pdf",
                    bombs / ("bomb-" + std::to_string(i) + ".pdf"));
    }
    print_run("\n3. 16 decompression bombs and 24 real invoices, analysed", analyse_beside(bombs, good));
  }

  std::printf("\nat the end: %s\n", testing::machine_load().c_str());
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
