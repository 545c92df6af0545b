// The category of an invoice: railway passenger transport for a railway
// e-ticket, else the first mostly Chinese name between two asterisks.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane {

// A name of 1 to 10 characters between two asterisks (group 1). Some text
// layers put a space between glyphs (* 现 代 服 务 *): spaces on one line
// around and inside the name are allowed and dropped from it.
inline constexpr std::string_view CATEGORY_PATTERN =
    R"(\*\h*([^\*\d\s](?:\h*[^\*\d\s]){0,9})\h*\*)";

// True when the text holds "铁路电子客票", or "电子客票号" other than in
// the air itinerary's "电子客票号码" (look-alike ideographs folded).
bool is_railway_ticket(std::string_view text);

// "铁路客运", the first accepted name, or "其他"; look-alike ideographs
// are folded first.
std::string extract_category_from_text(std::string_view text);

}  // namespace tallyvane
