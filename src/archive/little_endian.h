// Little-endian integers of the archive formats, read from raw bytes.
#pragma once

#include <cstdint>

namespace tallyvane {

inline std::uint16_t load_le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t load_le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

inline std::uint64_t load_le64(const unsigned char* p) {
  return load_le32(p) | std::uint64_t{load_le32(p + 4)} << 32;
}

}  // namespace tallyvane
