// libFuzzer target: any bytes as a RAR archive, walked for its ending and
// unpacked the way the RAR helper does it. Nothing may crash, and nothing
// may be left or written anywhere but inside the unpack's own temporary
// folder, which is gone once its owner lets go of it.
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "rar_layout.h"
#include "rar_unpack.h"
#include "temp_dir.h"
#include "utf8_locale.h"

namespace fs = std::filesystem;

namespace {

// TMPDIR and the working folder both point into a sandbox that must be
// empty after every input, but for the temporary folders' parent.
const fs::path& sandbox() {
  static const fs::path path = [] {
    std::string made = (fs::temp_directory_path() / "rar-fuzz-XXXXXX").string();
    if (mkdtemp(made.data()) == nullptr) abort();
    fs::create_directories(fs::path(made) / "tmp/work");
    setenv("TMPDIR", (fs::path(made) / "tmp").c_str(), 1);
    fs::current_path(fs::path(made) / "tmp/work");
    tallyvane::use_utf8_ctype();
    return fs::path(made);
  }();
  return path;
}

void require_only_the_work_folder() {
  const fs::path parent = fs::path("tmp") / ("tallyvane-" + std::to_string(geteuid()));
  for (const auto& entry : fs::recursive_directory_iterator(sandbox())) {
    const fs::path relative = fs::relative(entry.path(), sandbox());
    if (relative != "tmp" && relative != "tmp/work" && relative != parent) {
      std::fprintf(stderr, "left behind or escaped: %s\n", relative.c_str());
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sandbox();
  const int fd = memfd_create("rar-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    const std::string archive = "/proc/self/fd/" + std::to_string(fd);
    static_cast<void>(tallyvane::read_rar_layout(archive));
    auto temp = tallyvane::TempDir::create();
    if (temp) {
      const tallyvane::RarUnpackWatch watch{[](const std::string&) {}, [](std::uint64_t) {},
                                            [](std::uint64_t) {}};
      static_cast<void>(tallyvane::unpack_rar(archive, temp->path(), tallyvane::unpack_limits_for(size), watch));
    }
  }
  close(fd);
  require_only_the_work_folder();
  return 0;
}
