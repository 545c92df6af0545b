/*
 * Finds an invoice buyer's name and tax identifier in three ways: regex patterns over the plain
 * text, a coordinate method that reads the upper-left block of the first page, and the fixed
 * labels of railway e-tickets. extract_buyer_info_from_first_page chooses among them. A railway
 * result wins outright. Without a usable page only the plain text is used. Otherwise the
 * coordinate result is completed, field by field, from the plain text. Every identifier passes
 * is_valid_tax_id, and the regex lists are compiled once, on first use, as function statics.
 */
#include "buyer_extractor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "item_extractor.h"
#include "text_util.h"
#include "unicode_regex.h"

namespace tallyvane {
namespace {

// Plain-text name method: where the name's line is cut, the labels it
// strips, and the bare labels it refuses.
constexpr std::array<std::string_view, 9> kNameCutMarkers = {
    "统一社会", "纳税人", "识别号", "地址", "电话", "开户", "销售方", "销 售 方", "密码区"};
// Stripped in this order after the cut markers have been applied, so a leading label does not stay
// in front of the name.
constexpr std::array<std::string_view, 4> kNameLabels = {"名称：", "名称:", "名 称：", "名 称:"};
// A name that is nothing but one of these labels is refused even though it has two or more
// characters.
constexpr std::array<std::string_view, 6> kBareLabels = {
    "名称", "名 称", "名称:", "名 称:", "名称：", "名 称："};

// clean_company_name: prefixes it strips and markers it cuts at.
constexpr std::array<std::string_view, 6> kCleanPrefixes = {"名称：", "名称:", "名 称：",
                                                            "名 称:", "称：",  "称:"};
constexpr std::array<std::string_view, 7> kCleanCutMarkers = {
    "统一社会", "纳税人", "识别号", "名称", "地址", "电话", "开户"};

// Coordinate method: labels after which the name stands.
constexpr std::array<std::string_view, 4> kCoordNameLabels = {"名称：", "名称:", "称：", "称:"};

// Railway e-ticket labels, in the order they are tried.
constexpr std::array<std::string_view, 2> kRailwayNameLabels = {"购买方名称:", "购买方名称："};
constexpr std::array<std::string_view, 2> kRailwayCreditLabels = {"统一社会信用代码:",
                                                                  "统一社会信用代码："};
// The railway identifier is looked for within this many code points after its label.
constexpr std::size_t kRailwayTaxReach = 20;

// The buyer block of the first page.
constexpr float kRightBoundFactor = 0.5f;
// Used by buyer_area_text, which drops the lowest 20% of the page's y span.
constexpr float kLowerBoundFraction = 0.2f;
// It also drops the top 5% of the y span; see the worked numbers at buyer_area_text.
constexpr float kUpperBoundFraction = 0.05f;

// A coordinate name needs more than this many characters.
constexpr std::size_t kMinCoordNameChars = 5;

// Function-local static, built once on first call; C++ makes that initialisation happen once even
// when several threads call it at the same time.
const std::vector<Regex>& name_patterns() {
  static const std::vector<Regex> list = fixed_regexes(BUYER_NAME_PATTERNS);
  return list;
}

const std::vector<Regex>& tax_id_patterns() {
  static const std::vector<Regex> list = fixed_regexes(TAX_ID_PATTERNS);
  return list;
}

// Applies cut_at for each marker in array order, each time to the result of the previous cut.
std::string_view cut_at_all(std::string_view text, const auto& markers) {
  for (std::string_view marker : markers) text = cut_at(text, marker);
  return text;
}

std::string_view strip_all(std::string_view text, const auto& prefixes) {
  for (std::string_view prefix : prefixes) text = strip_prefix(text, prefix);
  return text;
}

// The length is checked both before and after cutting and stripping, since either step can shrink
// a long enough match below two characters.
std::optional<std::string> accept_plain_name(std::string_view group) {
  std::string name = trim(group);
  if (count_chars(name) < 2) return std::nullopt;
  name = trim(strip_all(trim(cut_at_all(name, kNameCutMarkers)), kNameLabels));
  if (count_chars(name) < 2) return std::nullopt;
  if (std::find(kBareLabels.begin(), kBareLabels.end(), name) != kBareLabels.end()) {
    return std::nullopt;
  }
  return name;
}

bool starts_like_credit_code(char first) {
  return first == '1' || first == '5' || first == '9' || first == 'Y' || first == 'y';
}

// An identifier of 15, 18 or 20 ASCII letters and digits, not all "0";
// the longer two start with 1, 5, 9 or Y (y before upper-casing).
bool is_valid_tax_id(std::string_view id) {
  // Length is in bytes, so any non-ASCII character makes the size wrong or fails the alphanumeric
  // check.
  if (id.size() != 15 && id.size() != 18 && id.size() != 20) return false;
  const auto alnum = [](char c) { return is_ascii_alnum(static_cast<unsigned char>(c)); };
  if (!std::all_of(id.begin(), id.end(), alnum) || is_all_ascii_zeros(id)) return false;
  // Fifteen-character identifiers may start with anything; for example, an 18-character one
  // starting with 2 is refused.
  return id.size() == 15 || starts_like_credit_code(id.front());
}

std::optional<std::string> accept_plain_tax_id(std::string_view group) {
  // White space is removed and the text upper-cased before validation, so an identifier broken by
  // spaces still passes.
  std::string id = to_ascii_upper(remove_white_space(group));
  if (!is_valid_tax_id(id)) return std::nullopt;
  return id;
}

// Indexes past the end count as not alphanumeric, which marks the end of the text as a run
// boundary.
bool is_alnum_at(std::u32string_view chars, std::size_t index) {
  return index < chars.size() && is_ascii_alnum(chars[index]);
}

// Slides windows over the first `usable` characters of `chars`: a
// 20-character identifier that stands as a whole run of letters and digits
// (the character after the usable ones counts for that), then
// 18-character identifiers, then fifteen ASCII digits; each from the left.
std::optional<std::string> find_tax_id_window(std::u32string_view chars, std::size_t usable) {
  static const Regex fifteen_digits = fixed_regex(TAX_ID_15_PATTERN);
  // For example, with usable 20 in a 21-character railway slice, only start 0 is tried, and
  // chars[20] must not be a letter or digit.
  for (std::size_t start = 0; start + 20 <= usable; ++start) {
    const bool whole_run =
        (start == 0 || !is_ascii_alnum(chars[start - 1])) && !is_alnum_at(chars, start + 20);
    const std::string window = encode_utf8(chars.substr(start, 20));
    // The window is validated before upper-casing, which is why starts_like_credit_code also
    // accepts a lowercase y.
    if (whole_run && is_valid_tax_id(window)) return to_ascii_upper(window);
  }
  // There is no run check here, so an 18-character window can be the front of a longer identifier;
  // complete_buyer_info corrects that case.
  for (std::size_t start = 0; start + 18 <= usable; ++start) {
    // A window holding a non-ASCII code point encodes to more than 18 bytes and fails the length
    // check inside is_valid_tax_id_18.
    const std::string window = encode_utf8(chars.substr(start, 18));
    if (is_valid_tax_id_18(window)) return to_ascii_upper(window);
  }
  for (std::size_t start = 0; start + 15 <= usable; ++start) {
    const std::string window = encode_utf8(chars.substr(start, 15));
    if (fifteen_digits.is_match(window)) return window;
  }
  return std::nullopt;
}

}  // namespace

// PDF y grows upward, so sorting by descending y and then ascending x reads the area top to bottom
// and left to right. Example: y spans 100 to 700, so span is 600, lower is 220 and upper is 670.
// Kept characters have y strictly between those bounds and x below half the page width.
std::string buyer_area_text(const PageTextInfo& page) {
  float min_y = std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();
  for (const TextWithCoords& c : page.texts) {
    if (std::isnan(c.y)) continue;
    min_y = std::min(min_y, c.y);
    max_y = std::max(max_y, c.y);
  }
  const float right = page.page_width * kRightBoundFactor;
  // If no character has a y, span is -inf and lower becomes NaN, so the area is empty. With a
  // single y value, lower equals upper and the strict comparisons also keep nothing.
  const float span = max_y - min_y;
  const float lower = min_y + kLowerBoundFraction * span;
  const float upper = max_y - kUpperBoundFraction * span;
  std::vector<const TextWithCoords*> area;
  for (const TextWithCoords& c : page.texts) {
    // NaN fails every comparison, so such a character stays outside.
    if (c.x < right && c.y < upper && c.y > lower) area.push_back(&c);
  }
  // The stable sort keeps extraction order for characters at the same position.
  std::stable_sort(area.begin(), area.end(), [](const TextWithCoords* a, const TextWithCoords* b) {
    if (a->y != b->y) return a->y > b->y;
    return a->x < b->x;
  });
  std::string text;
  for (const TextWithCoords* c : area) text += c->text;
  return text;
}

namespace {

// A candidate from the area text, cleaned, when it is long enough.
std::optional<std::string> accept_coord_name(std::string_view candidate, bool needs_valid_start) {
  std::string cleaned = clean_company_name(candidate);
  // The cleaned name must have at least six characters.
  if (count_chars(cleaned) <= kMinCoordNameChars) return std::nullopt;
  if (needs_valid_start && !is_valid_company_start(cleaned)) return std::nullopt;
  return cleaned;
}

// The four rules for one company ending whose first occurrence in `area`
// ends at `suffix_end`; `prefix` is the area text before that occurrence.
std::optional<std::string> coord_name_for_ending(std::string_view area, std::string_view prefix,
                                                 std::size_t suffix_end) {
  // Each candidate runs from a chosen start through the end of the company ending, so the ending
  // is part of the name.
  const auto from = [&](std::size_t pos) { return area.substr(pos, suffix_end - pos); };
  for (std::string_view label : kCoordNameLabels) {
    // rfind picks the label occurrence nearest to the ending.
    const auto at = prefix.rfind(label);
    if (at == std::string_view::npos) continue;
    const std::size_t piece_start = at + label.size();
    if (auto name = accept_coord_name(from(piece_start), true)) return name;
    const std::string_view piece = prefix.substr(piece_start);
    // When the text after the label does not begin like a place, the name may start at a region
    // prefix found inside that text.
    for (std::string_view region : REGION_PREFIXES) {
      const auto region_at = piece.find(region);
      if (region_at == std::string_view::npos) continue;
      if (auto name = accept_coord_name(from(piece_start + region_at), false)) return name;
    }
  }
  constexpr std::string_view kBuyerChar = "购";
  if (const auto at = prefix.rfind(kBuyerChar); at != std::string_view::npos) {
    const std::size_t piece_start = at + kBuyerChar.size();
    if (is_valid_company_start(prefix.substr(piece_start))) {
      if (auto name = accept_coord_name(from(piece_start), false)) return name;
    }
  }
  // Each region prefix is tried in list order at its last occurrence; the first one whose text
  // gives a long enough name wins.
  for (std::string_view region : REGION_PREFIXES) {
    const auto at = prefix.rfind(region);
    if (at == std::string_view::npos) continue;
    if (auto name = accept_coord_name(from(at), false)) return name;
  }
  const auto ascii_colon = prefix.rfind(':');
  const auto wide_colon = prefix.rfind("：");
  std::optional<std::size_t> after_colon;
  if (ascii_colon != std::string_view::npos) after_colon = ascii_colon + 1;
  // Whichever colon comes later in the text wins; the wide colon is skipped by its UTF-8 byte
  // length.
  if (wide_colon != std::string_view::npos && (!after_colon || wide_colon > ascii_colon)) {
    after_colon = wide_colon + std::string_view("：").size();
  }
  // This last rule's result is returned even when it is empty; coord_name then tries the next
  // ending.
  if (after_colon) return accept_coord_name(from(*after_colon), false);
  return std::nullopt;
}

std::optional<std::string> coord_name(std::string_view area) {
  // Endings are tried in COMPANY_SUFFIXES order at their first occurrence, not in the order they
  // appear in the area.
  for (std::string_view ending : COMPANY_SUFFIXES) {
    const auto at = area.find(ending);
    if (at == std::string_view::npos) continue;
    if (auto name = coord_name_for_ending(area, area.substr(0, at), at + ending.size()))
      return name;
  }
  return std::nullopt;
}

std::optional<std::string> railway_name(std::string_view text) {
  for (std::string_view label : kRailwayNameLabels) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = text.substr(at + label.size());
    // The name stops at the first ending in list order that occurs after the label, and it is not
    // length-checked.
    for (std::string_view ending : COMPANY_SUFFIXES) {
      const auto end = rest.find(ending);
      if (end != std::string_view::npos) return trim(rest.substr(0, end + ending.size()));
    }
  }
  return std::nullopt;
}

std::optional<std::string> railway_tax_id(std::string_view text) {
  for (std::string_view label : kRailwayCreditLabels) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) continue;
    // One character beyond the reach tells whether a 20-character
    // identifier ends there; a code point takes at most four bytes.
    const std::u32string chars =
        decode_utf8(text.substr(at + label.size(), (kRailwayTaxReach + 1) * 4))
            .substr(0, kRailwayTaxReach + 1);
    // Windows cover at most the first 20 code points; the 21st only serves as the run boundary for
    // a 20-character identifier.
    if (auto id = find_tax_id_window(chars, std::min(chars.size(), kRailwayTaxReach))) return id;
  }
  return std::nullopt;
}

}  // namespace

