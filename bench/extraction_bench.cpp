// How long the extraction of one invoice takes, and whether memory stays
// flat over many rounds. Each round runs, for every PDF of the folder, the
// calls the analysis of one file makes, in its order: whole text, invoice
// number, buyer, category, amount. For comparison the same files are read
// by `pdftotext -layout` and by PyMuPDF (one Python process, timed inside).
// The cost of the parts is also measured: binding and releasing PDFium
// alone, the whole text alone, the first page's characters alone, and the
// stages of one read (set-up, document, first page, text page, text) with a
// fresh PDFium per read, as the extraction does, and with one kept PDFium.
//
//   extraction_bench [--rounds N] [--dir FOLDER]
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "amount_extractor.h"
#include "buyer_extractor.h"
#include "invoice_extractor.h"
#include "item_extractor.h"
#include "pdf_parser.h"
#include "pdfium_api.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const size_t mid = samples.size() / 2;
  return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

double milliseconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A field of /proc/self/status in kilobytes (VmRSS, VmHWM).
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

// The analysis of one PDF, as far as extraction goes.
void analyse(const std::string& path) {
  const auto text = tallyvane::extract_text_from_pdf(path);
  if (!text) return;
  (void)tallyvane::extract_invoice_number_from_pdf(path, *text);
  (void)tallyvane::extract_buyer_info_from_pdf(path, *text);
  (void)tallyvane::extract_category_from_text(*text);
  (void)tallyvane::extract_amount_from_pdf(path, *text);
}

// Median of `work` over rounds x files, in milliseconds per call.
double per_file(const std::vector<std::string>& files, int rounds,
                const std::function<void(const std::string&)>& work) {
  std::vector<double> samples;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& file : files) samples.push_back(milliseconds_of([&] { work(file); }));
  }
  return median(samples);
}

double pdftotext_per_file(const std::vector<std::string>& files, int rounds) {
  return per_file(files, rounds, [](const std::string& file) {
    tallyvane::testing::run_program({"/usr/bin/pdftotext", "-layout", file, "-"}, fs::current_path());
  });
}

// Median milliseconds per file as measured inside one Python process;
// negative when PyMuPDF cannot be run.
double pymupdf_per_file(const std::vector<std::string>& files, int rounds) {
  const char* script =
      "import sys, time, statistics, fitz\n"
      "rounds = int(sys.argv[1]); files = sys.argv[2:]; samples = []\n"
      "for _ in range(rounds):\n"
      "    for f in files:\n"
      "        t = time.perf_counter()\n"
      "        d = fitz.open(f)\n"
      "        ''.join(p.get_text() for p in d)\n"
      "        d.close()\n"
      "        samples.append((time.perf_counter() - t) * 1000)\n"
      "print(statistics.median(samples))\n";
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, std::to_string(rounds)};
  argv.insert(argv.end(), files.begin(), files.end());
  const auto output = tallyvane::testing::run_program(argv, fs::current_path());
  if (output.exit_code != 0) {
    std::fprintf(stderr, "PyMuPDF run failed: %s\n", output.err.c_str());
    return -1;
  }
  return std::atof(output.out.c_str());
}

// Loading and unloading the library file alone, without PDFium's set-up.
double library_load_ms(int repeats) {
  const auto executable = fs::read_symlink("/proc/self/exe");
  const std::string library = (executable.parent_path() / "libpdfium.so").string();
  std::vector<double> samples;
  for (int i = 0; i < repeats; ++i) {
    samples.push_back(milliseconds_of([&] {
      if (void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL)) dlclose(handle);
    }));
  }
  return median(samples);
}

// Milliseconds of each stage of reading one document's first page.
struct Stages {
  std::vector<double> setup, document, page, text_page, text, release;
};

int read_from_memory(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  const auto* bytes = static_cast<const std::string*>(param);
  if (position + size > bytes->size()) return 0;
  std::memcpy(buffer, bytes->data() + position, size);
  return 1;
}

void time_read(const tallyvane::pdfium::Api& api, const std::string& bytes, Stages& stages) {
  tallyvane::pdfium::FileAccess access{bytes.size(), read_from_memory, const_cast<std::string*>(&bytes)};
  tallyvane::pdfium::Handle document = nullptr, page = nullptr, text_page = nullptr;
  stages.document.push_back(milliseconds_of([&] { document = api.load_custom_document(&access, nullptr); }));
  if (!document) return;
  stages.page.push_back(milliseconds_of([&] { page = api.load_page(document, 0); }));
  if (page) {
    stages.text_page.push_back(milliseconds_of([&] { text_page = api.text_load_page(page); }));
    if (text_page) {
      stages.text.push_back(milliseconds_of([&] {
        std::vector<unsigned short> units(
            static_cast<size_t>(std::max(0, api.text_get_bounded_text(text_page, -1e7, 1e7, 1e7, -1e7, nullptr, 0))));
        api.text_get_bounded_text(text_page, -1e7, 1e7, 1e7, -1e7, units.data(), static_cast<int>(units.size()));
      }));
      api.text_close_page(text_page);
    }
    api.close_page(page);
  }
  api.close_document(document);
}

