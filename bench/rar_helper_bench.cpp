// What unpacking RAR archives in the helper process costs. First, per
// archive, the median wall time of unpacking in the helper and in the
// program's own process, for an archive of one entry and for one of 200
// entries (both stored, 64 KiB an entry), into a fresh temporary folder each
// time. Then how fast the helper passes over clutter before an invoice: in
// a solid archive the library must read through it (stored here, as the
// test writer makes archives: every byte read and checked, nothing to
// decompress), in one that is not solid it seeks past it. Last, when the
// watchdog (silence limit 1 s) stops a helper that is silent and idle, and
// that it waits for one that is silent but busy for 3 s.
//
//   rar_helper_bench [--rounds N] [--passed-mib N]
#include <unistd.h>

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
#include "rar_helper.h"
#include "rar_unpack.h"
#include "rar_writer.h"
#include "scratch_dir.h"
#include "timing.h"
#include "utf8_locale.h"
#include "zip_writer.h"

namespace {

using namespace tallyvane;
using testing::median_ms;
using Clock = std::chrono::steady_clock;

void require(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(2);
  }
}

void helper_against_in_process(const testing::ScratchDir& work, int rounds) {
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
      const auto unpacked = unpack_rar(archive, temp->path(), limits,
                                       {[](const std::string&) {}, [](std::uint64_t) {}, [](std::uint64_t) {}});
      require(unpacked.ok(), unpacked ? "" : unpacked.error());
    });
    std::printf("%3d entries: in the helper %.2f ms, in process %.2f ms, the helper's cost %.2f ms (median of %d)\n",
                entries, helper, in_process, helper - in_process, rounds);
  }
}

void passing_over_clutter(const testing::ScratchDir& work, int mebibytes) {
  const std::vector<testing::RarEntry> content = {
      {".logs/trace.log", std::string(static_cast<std::size_t>(mebibytes) << 20, '\0')}, {"a.pdf", "invoice"}};
  constexpr int kRounds = 3;
  for (const auto packing : {testing::RarPacking::solid, testing::RarPacking::separate}) {
    const bool solid = packing == testing::RarPacking::solid;
    const std::string archive =
        work.write("clutter.rar", testing::make_rar(testing::RarFormat::rar5, content, packing)).string();
    const double ms = median_ms(kRounds, [&] {
      const auto temp = extract_rar_to_temp(archive);
      require(temp.ok(), temp ? "" : temp.error());
    });
    std::printf("%d MiB of clutter before an invoice, %s: %.0f ms, %.2f s per GiB (median of %d)\n", mebibytes,
                solid ? "solid" : "not solid", ms, ms / 1000.0 * 1024.0 / mebibytes, kRounds);
  }
}

void watchdog(const testing::ScratchDir& work) {
  using namespace std::chrono_literals;
  const struct {
    const char* label;
    const char* script;
  } helpers[] = {
      {"silent and idle", "exec sleep 30"},
      {"silent and busy for 3 s",
       R"(exec /bin/bash -c 'end=$(( ${EPOCHREALTIME/[.,]/} + 3000000 )); )"
       R"(while (( ${EPOCHREALTIME/[.,]/} < end )); do :; done; echo {\"done\":true} >&3')"},
  };
  int never_readable[2];
  require(pipe(never_readable) == 0, "no pipe");
  for (const auto& helper : helpers) {
    const auto path = work.write("helper", std::string("#!/bin/sh\n") + helper.script + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    const auto start = Clock::now();
    const auto outcome = unpack_rar_in_helper(path.string(), "a.rar", work.path().string(), unpack_limits_for(0),
                                              never_readable[0], 1s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string verdict = outcome ? "finished" : "stopped (" + outcome.error() + ")";
    std::printf("watchdog, limit 1 s: a helper %s %s after %.2f s\n", helper.label, verdict.c_str(), seconds);
  }
  close(never_readable[0]);
  close(never_readable[1]);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 100;
  int passed_mib = 256;
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 < argc && option == "--rounds") {
      rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (i + 1 < argc && option == "--passed-mib") {
      passed_mib = std::max(1, std::atoi(argv[i + 1]));
    } else {
      std::fprintf(stderr, "usage: rar_helper_bench [--rounds N] [--passed-mib N]\n");
      return 1;
    }
  }
  use_utf8_ctype();
  const testing::ScratchDir work;
  helper_against_in_process(work, rounds);
  passing_over_clutter(work, passed_mib);
  watchdog(work);
  return 0;
}
