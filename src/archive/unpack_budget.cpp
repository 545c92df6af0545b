/*
 * Derives each archive's unpack bounds and counts decompressed bytes against them. An UnpackBudget
 * adds every piece through pass, which only checks the total, or take, which calls pass first and
 * then compares the folder's disk free space with the reserve plus the piece, but only each time
 * the total crosses a checkpoint that starts at zero.
 */
#include "unpack_budget.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>

namespace tallyvane {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kSizeFactor = 100;
constexpr std::uint64_t kFloor = 512 * kMiB;
constexpr std::uint64_t kFreeReserve = 128 * kMiB;
// Free space is looked at before the first write and after each such step.
constexpr std::uint64_t kSpaceCheckStep = 8 * kMiB;

std::string mib(std::uint64_t bytes) { return std::to_string(bytes / kMiB) + " MiB"; }

}  // namespace

UnpackLimits unpack_limits_for(std::uint64_t archive_bytes) {
  // Saturates rather than wrapping. A 2 MiB archive scales to 200 MiB and is raised to the 512 MiB
  // floor.
  const std::uint64_t scaled = archive_bytes > UINT64_MAX / kSizeFactor ? UINT64_MAX
                                                                        : archive_bytes * kSizeFactor;
  return UnpackLimits{std::max(scaled, kFloor), kFreeReserve};
}

UnpackLimits unpack_limits_for_file(const std::string& path) {
  struct stat info {};
  const bool readable = stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  return unpack_limits_for(readable ? static_cast<std::uint64_t>(info.st_size) : 0);
}

Result<void> UnpackBudget::pass(std::uint64_t bytes) {
  // The remaining room is clamped at zero, so the subtraction cannot wrap.
  if (bytes > limits_.max_bytes - std::min(taken_, limits_.max_bytes)) {
    return fail("解压后的内容超过上限 " + mib(limits_.max_bytes) + "，已停止解压");
  }
  taken_ += bytes;
  return {};
}

Result<void> UnpackBudget::take(std::uint64_t bytes) {
  TRY(pass(bytes));
  if (taken_ >= next_space_check_) {
    next_space_check_ = taken_ + kSpaceCheckStep;
    struct statvfs disk {};
    // When statvfs fails, the free-space check is skipped and the piece is allowed.
    if (statvfs(folder_.c_str(), &disk) == 0) {
      const std::uint64_t free = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
      if (free < limits_.min_free_bytes + bytes) {
        return fail("磁盘剩余空间不足（需保留 " + mib(limits_.min_free_bytes) + "），已停止解压");
      }
    }
  }
  return {};
}

}  // namespace tallyvane
