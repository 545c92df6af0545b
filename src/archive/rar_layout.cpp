#include "rar_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "little_endian.h"
#include "posix_file.h"

namespace tallyvane {

namespace {

constexpr std::string_view kMarker4("Rar!\x1A\x07\x00", 7);
constexpr std::string_view kMarker5("Rar!\x1A\x07\x01\x00", 8);
// A self-extracting archive puts its program before the marker; the
// library looks this far for it.
constexpr std::uint64_t kMarkerSearch = 2 * 1024 * 1024;

// Format 4 block types and flags.
constexpr std::uint8_t kMainHeader4 = 0x73;
constexpr std::uint8_t kFileHeader4 = 0x74;
constexpr std::uint8_t kServiceHeader4 = 0x7A;
constexpr std::uint8_t kEndHeader4 = 0x7B;
constexpr std::uint16_t kLongBlock = 0x8000;
constexpr std::uint16_t kLargeFile = 0x0100;
constexpr std::uint16_t kEncryptedHeaders = 0x0080;
constexpr std::uint16_t kUnicodeName = 0x0200;
constexpr std::uint64_t kFixedHeader4 = 7;
// A file header's fields up to the name, without and with the high half of
// the packed size.
constexpr std::uint64_t kFileFields4 = 32;
constexpr std::uint64_t kLongestFields4 = 36;
constexpr std::size_t kNameSizeAt4 = 26;
// With the high halves of both sizes, the name starts 8 bytes later.
constexpr std::size_t kLargeNameAt4 = 40;

// Format 5 header types and flags.
constexpr std::uint64_t kFileHeader5 = 2;
constexpr std::uint64_t kEncryptionHeader5 = 4;
constexpr std::uint64_t kEndHeader5 = 5;
constexpr std::uint64_t kHasExtraArea = 0x01;
constexpr std::uint64_t kHasDataArea = 0x02;
constexpr std::uint64_t kHasTime = 0x02;
constexpr std::uint64_t kHasCrc = 0x04;
constexpr std::uint64_t kWindowsHost5 = 0;
// The most that a file header's fields up to the name take: 10 numbers of
// at most 10 bytes, the time and the CRC-32.
constexpr std::uint64_t kFieldsBeforeName5 = 10 * 10 + 8;

// The bytes of the file from `offset` on, at most `count`; fewer at its end.
std::vector<unsigned char> read_at(int fd, std::uint64_t offset, std::size_t count) {
  std::vector<unsigned char> bytes(count);
  const auto got = read_full_at(fd, offset, bytes.data(), count);
  bytes.resize(got ? *got : 0);
  return bytes;
}

// Reads format 5's variable-length integers from a bounded range.
class VintReader {
 public:
  VintReader(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t end)
      : bytes_(bytes), at_(at), end_(std::min(end, bytes.size())) {}

