// Readable test messages for the extractors' records.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "amount_extractor.h"
#include "buyer_extractor.h"

namespace tallyvane {

// An absent value prints as (none) and a present one in quotes, so an empty string shows as "" and
// stays distinct from absence.
inline std::ostream& operator<<(std::ostream& out, const std::optional<std::string>& text) {
  return text ? out << '"' << *text << '"' : out << "(none)";
}

// gtest calls PrintTo to show a BuyerInfo in failure messages instead of its raw bytes.
inline void PrintTo(const BuyerInfo& info, std::ostream* out) {
  *out << "{name " << info.name << ", tax_id " << info.tax_id << "}";
}

// The amount is printed bare and the label in quotes.
inline void PrintTo(const AmountMatch& match, std::ostream* out) {
  *out << "{" << match.amount << ", \"" << match.label << "\"}";
}

}  // namespace tallyvane
