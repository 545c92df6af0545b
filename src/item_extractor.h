// The category of an invoice: railway passenger transport for a railway
// e-ticket, else the first mostly Chinese name between two asterisks.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane {

// A name of 1 to 10 characters between two asterisks (group 1).
inline constexpr std::string_view CATEGORY_PATTERN = R"(\*([^\*\d\s]{1,10})\*)";

// True when the text holds "铁路电子客票" or "电子客票号".
bool is_railway_ticket(std::string_view text);

// "铁路客运", the first accepted name, or "其他".
std::string extract_category_from_text(std::string_view text);

}  // namespace tallyvane
