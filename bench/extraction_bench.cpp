// How long the extraction of one invoice takes, over every real invoice of
// the fixtures (invoices/ and invoices-more/), and whether memory stays flat
// over many rounds. Each round extracts every file once, as the analysis of
// a file does (whole text, invoice number, buyer, category, amount): with
// one PDFium kept for every file, as an analysis worker reads them; with a
// PDFium for each file (analyze_single_pdf on its own); and through the
// extraction functions one by one, each binding PDFium for itself. For
// comparison PyMuPDF reads the bare text of the same files in the same run
// (a Python process, timed inside), in blocks of rounds taking turns with
// the kept PDFium's, so that a change in the machine's load weighs on both.
//
// Per file the time is the mean over the rounds; the report gives the mean,
// the median and the worst file of those times. The mean is the figure to
// watch: the median hides the slow files that use the system's fonts. The
// load average before and after is printed too: other work on the machine
// slows both sides, not always alike.
//
//   extraction_bench [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "amount_extractor.h"
#include "buyer_extractor.h"
#include "commands.h"
#include "invoice_fixtures.h"
#include "invoice_extractor.h"
#include "item_extractor.h"
#include "machine_load.h"
#include "path_text.h"
#include "pdf_parser.h"
#include "run_program.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tallyvane::testing::median;

// Milliseconds per file, one entry per file.
struct PerFile {
  std::vector<std::string> files;
  std::vector<double> ms;
};

double mean(const std::vector<double>& samples) {
  if (samples.empty()) return 0;
  return std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
}

// Adds `times`, the means of `rounds` rounds, to the sums of `sums`.
void add_rounds(PerFile& sums, const PerFile& times, int rounds) {
  for (size_t i = 0; i < sums.ms.size(); ++i) sums.ms[i] += times.ms[i] * rounds;
}

// The sums of `rounds` rounds turned into means per round.
PerFile per_round(PerFile sums, int rounds) {
  for (double& ms : sums.ms) ms /= rounds;
  return sums;
}

void report(const char* title, const PerFile& times) {
  const auto worst = std::max_element(times.ms.begin(), times.ms.end());
  const size_t index = static_cast<size_t>(worst - times.ms.begin());
  std::printf("%s: mean %.3f ms, median %.3f ms, worst %.3f ms (%s)\n", title, mean(times.ms),
              median(times.ms), *worst, fs::path(times.files[index]).filename().c_str());
}

// A field of /proc/self/status in kilobytes (VmRSS, VmHWM).
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

// Runs `work` on every file once per round; the mean per file.
PerFile time_rounds(const std::vector<std::string>& files, int rounds,
                    const std::function<void(const std::string&)>& work,
                    const std::function<void(int)>& after_round = {}) {
  PerFile times{files, std::vector<double>(files.size(), 0.0)};
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < files.size(); ++i) {
      const auto start = Clock::now();
      work(files[i]);
      times.ms[i] += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    if (after_round) after_round(round + 1);
  }
  for (double& ms : times.ms) ms /= rounds;
  return times;
}

// PyMuPDF's bare text read of each file, timed inside one Python process;
// empty when PyMuPDF cannot be run.
PerFile pymupdf_times(const std::vector<std::string>& files, int rounds) {
  const char* script =
      "import sys, time, fitz\n"
      "rounds = int(sys.argv[1]); files = sys.argv[2:]; total = [0.0] * len(files)\n"
      "for _ in range(rounds):\n"
      "    for i, f in enumerate(files):\n"
      "        t = time.perf_counter()\n"
      "        d = fitz.open(f)\n"
      "        ''.join(p.get_text() for p in d)\n"
      "        d.close()\n"
      "        total[i] += (time.perf_counter() - t) * 1000\n"
      "print(' '.join(str(t / rounds) for t in total))\n";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, std::to_string(rounds)};
  argv.insert(argv.end(), files.begin(), files.end());
  const auto output = tallyvane::testing::run_program(argv, fs::current_path());
  if (output.exit_code != 0) {
    std::fprintf(stderr, "PyMuPDF run failed: %s\n", output.err.c_str());
    return {};
  }
  PerFile times{files, {}};
  std::istringstream in(output.out);
  for (double ms; in >> ms;) times.ms.push_back(ms);
  if (times.ms.size() != files.size()) return {};
  return times;
}

