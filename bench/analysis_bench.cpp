// Measures the batch analysis over the real invoice fixtures copied to many
// files in nested folders: a folder of 1,000 and one of 10,000 invoices, and
// a ZIP and a RAR of the 1,000, each analysed exactly as the commands do
// (the folder of 1,000 also with a single worker).
// For comparison a PyMuPDF script walks the same folders and only reads each
// file's text; it takes turns with the analysis of each folder, so that a
// change in the machine's load weighs on both, and each analysis is compared
// with the read just before it. Each run happens in a child process of its
// own, so its peak RSS is its own.
//
//   analysis_bench [--files N] [--large N] [--turns N] [--json]
//
// --files sets the size of the small folder and the archives (1000), --large
// that of the large folder (10000; 0 leaves it out), --turns how many times
// each folder's read and analysis take turns (3). Prints, per run, the
// seconds, files per second, CPU seconds (every thread's, a figure that
// other work on the machine moves less) and peak RSS, the analyses' time
// also as a multiple of PyMuPDF's read of the same folder, and the
// machine's load before and after (other work on the machine slows what is
// measured); with --json the figures go to standard error and the small
// folder's AnalysisResult to standard output.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_measure.h"
#include "commands.h"
#include "invoice_fixtures.h"
#include "machine_load.h"
#include "rar_writer.h"
#include "timing.h"
#include "utf8_locale.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using namespace tallyvane;

namespace {

using testing::ChildMeasure;
using testing::measure_in_child;
using testing::median;

struct Options {
  std::size_t files = 1000;
  std::size_t large = 10000;
  std::size_t turns = 3;
  bool json = false;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// PyMuPDF reading the text of every PDF below `folder`, timed inside the
// Python process (the interpreter's start is not counted).
ChildMeasure pymupdf_read(const fs::path& folder) {
  const char* script =
      "import os, sys, time, fitz\n"
      "start = time.perf_counter()\n"
      "for parent, _, names in os.walk(sys.argv[1]):\n"
      "    for name in names:\n"
      "        if name.lower().endswith('.pdf'):\n"
      "            d = fitz.open(os.path.join(parent, name))\n"
      "            ''.join(p.get_text() for p in d)\n"
      "            d.close()\n"
      "os.write(int(sys.argv[2]), b'%f\\n' % (time.perf_counter() - start))\n";
  std::cout.flush();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(2);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    const std::string fd = std::to_string(pipe_fds[1]);
    execl("/usr/bin/python3", "python3", "-c", script, folder.c_str(), fd.c_str(), nullptr);
    _exit(127);
  }
  close(pipe_fds[1]);
  return testing::measure_child(child, pipe_fds[0]);
}

// The fixtures' PDFs copied to `count` files, ten per folder, ten folders
// per parent: tree/dA/dB/invoice-N.pdf.
void write_tree(const std::vector<std::string>& sources, const fs::path& tree, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const fs::path path = tree / ("d" + std::to_string(i / 100)) / ("d" + std::to_string(i / 10 % 10)) /
                          ("invoice-" + std::to_string(i) + ".pdf");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << sources[i % sources.size()];
  }
}

// A ZIP and a RAR holding the files of `tree`, by their paths inside it.
void write_archives(const fs::path& tree, const fs::path& zip_path, const fs::path& rar_path) {
  testing::ZipWriter zip;
  std::vector<testing::RarEntry> rar;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), tree).string();
    const std::string bytes = read_all(entry.path());
    zip.add(name, bytes);
    rar.push_back({name, bytes});
  }
  zip.write(zip_path);
  std::ofstream(rar_path, std::ios::binary) << testing::make_rar(testing::RarFormat::rar5, rar);
}

std::vector<std::string> real_invoices() {
  std::vector<std::string> sources;
  for (const fs::path& path : testing::real_invoice_paths()) sources.push_back(read_all(path));
  if (sources.empty()) {
    std::cerr << "no invoice fixtures\n";
    std::exit(2);
  }
  return sources;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--files" && i + 1 < argc) {
      options.files = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--large" && i + 1 < argc) {
      options.large = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--turns" && i + 1 < argc) {
      options.turns = std::strtoul(argv[++i], nullptr, 10);
    } else {
      std::cerr << "usage: analysis_bench [--files N] [--large N] [--turns N] [--json]\n";
      std::exit(1);
    }
  }
  if (options.files == 0) options.files = 1;
  if (options.turns == 0) options.turns = 1;
  return options;
}

