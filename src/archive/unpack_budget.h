// The bound on what one archive may unpack: a total that no real invoice
// archive reaches, and free space that must remain on the disk.
#pragma once

#include <cstdint>
#include <string>

#include "result.h"

namespace tallyvane {

struct UnpackLimits {
  std::uint64_t max_bytes = 0;       // unpacked bytes in all
  std::uint64_t min_free_bytes = 0;  // free space left on the folder's disk
};

// For an archive of `archive_bytes`: 100 times its size, at least 512 MiB,
// while at least 128 MiB stay free.
UnpackLimits unpack_limits_for(std::uint64_t archive_bytes);
// The same for the archive file at `path` (the floor when it cannot be read).
UnpackLimits unpack_limits_for_file(const std::string& path);

// Counts the bytes an extraction decompresses: those it writes into
// `folder`, and those the library must decompress without writing them (an
// entry passed over in a solid archive), which cost time, not disk.
class UnpackBudget {
 public:
  UnpackBudget(UnpackLimits limits, std::string folder)
      : limits_(limits), folder_(std::move(folder)) {}

  // Takes `bytes` that are about to be written. Fails with the reason, a
  // text without prefix, once the total passes the bound or the disk's free
  // space would fall below the reserve.
  Result<void> take(std::uint64_t bytes);
  // Takes `bytes` that are decompressed and not written: they count towards
  // the total, not against the disk's free space.
  Result<void> pass(std::uint64_t bytes);
  // The bytes taken so far, written or passed.
  std::uint64_t taken() const { return taken_; }

 private:
  UnpackLimits limits_;
  std::string folder_;
  std::uint64_t taken_ = 0;
  std::uint64_t next_space_check_ = 0;  // free space is looked at now and then
};

}  // namespace tallyvane
