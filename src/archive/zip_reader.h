// Reading ZIP archives: the central directory (with ZIP64 records) and the
// entries' data, decompressed and checked, streamed in chunks.
//
// Methods read: stored (0), deflate (8), Deflate64 (9), bzip2 (12), LZMA (14),
// Zstandard (93) and XZ (95). Encrypted entries are never read: no password
// is ever given. Errors are the reader's cause texts ("invalid Zip archive: ",
// "unsupported Zip archive: " or "i/o error: " and a detail); callers put
// their own prefix in front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "posix_file.h"
#include "result.h"

namespace tallyvane {

// One entry of the central directory.
struct ZipEntry {
  std::string raw_name;  // the name's bytes exactly as stored
  bool is_directory = false;  // the stored name ends in "/" or "\"
  bool encrypted = false;     // flag bit 0, or the AES method (99)
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t local_header_offset = 0;
};

// Receives an entry's decompressed data, one chunk at a time; an error ends
// the read and is passed on unchanged.
using ZipDataSink = std::function<Result<void>(std::span<const char> chunk)>;

// An open archive: the file and its central directory. Move-only; the file is
// closed with the object.
class ZipArchive {
 public:
  // Opens `path`, which must be a regular file, and reads its central
  // directory.
  static Result<ZipArchive> open(const std::filesystem::path& path);

  // The number of entries, in the order of the central directory.
  std::size_t size() const { return entries_.size(); }
  // The entry at `index` (0 <= index < size()).
  const ZipEntry& entry(std::size_t index) const { return entries_[index]; }

  // Checks that the entry at `index` can be read: not encrypted
  // ("unsupported Zip archive: Password required to decrypt file"), a method
  // this reader knows ("unsupported Zip archive: Compression method not
  // supported"), and a sound local header.
  Result<void> open_entry(std::size_t index) const;

  // Streams the decompressed data of the entry at `index` into `sink`, in
  // chunks of at most 64 KiB. Fails when the entry cannot be opened, the data
  // is damaged, it is longer or shorter than the declared size, or its
  // CRC-32 differs; the sink may then already have received data.
  Result<void> read_entry(std::size_t index, const ZipDataSink& sink) const;

 private:
  explicit ZipArchive(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
  std::uint64_t file_size_ = 0;
  std::vector<ZipEntry> entries_;
};

}  // namespace tallyvane
