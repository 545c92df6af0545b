// What slow documents cost a batch by where they stand in it. Eight
// documents that each keep the engine busy past the time budget (so each
// takes the budget's 8 s of processor time, then fails) among copies of the
// real invoices, 144 files in all, analysed as the commands do through
// analyze_files, which reads them in the order given: once with the slow
// documents grouped at the head of the list, once spread through it, 18
// apart. The two orders take turns, each run in a child process of its own.
// Prints each run's seconds, processor seconds, peak RSS and answer, the
// median of each order and their ratio (goal: spread at most 1.5 times
// grouped), the workers, and the machine's load before and after (other
// work on the machine slows what is measured).
//
//   batch_order_bench [--turns N]     N turns of both orders (2)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "child_measure.h"
#include "commands.h"
#include "invoice_fixtures.h"
#include "machine_load.h"
#include "pdf_writer.h"
#include "timing.h"
#include "utf8_locale.h"

namespace fs = std::filesystem;
using namespace tallyvane;

namespace {

constexpr std::size_t kSlow = 8;
constexpr std::size_t kApart = 18;
constexpr std::size_t kFiles = kSlow * kApart;

// Invoice pages, each drawn after enough idle operators that together they
// keep the engine busy past the time budget. Spread over pages, whose
// content the engine lets go of one after the other, they need no more of
// its memory than an invoice: one document taking more than its share
// would be read alone, whatever the order.
std::string slow_document() {
  testing::PdfPage busy = testing::standard_invoice_page();
  busy.idle_operators = 1'000'000;
  return testing::write_pdf(std::vector<testing::PdfPage>(50, busy));
}

// The files of one batch in `folder`: the slow documents and copies of the
// real invoices. Answers the batch's paths in both orders.
struct Orders {
  std::vector<std::string> grouped;
  std::vector<std::string> spread;
};

Orders make_batch(const fs::path& folder) {
  const std::vector<fs::path> invoices = testing::real_invoice_paths();
  if (invoices.empty()) {
    std::cerr << "no invoice fixtures\n";
    std::exit(2);
  }
  fs::create_directories(folder);
  const std::string slow = slow_document();
  std::vector<std::string> slow_paths;
  std::vector<std::string> invoice_paths;
  for (std::size_t i = 0; i < kSlow; ++i) {
    slow_paths.push_back((folder / ("slow-" + std::to_string(i) + ".pdf")).string());
    std::ofstream(slow_paths.back(), std::ios::binary) << slow;
  }
  for (std::size_t i = 0; i < kFiles - kSlow; ++i) {
    invoice_paths.push_back((folder / ("invoice-" + std::to_string(i) + ".pdf")).string());
    fs::copy_file(invoices[i % invoices.size()], invoice_paths.back());
  }
  Orders orders;
  orders.grouped = slow_paths;
  orders.grouped.insert(orders.grouped.end(), invoice_paths.begin(), invoice_paths.end());
  auto next_invoice = invoice_paths.begin();
  for (std::size_t i = 0; i < kFiles; ++i) {
    orders.spread.push_back(i % kApart == 0 ? slow_paths[i / kApart] : *next_invoice++);
  }
  return orders;
}

testing::ChildMeasure analyse(const std::vector<std::string>& paths) {
  return testing::measure_in_child([&] {
    const auto result = analyze_files(paths, {});
    if (!result) return "analysis failed: " + result.error();
    return std::to_string(result->total_success) + " read, " + std::to_string(result->total_failed) +
           " failed";
  });
}

}  // namespace

int main(int argc, char** argv) {
  int turns = 2;
  if (argc == 3 && std::string(argv[1]) == "--turns" && std::atoi(argv[2]) > 0) {
    turns = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::cerr << "usage: batch_order_bench [--turns N]\n";
    return 1;
  }
  use_utf8_ctype();
  std::string work_template = (fs::temp_directory_path() / "batch-order-bench-XXXXXX").string();
  if (mkdtemp(work_template.data()) == nullptr) return 2;
  const fs::path work = work_template;
  const Orders orders = make_batch(work / "batch");

  std::printf("%s\n", testing::machine_load().c_str());
  std::printf("%zu files, %zu of them slow (past the time budget); %zu workers\n", kFiles, kSlow,
              default_analysis_workers());
  std::vector<double> grouped;
  std::vector<double> spread;
  for (int turn = 0; turn < turns; ++turn) {
    for (const bool is_spread : {false, true}) {
      const testing::ChildMeasure measure = analyse(is_spread ? orders.spread : orders.grouped);
      (is_spread ? spread : grouped).push_back(measure.seconds);
      std::printf("  %-8s %6.2f s, CPU %6.2f s, peak RSS %4.0f MiB: %s\n", is_spread ? "spread" : "grouped",
                  measure.seconds, measure.cpu_seconds, measure.peak_rss_kib / 1024.0, measure.report.c_str());
      std::fflush(stdout);
    }
  }
  const double grouped_median = testing::median(grouped);
  const double spread_median = testing::median(spread);
  std::printf("median: grouped %.2f s, spread %zu apart %.2f s\n", grouped_median, kApart, spread_median);
  std::printf("spread / grouped: %.2fx (goal: at most 1.5x)\n", spread_median / grouped_median);
  std::printf("at the end: %s\n", testing::machine_load().c_str());
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
