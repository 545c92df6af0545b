// Unpacking ZIP and RAR archives into fresh temporary folders, leaving out
// operating-system clutter. Nothing is ever written outside the folder:
// entries whose names are absolute or climb out with ".." are not unpacked,
// nor are entries whose names cannot be read or are too long; each such
// file entry is told with the reason. Links are never created. A name the
// file system cannot take is written shorter, and an entry whose name is
// taken by an earlier one is written beside it as "name (2).ext" instead of
// replacing it; the names in the archive are told for both. What an archive
// may unpack is bounded (unpack_budget.h). RAR archives are unpacked by the
// RAR helper process (rar_helper.h).
#pragma once

#include <string>

#include "result.h"
#include "temp_dir.h"
#include "unpack_budget.h"
#include "unpack_paths.h"

namespace tallyvane {

// A filled temporary folder, and what its files' own names do not tell.
struct UnpackedArchive {
  TempDir folder;
  UnpackNames names;
};

// Each fails with a fixed Chinese prefix ending in ": " and the cause; on
// failure nothing of the temporary folder is left behind. The one-argument
// forms bound the unpacked data by the archive's size.
Result<UnpackedArchive> extract_zip_to_temp(const std::string& zip_path);
Result<UnpackedArchive> extract_zip_to_temp(const std::string& zip_path, const UnpackLimits& limits);
Result<UnpackedArchive> extract_rar_to_temp(const std::string& rar_path);
Result<UnpackedArchive> extract_rar_to_temp(const std::string& rar_path, const UnpackLimits& limits);

}  // namespace tallyvane
