// Unpacking a RAR archive with the UnRAR library into a folder that exists.
// Only the RAR helper process runs this (rar_helper.h): a hostile archive
// can crash the library, and it must not take the program with it.
#pragma once

#include <functional>
#include <string>

#include "result.h"
#include "unpack_budget.h"

namespace tallyvane {

// Told each entry's name before the entry is unpacked or passed over.
using RarEntryNotice = std::function<void(const std::string& name)>;

// Unpacks every entry of `archive_path` into `folder`, leaving out clutter,
// links and names that would leave the folder, within `limits`. An archive
// cut short fails as a damaged header. Fails with the whole error text, a
// fixed prefix and the cause ("解压文件失败: File CRC error").
Result<void> unpack_rar(const std::string& archive_path, const std::string& folder,
                        const UnpackLimits& limits, const RarEntryNotice& notice);

}  // namespace tallyvane
