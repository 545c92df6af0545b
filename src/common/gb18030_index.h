// The GB18030 tables of the web's encoding rules (generated data).
#pragma once

#include <array>
#include <cstdint>

namespace tallyvane {

// Code point of each two-byte pointer: (lead - 0x81) * 190 + trail offset.
extern const std::array<std::uint16_t, 23940> kGb18030Index;

// Four-byte ranges: the first pointer of a run and its first code point,
// ascending by pointer.
struct Gb18030Range {
  std::uint32_t pointer;
  std::uint32_t code_point;
};
extern const std::array<Gb18030Range, 207> kGb18030Ranges;

}  // namespace tallyvane
