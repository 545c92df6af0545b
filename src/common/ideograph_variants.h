// Look-alike code points of CJK ideographs (generated data): the Kangxi and
// supplementary radicals and the compatibility ideographs that some PDF
// producers emit in place of the unified ideograph they draw.
#pragma once

#include <array>

namespace tallyvane {

struct IdeographVariant {
  char32_t variant;
  char32_t unified;  // the variant's NFKC form
};

// Ascending by variant.
extern const std::array<IdeographVariant, 676> kIdeographVariants;

}  // namespace tallyvane
