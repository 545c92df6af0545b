// Builds ZIP archives byte by byte for tests: any stored name bytes, every
// compression method the reader knows, and deliberately damaged records.
// Archives that need an outside encoder (Deflate64, PPMd, encryption) are
// made by 7-Zip's `7zz` through make_7zip_archive().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane::testing {

enum class ZipMethod : std::uint16_t {
  stored = 0,
  deflate = 8,
  bzip2 = 12,
  lzma = 14,  // written with the end marker (flag bit 1)
  zstd = 93,
  xz = 95,
};

struct ZipWriterEntry {
  std::string name;  // stored exactly as given: any bytes, any encoding
  std::string data;  // the uncompressed content
  ZipMethod method = ZipMethod::stored;
  bool utf8_flag = false;        // sets flag bit 11 ("names are UTF-8")
  bool data_descriptor = false;  // zero sizes and CRC in the local header, a descriptor after the data
  bool zip64 = false;            // sizes and offset in the ZIP64 extra field
  std::optional<std::uint32_t> crc32;  // stored instead of the real CRC-32
  std::optional<std::uint64_t> declared_size;  // stored instead of the real uncompressed size
  std::uint16_t extra_flags = 0;  // further general-purpose flag bits (e.g. 1: encrypted)
  std::optional<std::uint16_t> method_number;  // stored instead of `method`, with the data left as written
};

class ZipWriter {
 public:
  // Adds an entry; `name` ending in "/" makes a directory entry.
  ZipWriter& add(std::string name, std::string data, ZipMethod method = ZipMethod::stored);
  ZipWriter& add(ZipWriterEntry entry);
  // Writes the ZIP64 end record and locator even when nothing needs them.
  ZipWriter& zip64_end(bool on = true);
  ZipWriter& comment(std::string text);

  // The whole archive.
  std::string bytes() const;
  // Writes the archive to `path` and returns `path`.
  std::filesystem::path write(const std::filesystem::path& path) const;

 private:
  std::vector<ZipWriterEntry> entries_;
  bool zip64_end_ = false;
  std::string comment_;
};

// `data` compressed as `method` stores it inside a ZIP entry.
std::string zip_compress(ZipMethod method, std::string_view data);

// CRC-32 of `data` as ZIP stores it.
std::uint32_t zip_crc32(std::string_view data);

// An entry of `mebibytes` MiB of zero bytes, deflated: about 1 KiB of
// archive per MiB it unpacks to, made without ever holding those bytes.
ZipWriterEntry zeros_entry(std::string name, std::uint64_t mebibytes);

// Deterministic bytes that compress poorly (a simple generator from `seed`).
std::string noise(std::size_t size, std::uint32_t seed = 1);

// Runs `7zz a -tzip <switches> <archive> <files...>` inside `folder`, where
// the files (relative names) must already lie; returns the archive's path,
// or nothing when 7zz is missing or fails.
std::optional<std::filesystem::path> make_7zip_archive(const std::filesystem::path& folder,
                                                       const std::string& archive_name,
                                                       const std::vector<std::string>& files,
                                                       const std::vector<std::string>& switches);

}  // namespace tallyvane::testing
