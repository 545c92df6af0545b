/*
 * Names an invoice's category: a railway e-ticket is known by its labels, else the first name
 * between asterisks that is at least half CJK ideographs is taken with its spaces removed, else
 * "其他".
 */
#include "item_extractor.h"

#include "text_util.h"
#include "unicode_regex.h"

namespace tallyvane {
namespace {

constexpr char32_t kCjkFirst = 0x4E00;
constexpr char32_t kCjkLast = 0x9FFF;

// At least half of the name's characters are CJK ideographs.
bool is_mostly_chinese(std::string_view name) {
  const std::u32string chars = decode_utf8(name);
  std::size_t cjk = 0;
  for (char32_t c : chars) {
    if (c >= kCjkFirst && c <= kCjkLast) ++cjk;
  }
  // Compares without division: "A现" has 1 ideograph of 2 characters, 2 ≥ 2, so it passes.
  return 2 * cjk >= chars.size();
}

}  // namespace

bool is_railway_ticket(std::string_view text) {
  const std::string folded = fold_ideograph_variants(text);
  if (contains(folded, "铁路电子客票")) return true;
  // The air itinerary prints 电子客票号码: only the railway ticket's label
  // ends at 号.
  constexpr std::string_view kTicketNumber = "电子客票号";
  // Every occurrence is checked, so an earlier 电子客票号码 does not hide a later bare 电子客票号.
  for (auto at = folded.find(kTicketNumber); at != std::string::npos;
       at = folded.find(kTicketNumber, at + 1)) {
    if (!std::string_view(folded).substr(at + kTicketNumber.size()).starts_with("码")) return true;
  }
  return false;
}

std::string extract_category_from_text(std::string_view text) {
  if (is_railway_ticket(text)) return "铁路客运";
  static const Regex pattern = fixed_regex(CATEGORY_PATTERN);
  const std::string folded = fold_ideograph_variants(text);
  for (const RegexMatch& match : pattern.find_all(folded)) {
    std::string name = remove_white_space(*match.group(1));
    // A name not mostly ideographs is passed over and the next match tried.
    if (is_mostly_chinese(name)) return name;
  }
  return "其他";
}

}  // namespace tallyvane
