// Measures how fast the program unpacks a ZIP archive of one large entry,
// per method, and what memory it takes: each method runs in a child process
// of its own, so the peak RSS printed is that run's own (data is streamed,
// so it stays far below the entry's size).
//
//   zip_reader_bench [--mib N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_extractor.h"
#include "scratch_dir.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using namespace tallyvane;
using testing::ZipMethod;

namespace {

// Invoice-like content: repeated text with some noise, compressing about 4:1.
std::string content(std::size_t size) {
  std::string out;
  out.reserve(size + 4096);
  std::size_t line = 0;
  while (out.size() < size) {
    out += "发票号码 " + std::to_string(10'000'000 + line * 7919 % 9'000'000) + " 价税合计 ¥" +
           std::to_string(line % 100'000) + ".00\n";
    if (line % 16 == 0) out += testing::noise(64, static_cast<std::uint32_t>(line));
    ++line;
  }
  out.resize(size);
  return out;
}

// Unpacks `archive` into a temporary folder in a child process, as the
// program does; prints the time, throughput and the child's peak RSS.
void measure(const char* label, const fs::path& archive, std::size_t size) {
  const pid_t child = fork();
  if (child == 0) {
    double seconds = 0;
    {
      const auto start = std::chrono::steady_clock::now();
      const auto extracted = extract_zip_to_temp(archive.string());
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!extracted) {
        std::printf("%-10s failed: %s\n", label, extracted.error().c_str());
        std::fflush(stdout);
        _exit(1);
      }
    }  // the folder goes before the child ends
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-10s %8.3f s %8.1f MiB/s   peak RSS %6.1f MiB\n", label, seconds,
                static_cast<double>(size) / (1 << 20) / seconds, usage.ru_maxrss / 1024.0);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status)) std::printf("%-10s crashed\n", label);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 64;
  if (argc == 3 && std::string(argv[1]) == "--mib") mib = std::strtoull(argv[2], nullptr, 10);
  const std::size_t size = mib << 20;
  testing::ScratchDir dir;
  std::vector<std::pair<const char*, fs::path>> archives;
  {
    // The content lives only while the archives are written, so the
    // children's peak RSS is the reader's own.
    const std::string data = content(size);
    dir.write("in/data.bin", data);
    const std::vector<std::pair<const char*, ZipMethod>> methods = {
        {"stored", ZipMethod::stored}, {"deflate", ZipMethod::deflate}, {"bzip2", ZipMethod::bzip2},
        {"lzma", ZipMethod::lzma},     {"zstd", ZipMethod::zstd},       {"xz", ZipMethod::xz}};
    for (const auto& [label, method] : methods) {
      archives.emplace_back(label, testing::ZipWriter().add("data.bin", data, method).write(
                                       dir.path() / (std::string(label) + ".zip")));
    }
  }
  if (auto archive = testing::make_7zip_archive(dir.path() / "in", "d64.zip", {"data.bin"},
                                                {"-mm=Deflate64", "-mx=5"})) {
    archives.emplace_back("deflate64", *archive);
  } else {
    std::printf("deflate64  skipped: 7zz is not available\n");
  }
  std::printf("one entry of %zu MiB per method\n", mib);
  std::fflush(stdout);
  for (const auto& [label, archive] : archives) measure(label, archive, size);
  return 0;
}
