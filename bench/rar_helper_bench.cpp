// What unpacking a RAR archive in the helper process costs over unpacking
// it in the program's own process, per archive: the median wall time of
// each way, for an archive of one entry and for one of 200 entries (both
// stored, 64 KiB an entry), into a fresh temporary folder each time.
//
//   rar_helper_bench [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive_extractor.h"
#include "rar_unpack.h"
#include "rar_writer.h"
#include "scratch_dir.h"
#include "utf8_locale.h"
#include "zip_writer.h"

namespace {

using namespace tallyvane;
using Clock = std::chrono::steady_clock;

double median_ms(int rounds, const std::function<void()>& work) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

void require(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 100;
  if (argc == 3 && std::string(argv[1]) == "--rounds") {
    rounds = std::max(1, std::atoi(argv[2]));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: rar_helper_bench [--rounds N]\n");
    return 1;
  }
  use_utf8_ctype();
  const testing::ScratchDir work;
  for (const int entries : {1, 200}) {
    std::vector<testing::RarEntry> content;
    for (int i = 0; i < entries; ++i) {
      content.push_back({"发票/" + std::to_string(i) + ".pdf", testing::noise(64 * 1024, i + 1)});
    }
    const std::string archive =
        work.write(std::to_string(entries) + ".rar", testing::make_rar(testing::RarFormat::rar5, content)).string();
    const UnpackLimits limits = unpack_limits_for_file(archive);

    const double helper = median_ms(rounds, [&] {
      const auto temp = extract_rar_to_temp(archive);
      require(temp.ok(), temp ? "" : temp.error());
    });
    const double in_process = median_ms(rounds, [&] {
      auto temp = TempDir::create();
      require(temp.ok(), temp ? "" : temp.error());
      const auto unpacked = unpack_rar(archive, temp->path(), limits, {[](const std::string&) {}, [](std::uint64_t) {}});
      require(unpacked.ok(), unpacked ? "" : unpacked.error());
    });
    std::printf("%3d entries: in the helper %.2f ms, in process %.2f ms, the helper's cost %.2f ms (median of %d)\n",
                entries, helper, in_process, helper - in_process, rounds);
  }
  return 0;
}