void print_stages(const char* title, const Stages& s) {
  std::printf("%s: set-up %.3f, document %.3f, first page %.3f, text page %.3f, text %.3f, release %.3f ms\n",
              title, median(s.setup), median(s.document), median(s.page), median(s.text_page), median(s.text),
              median(s.release));
}

// One read per file per round with a fresh PDFium each time, then the same
// reads through one PDFium kept for all of them.
void time_stages(const std::vector<std::string>& files, int rounds) {
  std::vector<std::string> contents;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Stages fresh, kept;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& bytes : contents) {
      std::optional<tallyvane::PdfiumInstance> instance;
      fresh.setup.push_back(milliseconds_of([&] {
        if (auto created = tallyvane::create_pdfium()) instance.emplace(std::move(created).value());
      }));
      if (!instance) return;
      time_read(instance->api(), bytes, fresh);
      fresh.release.push_back(milliseconds_of([&] { instance.reset(); }));
    }
  }
  auto instance = tallyvane::create_pdfium();
  if (!instance) return;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& bytes : contents) time_read(instance->api(), bytes, kept);
  }
  print_stages("one read, fresh PDFium (as extracted)", fresh);
  print_stages("one read, kept PDFium (for comparison)", kept);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  fs::path folder = fs::path(TALLYVANE_FIXTURES_DIR) / "invoices";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--rounds") {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (option == "--dir") {
      folder = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: extraction_bench [--rounds N] [--dir FOLDER]\n");
      return 2;
    }
  }
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".pdf") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no PDF in %s\n", folder.c_str());
    return 1;
  }
  if (const auto probe = tallyvane::extract_text_from_pdf(files[0]); !probe) {
    std::fprintf(stderr, "%s\n", probe.error().c_str());
    return 1;
  }

  std::printf("%zu PDFs from %s, %d rounds\n", files.size(), folder.c_str(), rounds);
  std::vector<double> samples;
  long rss_after_10 = -1;
  for (int round = 0; round < rounds; ++round) {
    for (const auto& file : files) samples.push_back(milliseconds_of([&] { analyse(file); }));
    if (round + 1 == std::min(10, rounds)) rss_after_10 = status_kb("VmRSS:");
  }
  const double ours = median(samples);
  std::printf("extraction of one invoice: median %.3f ms\n", ours);
  std::printf("RSS after %d rounds: %ld kB, after %d rounds: %ld kB, peak: %ld kB\n", std::min(10, rounds),
              rss_after_10, rounds, status_kb("VmRSS:"), status_kb("VmHWM:"));

  const int part_rounds = std::max(1, rounds / 4);
  const double bind = per_file(files, part_rounds, [](const std::string&) { (void)tallyvane::create_pdfium(); });
  const double load = library_load_ms(part_rounds * static_cast<int>(files.size()));
  const double text = per_file(files, part_rounds, [](const std::string& f) { (void)tallyvane::extract_text_from_pdf(f); });
  const double chars =
      per_file(files, part_rounds, [](const std::string& f) { (void)tallyvane::extract_text_with_coords(f); });
  std::printf("parts (median per call): library load+unload %.3f ms, bind+init+release %.3f ms "
              "(set-up beyond loading %.3f ms), whole text %.3f ms, first-page characters %.3f ms\n",
              load, bind, bind - load, text, chars);
  std::printf("the analysis binds PDFium 4 times per invoice: %.3f ms of %.3f ms\n", 4 * bind, ours);
  time_stages(files, part_rounds);

  const int tool_rounds = std::min(rounds, 20);
  const double poppler = pdftotext_per_file(files, tool_rounds);
  const double mupdf = pymupdf_per_file(files, rounds);
  std::printf("pdftotext -layout (process per file, %d rounds): median %.3f ms; ours / pdftotext = %.2f\n",
              tool_rounds, poppler, ours / poppler);
  if (mupdf > 0) {
    std::printf("PyMuPDF text (in process): median %.3f ms; ours / PyMuPDF = %.2f (goal: at most 2)\n", mupdf,
                ours / mupdf);
  }
  return 0;
}