void require(bool ok, const std::string& what) {
  if (!ok) {
    std::cerr << what << "\n";
    _exit(4);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  use_utf8_ctype();
  std::string work_template = (fs::temp_directory_path() / "analysis-bench-XXXXXX").string();
  if (mkdtemp(work_template.data()) == nullptr) return 2;
  const fs::path work = work_template;
  const fs::path small_tree = work / "small";
  const fs::path large_tree = work / "large";

  measure_in_child([&] {
    const std::vector<std::string> sources = real_invoices();
    write_tree(sources, small_tree, options.files);
    write_archives(small_tree, work / "tree.zip", work / "tree.rar");
    if (options.large > 0) write_tree(sources, large_tree, options.large);
    return std::string();
  });

  std::ostream& report = options.json ? std::cerr : std::cout;
  const auto print = [&](const std::string& name, std::size_t files, const ChildMeasure& m, double baseline) {
    report << name << ": " << m.seconds << " s, " << static_cast<double>(files) / m.seconds
           << " files/s, CPU " << m.cpu_seconds << " s, peak RSS " << m.peak_rss_kib / 1024.0 << " MiB";
    if (baseline > 0) report << ", " << m.seconds / baseline << "x PyMuPDF's read";
    report << "\n";
  };
  const ProgressSink progress = [](const AnalysisProgressPayload& payload) {
    (void)to_json(payload).dump();  // what the host does with each event
  };
  const auto analyse_folder = [&](const fs::path& tree, bool print_json, std::size_t workers) {
    return measure_in_child([&] {
      const auto result = analyze_folder(tree.string(), progress, workers);
      require(result.ok(), "folder: " + (result ? "" : result.error()));
      if (print_json) std::cout << to_json(*result).dump() << "\n";
      return std::string();
    });
  };

  // PyMuPDF's read of `tree` and its analysis in turn; answers the median
  // time of the reads.
  const auto read_and_analyse_in_turns = [&](const fs::path& tree, std::size_t files, bool print_json) {
    const std::string count = std::to_string(files);
    std::vector<double> reads;
    std::vector<double> ratios;
    for (std::size_t turn = 1; turn <= options.turns; ++turn) {
      const std::string prefix = "turn " + std::to_string(turn) + ", ";
      const ChildMeasure read = pymupdf_read(tree);
      print(prefix + "PyMuPDF read, folder of " + count, files, read, 0);
      const ChildMeasure analysis = analyse_folder(tree, print_json && turn == 1, default_analysis_workers());
      print(prefix + "folder of " + count, files, analysis, read.seconds);
      reads.push_back(read.seconds);
      ratios.push_back(analysis.seconds / read.seconds);
    }
    report << "folder of " << count << ": median " << median(ratios) << "x PyMuPDF's read over "
           << options.turns << " turns\n";
    return median(reads);
  };

  report << "analyses with " << default_analysis_workers() << " workers; " << testing::machine_load() << "\n";
  const std::string small = std::to_string(options.files);
  const double small_read = read_and_analyse_in_turns(small_tree, options.files, options.json);
  report << "against the median PyMuPDF read of the folder of " << small << ":\n";
  print("folder of " + small + ", one worker", options.files, analyse_folder(small_tree, false, 1),
        small_read);
  print("zip of " + small, options.files, measure_in_child([&] {
          const auto result = analyze_zip((work / "tree.zip").string(), progress);
          require(result.ok(), "zip: " + (result ? "" : result.error()));
          return std::string();
        }),
        small_read);
  print("rar of " + small, options.files, measure_in_child([&] {
          const auto result = analyze_rar((work / "tree.rar").string(), progress);
          require(result.ok(), "rar: " + (result ? "" : result.error()));
          return std::string();
        }),
        small_read);
  if (options.large > 0) {
    read_and_analyse_in_turns(large_tree, options.large, false);
  }

  report << "at the end: " << testing::machine_load() << "\n";
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
