// Measures the batch analysis over the real invoice fixtures copied to many
// files in nested folders: the per-PDF extraction alone, then a folder, a
// ZIP and a RAR analysed exactly as the commands do. Each run happens in a
// child process of its own, so its peak RSS is its own.
//
//   analysis_bench [--files N] [--json]
//
// Prints, per run, the seconds, files per second, peak RSS and the time
// relative to the extraction alone; with --json the figures go to standard
// error and the folder run's AnalysisResult to standard output.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "commands.h"
#include "folder_walk.h"
#include "path_text.h"
#include "rar_writer.h"
#include "utf8_locale.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using namespace tallyvane;

namespace {

struct Options {
  std::size_t files = 1000;
  bool json = false;
};

struct Measure {
  double seconds = 0;
  long peak_rss_kib = 0;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs `work` in a child process and answers its wall time (as the child
// measured it) and its peak RSS.
Measure in_child(const std::function<void()>& work) {
  std::cout.flush();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(2);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (write(pipe_fds[1], &seconds, sizeof seconds) != sizeof seconds) _exit(3);
    std::fflush(stdout);
    _exit(0);
  }
  close(pipe_fds[1]);
  Measure measure;
  if (read(pipe_fds[0], &measure.seconds, sizeof measure.seconds) != sizeof measure.seconds) {
    std::cerr << "a run failed\n";
    std::exit(2);
  }
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  measure.peak_rss_kib = usage.ru_maxrss;
  return measure;
}

// The fixtures' PDFs copied to `count` files, ten per folder, ten folders
// per parent: tree/dA/dB/invoice-N.pdf; plus a ZIP and a RAR of the tree.
void prepare(const fs::path& work, std::size_t count) {
  std::vector<std::string> sources;
  for (const auto& entry : fs::directory_iterator(fs::path(TALLYVANE_FIXTURES_DIR) / "invoices")) {
    if (has_pdf_extension(entry.path().string())) sources.push_back(read_all(entry.path()));
  }
  if (sources.empty()) {
    std::cerr << "no invoice fixtures\n";
    _exit(2);
  }
  testing::ZipWriter zip;
  std::vector<testing::RarEntry> rar;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "d" + std::to_string(i / 100) + "/d" + std::to_string(i / 10 % 10) +
                             "/invoice-" + std::to_string(i) + ".pdf";
    const std::string& bytes = sources[i % sources.size()];
    fs::create_directories((work / "tree" / name).parent_path());
    std::ofstream(work / "tree" / name, std::ios::binary) << bytes;
    zip.add(name, bytes);
    rar.push_back({name, bytes});
  }
  zip.write(work / "tree.zip");
  std::ofstream(work / "tree.rar", std::ios::binary) << testing::make_rar(testing::RarFormat::rar5, rar);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--files" && i + 1 < argc) {
      options.files = std::strtoul(argv[++i], nullptr, 10);
    } else {
      std::cerr << "usage: analysis_bench [--files N] [--json]\n";
      std::exit(1);
    }
  }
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
  const std::string tree = (work / "tree").string();

  in_child([&] { prepare(work, options.files); });

  std::ostream& report = options.json ? std::cerr : std::cout;
  const auto print = [&](const char* name, const Measure& m, double baseline) {
    report << name << ": " << m.seconds << " s, " << static_cast<double>(options.files) / m.seconds
           << " files/s, peak RSS " << m.peak_rss_kib / 1024.0 << " MiB";
    if (baseline > 0) report << ", " << m.seconds / baseline << "x the extraction alone";
    report << "\n";
  };
  report << options.files << " PDFs\n";

  const Measure alone = in_child([&] {
    std::vector<std::string> pdfs;
    walk_folder(tree, [&](const std::string& path) {
      if (has_pdf_extension(path)) pdfs.push_back(path);
    });
    for (const auto& path : pdfs) (void)analyze_single_pdf(path, file_name_of(path).value_or(""));
  });
  print("extraction alone", alone, 0);

  const ProgressSink progress = [](const AnalysisProgressPayload& payload) {
    (void)to_json(payload).dump();  // what the host does with each event
  };
  print("folder", in_child([&] {
          const auto result = analyze_folder(tree, progress);
          require(result.ok(), "folder: " + (result ? "" : result.error()));
          if (options.json) std::cout << to_json(*result).dump() << "\n";
        }),
        alone.seconds);
  print("zip", in_child([&] {
          const auto result = analyze_zip((work / "tree.zip").string(), progress);
          require(result.ok(), "zip: " + (result ? "" : result.error()));
        }),
        alone.seconds);
  print("rar", in_child([&] {
          const auto result = analyze_rar((work / "tree.rar").string(), progress);
          require(result.ok(), "rar: " + (result ? "" : result.error()));
        }),
        alone.seconds);

  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