BuyerInfo extract_buyer_info(std::string_view text) {
  BuyerInfo info;
  // Name and identifier are searched independently: for each, the first pattern whose group passes
  // acceptance wins.
  for (const Regex& pattern : name_patterns()) {
    const auto match = pattern.find(text);
    if (!match) continue;
    if (auto name = accept_plain_name(*match->group(1))) {
      info.name = std::move(name);
      break;
    }
  }
  for (const Regex& pattern : tax_id_patterns()) {
    const auto match = pattern.find(text);
    if (!match) continue;
    if (auto id = accept_plain_tax_id(*match->group(1))) {
      info.tax_id = std::move(id);
      break;
    }
  }
  return info;
}

std::string clean_company_name(std::string_view name) {
  const std::string trimmed = trim(name);
  return trim(cut_at_all(strip_all(trimmed, kCleanPrefixes), kCleanCutMarkers));
}

bool is_valid_tax_id_18(std::string_view candidate) {
  return candidate.size() == 18 && is_valid_tax_id(candidate);
}

bool is_valid_company_start(std::string_view name) {
  for (std::string_view region : REGION_PREFIXES) {
    if (name.starts_with(region)) return true;
  }
  // Example: for "某某州公司" the first three code points end in 州, so it is accepted. 州 counts only as
  // the third code point, or as the last one of a shorter name.
  const std::u32string head = decode_utf8(name).substr(0, 3);
  return head.find_first_of(U"省市县区") != std::u32string::npos ||
         (!head.empty() && head.back() == U'州');
}

