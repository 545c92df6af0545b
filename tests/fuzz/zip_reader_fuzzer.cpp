// libFuzzer target: any bytes as a ZIP archive, as a Deflate64 stream and as
// an entry name. Nothing may crash, hang or read out of bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "deflate64.h"
#include "text_decoding.h"
#include "zip_reader.h"

namespace {

// Enough output to walk through every decoder's states, small enough to
// keep each run quick.
constexpr std::size_t kOutputLimit = std::size_t{4} << 20;

void read_archive(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("zip-fuzz", MFD_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return;
  }
  auto archive = tallyvane::ZipArchive::open("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  if (!archive) return;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    static_cast<void>(tallyvane::decode_entry_name(archive->entry(i).raw_name));
    if (!archive->open_entry(i)) continue;
    std::size_t total = 0;
    static_cast<void>(archive->read_entry(i, [&](std::span<const char> chunk) -> tallyvane::Result<void> {
      total += chunk.size();
      if (total > kOutputLimit) return tallyvane::fail("enough");
      return {};
    }));
  }
}

void inflate(const std::uint8_t* data, std::size_t size) {
  bool given = false;
  std::size_t total = 0;
  static_cast<void>(tallyvane::inflate64(
      [&]() -> tallyvane::Result<std::span<const std::uint8_t>> {
        if (given) return std::span<const std::uint8_t>();
        given = true;
        return std::span(data, size);
      },
      [&](std::span<const std::uint8_t> chunk) -> tallyvane::Result<void> {
        total += chunk.size();
        if (total > kOutputLimit) return tallyvane::fail("enough");
        return {};
      }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  read_archive(data, size);
  inflate(data, size);
  static_cast<void>(tallyvane::decode_entry_name(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