  std::optional<std::uint64_t> next() {
    std::uint64_t value = 0;
    for (int shift = 0; shift < 64 && at_ < end_; shift += 7) {
      const unsigned char byte = bytes_[at_++];
      value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
  std::size_t position() const { return at_; }

 private:
  const std::vector<unsigned char>& bytes_;
  std::size_t at_;
  std::size_t end_;
};

// `start` + `a` + `b` when it does not pass `size`.
std::optional<std::uint64_t> block_end(std::uint64_t start, std::uint64_t a, std::uint64_t b,
                                       std::uint64_t size) {
  if (a > size - start || b > size - start - a) return std::nullopt;
  return start + a + b;
}

RarStoredName stored_name(std::span<const unsigned char> bytes, bool utf8, bool from_windows) {
  const bool cut = bytes.size() > RAR_LONGEST_STORED_NAME;
  bytes = bytes.first(std::min(bytes.size(), RAR_LONGEST_STORED_NAME));
  return RarStoredName{std::string(bytes.begin(), bytes.end()), utf8, from_windows, cut};
}

// The name of the format 4 file header at `position`, `header_size` bytes.
std::optional<RarStoredName> stored_name4(int fd, std::uint64_t position, std::uint64_t header_size,
                                          std::uint16_t flags) {
  if ((flags & kUnicodeName) != 0) return std::nullopt;
  const auto header = read_at(fd, position, static_cast<std::size_t>(header_size));
  const std::size_t at = (flags & kLargeFile) != 0 ? kLargeNameAt4 : kFileFields4;
  if (header.size() < at) return std::nullopt;
  const std::size_t length = std::min<std::size_t>(load_le16(&header[kNameSizeAt4]), header.size() - at);
  return stored_name(std::span(header).subspan(at, length), false, false);
}

RarEnding walk_format4(int fd, std::uint64_t position, std::uint64_t size,
                       std::vector<std::optional<RarStoredName>>& names) {
  for (;;) {
    if (position == size) return RarEnding::complete;
    const auto header = read_at(fd, position, kLongestFields4);
    if (header.size() < std::min(kLongestFields4, size - position)) return RarEnding::unknown;
    if (header.size() < kFixedHeader4) return RarEnding::cut;
    const std::uint8_t type = header[2];
    const auto flags = load_le16(&header[3]);
    const std::uint64_t header_size = load_le16(&header[5]);
    if (header_size < kFixedHeader4 || !block_end(position, header_size, 0, size)) {
      return RarEnding::cut;
    }
    if (type == kEndHeader4) return RarEnding::complete;
    if (type == kMainHeader4 && (flags & kEncryptedHeaders) != 0) return RarEnding::unknown;
    // The packed size of files and service data; the added size of other
    // long blocks.
    const bool packed = type == kFileHeader4 || type == kServiceHeader4;
    const bool large = packed && (flags & kLargeFile) != 0;
    const std::uint64_t fields = packed ? (large ? kLongestFields4 : kFileFields4)
                                 : (flags & kLongBlock) != 0 ? kFixedHeader4 + 4
                                                             : kFixedHeader4;
    if (header_size < fields) return RarEnding::cut;
    if (type == kFileHeader4) names.push_back(stored_name4(fd, position, header_size, flags));
    std::uint64_t data_size = fields > kFixedHeader4 ? load_le32(&header[7]) : 0;
    if (large) data_size |= std::uint64_t{load_le32(&header[32])} << 32;
    const auto end = block_end(position, header_size, data_size, size);
    if (!end) return RarEnding::cut;
    position = *end;
  }
}

// The name of the format 5 file header whose fields start `fields_at` bytes
// into the header at `position`, `header_end` its end.
std::optional<RarStoredName> stored_name5(int fd, std::uint64_t position, std::uint64_t fields_at,
                                          std::uint64_t header_end) {
  // Enough to tell a name longer than the longest kept.
  const std::uint64_t wanted = fields_at + kFieldsBeforeName5 + RAR_LONGEST_STORED_NAME + 1;
  const auto header = read_at(fd, position, static_cast<std::size_t>(std::min(header_end - position, wanted)));
  VintReader fields(header, static_cast<std::size_t>(fields_at), header.size());
  const auto type = fields.next();
  const auto flags = fields.next();
  if (!type || !flags) return std::nullopt;
  if ((*flags & kHasExtraArea) != 0 && !fields.next()) return std::nullopt;
  if ((*flags & kHasDataArea) != 0 && !fields.next()) return std::nullopt;
  const auto file_flags = fields.next();
  if (!file_flags || !fields.next() || !fields.next()) return std::nullopt;  // sizes and attributes
  // The modification time and the data's CRC-32, when present, take 4 bytes each.
  std::size_t at = fields.position() + ((*file_flags & kHasTime) != 0 ? 4 : 0) +
                   ((*file_flags & kHasCrc) != 0 ? 4 : 0);
  VintReader rest(header, at, header.size());
  const auto compression = rest.next();
  const auto host = rest.next();
  const auto length = rest.next();
  if (!compression || !host || !length) return std::nullopt;
  const auto stored = std::min<std::uint64_t>(*length, header.size() - rest.position());
  return stored_name(std::span(header).subspan(rest.position(), static_cast<std::size_t>(stored)), true,
                     *host == kWindowsHost5);
}

RarEnding walk_format5(int fd, std::uint64_t position, std::uint64_t size,
                       std::vector<std::optional<RarStoredName>>& names) {
  constexpr std::size_t kCrcSize = 4;
  for (;;) {
    if (position == size) return RarEnding::cut;  // no end-of-archive block
    const auto header = read_at(fd, position, 64);
    VintReader sizes(header, kCrcSize, header.size());
    const auto header_size = sizes.next();
    if (!header_size || *header_size == 0) return RarEnding::cut;
    const std::uint64_t prefix = sizes.position();
    const auto header_end = block_end(position, prefix, *header_size, size);
    if (!header_end) return RarEnding::cut;
    VintReader fields(header, prefix, prefix + *header_size);
    const auto type = fields.next();
    const auto flags = fields.next();
    if (!type || !flags) return RarEnding::cut;
    if (*type == kEndHeader5) return RarEnding::complete;
    if (*type == kEncryptionHeader5) return RarEnding::unknown;
    if (*type == kFileHeader5) names.push_back(stored_name5(fd, position, prefix, *header_end));
    if ((*flags & kHasExtraArea) != 0 && !fields.next()) return RarEnding::cut;
    std::uint64_t data_size = 0;
    if ((*flags & kHasDataArea) != 0) {
      const auto declared = fields.next();
      if (!declared) return RarEnding::cut;
      data_size = *declared;
    }
    const auto end = block_end(*header_end, 0, data_size, size);
    if (!end) return RarEnding::cut;
    position = *end;
  }
}

}  // namespace

RarLayout read_rar_layout(const std::string& archive_path) {
  RarLayout layout;
  const UniqueFd fd(open(archive_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return layout;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const auto start = read_at(fd.get(), 0, static_cast<std::size_t>(std::min(size, kMarkerSearch)));
  const std::string_view head(reinterpret_cast<const char*>(start.data()), start.size());
  const std::size_t at4 = head.find(kMarker4);
  const std::size_t at5 = head.find(kMarker5);
  if (at4 == std::string_view::npos && at5 == std::string_view::npos) return layout;
  layout.ending = at4 < at5 ? walk_format4(fd.get(), at4 + kMarker4.size(), size, layout.names)
                            : walk_format5(fd.get(), at5 + kMarker5.size(), size, layout.names);
  return layout;
}

}  // namespace tallyvane
