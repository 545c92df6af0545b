// Unpacking ZIP and RAR archives into fresh temporary folders, leaving out
// operating-system clutter. Nothing is ever written outside the folder:
// entries whose names are absolute or climb out with ".." are passed over,
// links are never created, and an entry whose name is taken by an earlier
// one is written beside it as "name (2).ext" instead of replacing it. What
// an archive may unpack is bounded (unpack_budget.h). RAR archives are
// unpacked by the RAR helper process (rar_helper.h).
#pragma once

#include <string>

#include "result.h"
#include "temp_dir.h"
#include "unpack_budget.h"

namespace tallyvane {

// Each fails with a fixed Chinese prefix ending in ": " and the cause; on
// failure nothing of the temporary folder is left behind. The one-argument
// forms bound the unpacked data by the archive's size.
Result<TempDir> extract_zip_to_temp(const std::string& zip_path);
Result<TempDir> extract_zip_to_temp(const std::string& zip_path, const UnpackLimits& limits);
Result<TempDir> extract_rar_to_temp(const std::string& rar_path);
Result<TempDir> extract_rar_to_temp(const std::string& rar_path, const UnpackLimits& limits);

}  // namespace tallyvane
