// What hostile documents cost, and the memory of an analysis that meets
// them. Four parts, each run in a child process of its own:
//
//  1. Each hostile PDF of the fixtures (hostile/) and each generated case
//     (a page tree that lists one invoice page 200,000 times, 2,000 distinct
//     invoice pages, an invoice page that keeps the engine busy for long),
//     read as an analysis worker reads it: by a reader whose engine has read
//     a real invoice before. Its wall seconds and the processor seconds of
//     the analysing thread, the CPU seconds and the peak RSS of the child
//     and the record's error. Goal: no document above 10 s.
//  2. A folder of those documents beside copies of the real invoices,
//     analysed as the commands do: every real invoice must come out as when
//     it is analysed alone, every hostile one failed.
//  3. A folder of 16 copies of the decompression bomb and 24 real invoices,
//     analysed as the commands do: the peak RSS of the process (goal: under
//     2 GiB), its time and its answers.
//  4. The fixtures' stall generators at several sizes: a first page whose
//     capital amount no figure agrees with, followed by 4, 10 and 40 runs
//     of 10,000 spaced digits; a page of 20,000 to 1,280,000 one-point
//     characters, each on a line of its own (from about 640,000 on, more
//     than fits in the budget). Each is analysed as in part 1, with the
//     processor time of the analysing thread for that one document. Goal:
//     at most the document's time budget (8 s) plus 2 s.
//
// The machine's load is printed before and after: other work on the machine
// slows what is measured. The library beside the program is the one
// measured: a copy of the program beside an older libpdfium.so measures that
// one.
//
//   hostile_bench [--part N]...     only the parts named (1 to 4); all by default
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
#include "run_program.h"
#include "system_resources.h"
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

// The first and the fourth measure: each document after a real invoice, in
// a reader of its own: the wall time and the processor time of the
// analysing thread for that document, and its answer.
void measure_documents(const char* title, const std::vector<fs::path>& documents,
                       const fs::path& warm_up) {
  std::printf("\n%s\n", title);
  for (const fs::path& document : documents) {
    const ChildMeasure measure = measure_in_child([&] {
      PdfReader reader;
      (void)analyze_single_pdf(reader, warm_up.string(), "warm-up");
      const auto start = std::chrono::steady_clock::now();
      const auto cpu_start = thread_cpu_time();
      const InvoiceResult result = analyze_single_pdf(reader, document.string(), document.filename().string());
      const double cpu = std::chrono::duration<double>(thread_cpu_time() - cpu_start).count();
      char times[64];
      std::snprintf(times, sizeof times, "%7.2f s, thread CPU %7.2f s: ", seconds_since(start), cpu);
      return times + outcome(result);
    });
    std::printf("  %-38s %9.0f KB  %s (child: CPU %.2f s, peak RSS %.0f MiB)\n", document.filename().c_str(),
                static_cast<double>(fs::file_size(document)) / 1024, measure.report.c_str(),
                measure.cpu_seconds, measure.peak_rss_kib / 1024.0);
    std::fflush(stdout);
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

// The stall documents of the fixtures' generators, made at several sizes
// into `folder`.
std::vector<fs::path> stall_documents(const fs::path& folder) {
  const fs::path generators = kFixtures / "hostile" / "generators";
  const struct {
    const char* script;
    const char* size;
    const char* name;
  } forms[] = {
      {"make_regex_stall.py", "4", "regex_stall_4_runs.pdf"},
      {"make_regex_stall.py", "10", "regex_stall_10_runs.pdf"},
      {"make_regex_stall.py", "40", "regex_stall_40_runs.pdf"},
      {"make_line_stall.py", "20000", "line_stall_20000_chars.pdf"},
      {"make_line_stall.py", "80000", "line_stall_80000_chars.pdf"},
      {"make_line_stall.py", "160000", "line_stall_160000_chars.pdf"},
      {"make_line_stall.py", "320000", "line_stall_320000_chars.pdf"},
      {"make_line_stall.py", "640000", "line_stall_640000_chars.pdf"},
      {"make_line_stall.py", "1280000", "line_stall_1280000_chars.pdf"},
  };
  fs::create_directories(folder);
  std::vector<fs::path> documents;
  for (const auto& form : forms) {
    documents.push_back(folder / form.name);
    const testing::ProgramOutput made = testing::run_program(
        {"/usr/bin/env", "python3", (generators / form.script).string(), documents.back().string(), form.size},
        folder);
    if (made.exit_code != 0) {
      std::cerr << "cannot make " << form.name << ": " << made.err << "\n";
      std::exit(2);
    }
  }
  return documents;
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
    if (std::string(argv[i]) != "--part" || (part < "1" || part > "4" || part.size() != 1)) {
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
    if (runs("1")) {
      measure_documents("1. each hostile document, read by a worker's reader after a real invoice", documents,
                        sources.front());
    }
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

  if (runs("4")) {
    measure_documents("4. the stall generators, each document analysed by a worker's reader after a real invoice",
                      stall_documents(work / "stalls"), sources.front());
  }

  std::printf("\nat the end: %s\n", testing::machine_load().c_str());
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