std::vector<std::string> real_invoices() {
  std::vector<std::string> files;
  for (const fs::path& path : tallyvane::testing::real_invoice_paths()) files.push_back(path.string());
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: extraction_bench [--rounds N]\n");
      return 2;
    }
  }
  const std::vector<std::string> files = real_invoices();
  if (files.empty()) {
    std::fprintf(stderr, "no invoice fixtures\n");
    return 1;
  }
  if (const auto probe = tallyvane::analyze_single_pdf(files[0], "probe"); probe.error) {
    std::fprintf(stderr, "%s\n", probe.error->c_str());
    return 1;
  }
  std::printf("%zu real invoices, %d rounds, %s\n", files.size(), rounds,
              tallyvane::testing::machine_load().c_str());

  // The kept PDFium and PyMuPDF take turns, a block of rounds each.
  const int blocks = std::min(rounds, 5);
  PerFile ours{files, std::vector<double>(files.size(), 0.0)};
  PerFile mupdf = ours;
  bool mupdf_ran = true;
  long rss_after_first = -1;
  // Released before the other runs, which would otherwise share its engine.
  auto reader = std::make_unique<tallyvane::PdfReader>();
  for (int block = 0; block < blocks; ++block) {
    const int block_rounds = rounds / blocks + (block < rounds % blocks ? 1 : 0);
    add_rounds(ours,
               time_rounds(
                   files, block_rounds,
                   [&](const std::string& file) {
                     (void)tallyvane::analyze_single_pdf(*reader, file,
                                                         tallyvane::file_name_of(file).value_or(""));
                   },
                   [&](int round) {
                     if (block == 0 && round == 1) rss_after_first = status_kb("VmRSS:");
                   }),
               block_rounds);
    if (!mupdf_ran) continue;
    const PerFile read = pymupdf_times(files, block_rounds);
    mupdf_ran = !read.ms.empty();
    if (mupdf_ran) add_rounds(mupdf, read, block_rounds);
  }
  ours = per_round(std::move(ours), rounds);
  const long rss_after_all = status_kb("VmRSS:");
  const long rss_peak = status_kb("VmHWM:");
  reader.reset();
  report("extraction of one invoice, PDFium kept", ours);
  std::printf("RSS after 1 round: %ld kB, after %d rounds: %ld kB, peak: %ld kB\n", rss_after_first,
              rounds, rss_after_all, rss_peak);
  if (mupdf_ran) {
    mupdf = per_round(std::move(mupdf), rounds);
    report("PyMuPDF bare text read, same rounds", mupdf);
    std::printf("mean extraction / mean PyMuPDF read = %.2f (goal: at most 2)\n",
                mean(ours.ms) / mean(mupdf.ms));
  }

  const int other_rounds = std::max(1, rounds / 5);
  report("extraction of one invoice, PDFium for each file", time_rounds(files, other_rounds, [](const std::string& file) {
           (void)tallyvane::analyze_single_pdf(file, tallyvane::file_name_of(file).value_or(""));
         }));
  report("extraction functions one by one, PDFium for each call",
         time_rounds(files, other_rounds, [](const std::string& file) {
           const auto text = tallyvane::extract_text_from_pdf(file);
           if (!text) return;
           (void)tallyvane::extract_invoice_number_from_pdf(file, *text);
           (void)tallyvane::extract_buyer_info_from_pdf(file, *text);
           (void)tallyvane::extract_category_from_text(*text);
           (void)tallyvane::extract_amount_from_pdf(file, *text);
         }));
  std::printf("at the end: %s\n", tallyvane::testing::machine_load().c_str());
  return 0;
}
