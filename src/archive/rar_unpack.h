// Unpacking a RAR archive with the UnRAR library into a folder that exists.
// Only the RAR helper process runs this (rar_helper.h): a hostile archive
// can crash the library, and it must not take the program with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "result.h"
#include "unpack_budget.h"
#include "unpack_paths.h"

namespace tallyvane {

// What the unpack tells as it goes: each entry's name before the entry is
// unpacked or passed over, the bytes unpacked so far each time the library
// writes a piece of an entry, and the bytes passed over so far each time it
// decompresses a piece of an entry that is not written (in a solid archive
// every entry before the next one must be).
struct RarUnpackWatch {
  std::function<void(const std::string& name)> entry;
  std::function<void(std::uint64_t unpacked)> unpacked;
  std::function<void(std::uint64_t passed)> passed;
};

// Unpacks every entry of `archive_path` into `folder`, leaving out clutter,
// links and the entries refusal_of turns away (also those whose stored
// name is not UTF-8 where it must be, or that the library cut), within
// `limits`; data passed over is not written, so it counts towards the
// total of `limits` but not against the disk's free space. Names stored in the legacy 8-bit form read as UTF-8 when they are,
// else as GBK. An archive cut short fails as a damaged header. Fails with
// the whole error text, a fixed prefix and the cause ("解压文件失败: File
// CRC error").
Result<UnpackNames> unpack_rar(const std::string& archive_path, const std::string& folder,
                               const UnpackLimits& limits, const RarUnpackWatch& watch);

}  // namespace tallyvane
