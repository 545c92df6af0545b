/*
 * Unpacks an archive into a new TempDir. For ZIP, extract_zip_to_temp opens the archive and hands
 * each entry in turn to extract_zip_entry, sharing one UnpackBudget, UnpackTargets and
 * UnpackNames. It stops at the first failure or when the folder's stop is requested, and marks the
 * folder filled only after every entry succeeds. RAR unpacking is handed whole to the helper
 * process, together with the folder's stop descriptor.
 */
#include "archive_extractor.h"

#include <fcntl.h>

#include <cerrno>
#include <span>
#include <utility>

#include "path_text.h"
#include "posix_file.h"
#include "rar_helper.h"
#include "text_decoding.h"
#include "zip_reader.h"

namespace tallyvane {

namespace {

constexpr const char* kClosing = "程序正在退出";

Result<void> extract_zip_entry(const ZipArchive& archive, std::size_t index, const TempDir& temp,
                               UnpackBudget& budget, UnpackTargets& targets, UnpackNames& names) {
  if (auto opened = archive.open_entry(index); !opened) {
    return fail("无法读取 ZIP 内文件: " + opened.error());
  }
  const ZipEntry& entry = archive.entry(index);
  const std::string name = decode_entry_name(entry.raw_name);
  // Before the clutter test, which a name such as "../a.pdf" passes.
  if (auto refusal = refusal_of(name)) {
    // Refused directories are dropped without a record; only file entries are told.
    if (!entry.is_directory) names.refused.push_back({name, std::move(*refusal)});
    return {};
  }
  if (is_system_file(name)) return {};

  if (entry.is_directory) {
    if (auto made = targets.folder(name); !made) return fail("无法创建目录: " + made.error());
    return {};
  }
  auto file_path = targets.file(name);
  if (!file_path) return fail("无法创建父目录: " + file_path.error());
  // O_EXCL and O_NOFOLLOW make creation fail if anything, a link included, already sits at the
  // path. Mode 0600 leaves the file readable by its owner only.
  UniqueFd file(open(file_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return fail("无法创建文件: " + os_error_text(errno));
  // Each chunk is checked against the stop request and charged to the budget before it is written,
  // so an entry over budget stops before those bytes reach the file.
  auto copied = archive.read_entry(index, [&](std::span<const char> chunk) -> Result<void> {
    if (temp.stop_requested()) return fail(kClosing);
    if (auto taken = budget.take(chunk.size()); !taken) return taken;
    return write_all(file.get(), chunk);
  });
  if (!copied) return fail("无法写入文件: " + copied.error());
  // The close result is checked because a write error may only show at close.
  if (const int error = file.close(); error != 0) return fail("无法写入文件: " + os_error_text(error));
  return {};
}

}  // namespace

Result<UnpackedArchive> extract_zip_to_temp(const std::string& zip_path) {
  return extract_zip_to_temp(zip_path, unpack_limits_for_file(zip_path));
}

Result<UnpackedArchive> extract_zip_to_temp(const std::string& zip_path, const UnpackLimits& limits) {
  // The descriptor is only a probe and closes at once. It lets a file that cannot be opened be
  // reported with the system's error text.
  if (!UniqueFd(open(zip_path.c_str(), O_RDONLY | O_CLOEXEC))) {
    return fail("无法打开 ZIP 文件: " + os_error_text(errno));
  }
  auto archive = ZipArchive::open(zip_path);
  if (!archive) return fail("无法读取 ZIP 文件: " + archive.error());
  auto temp = TempDir::create();
  if (!temp) return fail("无法创建临时目录: " + temp.error());
  UnpackBudget budget(limits, temp->path());
  UnpackTargets targets(temp->path());
  UnpackNames names;
  for (std::size_t index = 0; index < archive->size(); ++index) {
    if (temp->stop_requested()) return fail("无法写入文件: " + std::string(kClosing));
    TRY(extract_zip_entry(*archive, index, *temp, budget, targets, names));
  }
  temp->mark_filled();
  // Taken after all entries, once every renaming is known.
  names.renamed = targets.renamed();
  return UnpackedArchive{std::move(temp).value(), std::move(names)};
}

Result<UnpackedArchive> extract_rar_to_temp(const std::string& rar_path) {
  return extract_rar_to_temp(rar_path, unpack_limits_for_file(rar_path));
}

Result<UnpackedArchive> extract_rar_to_temp(const std::string& rar_path, const UnpackLimits& limits) {
  auto temp = TempDir::create();
  if (!temp) return fail("无法创建临时目录: " + temp.error());
  auto names = TRY(unpack_rar_in_helper(rar_helper_path(), rar_path, temp->path(), limits, temp->stop_fd()));
  temp->mark_filled();
  return UnpackedArchive{std::move(temp).value(), std::move(names)};
}

}  // namespace tallyvane