BuyerInfo extract_buyer_from_coords(const PageTextInfo& page) {
  const std::string area = buyer_area_text(page);
  BuyerInfo info;
  info.name = coord_name(area);
  // Unlike the name, the identifier is read with white space removed and with every character
  // usable, so the end of the area closes a 20-character run.
  const std::u32string chars = decode_utf8(remove_white_space(area));
  info.tax_id = find_tax_id_window(chars, chars.size());
  return info;
}

std::optional<BuyerInfo> extract_railway_buyer(std::string_view text) {
  if (!is_railway_ticket(text)) return std::nullopt;
  BuyerInfo info{railway_name(text), railway_tax_id(text)};
  // A ticket with neither field gives none, so the caller falls back to the other methods.
  if (!info.name && !info.tax_id) return std::nullopt;
  return info;
}

BuyerInfo complete_buyer_info(BuyerInfo from_coords, std::string_view text) {
  // When both fields were found, the plain text is not searched at all.
  if (from_coords.name && from_coords.tax_id) return from_coords;
  BuyerInfo plain = extract_buyer_info(text);
  if (!from_coords.name) from_coords.name = std::move(plain.name);
  // A coordinate identifier that is only the beginning of the plain-text
  // one was cut short by its window: the longer one is the identifier.
  const bool cut_short = from_coords.tax_id && plain.tax_id &&
                         plain.tax_id->size() > from_coords.tax_id->size() &&
                         plain.tax_id->starts_with(*from_coords.tax_id);
  if (!from_coords.tax_id || cut_short) from_coords.tax_id = std::move(plain.tax_id);
  return from_coords;
}

BuyerInfo extract_buyer_info_from_first_page(const Result<PageTextInfo>& first_page,
                                             std::string_view text) {
  if (auto railway = extract_railway_buyer(text)) return *railway;
  // A page that failed to read leaves only the plain-text method.
  if (!first_page) return extract_buyer_info(text);
  return complete_buyer_info(extract_buyer_from_coords(*first_page), text);
}

BuyerInfo extract_buyer_info_from_pdf(const std::string& path, std::string_view text) {
  // A railway ticket needs no page: it is not read for one.
  if (auto railway = extract_railway_buyer(text)) return *railway;
  // The first page with coordinates is read only when the text is not a railway ticket with buyer
  // fields.
  return extract_buyer_info_from_first_page(extract_text_with_coords(path), text);
}

}  // namespace tallyvane
