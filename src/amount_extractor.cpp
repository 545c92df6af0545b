/*
 * Finds the invoice total in a PDF's text. The coordinate route first rebuilds visual lines from
 * the first page's positioned characters. It looks for a capital-amount line near a total marker,
 * and failing that for the last figure on a "价税合计" line. When that finds nothing, or the
 * coordinates cannot be read, extract_amount tries the PATTERNS rules over the plain text in their
 * order. The AmountMatch label tells which rule or route produced the value.
 */
#include "amount_extractor.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text_util.h"
#include "unicode_regex.h"

namespace tallyvane {
namespace {

// A figure with exactly two decimals, after an optional yuan sign.
constexpr std::string_view AMOUNT_PATTERN = R"([¥￥]?\s*([\d,]+\.\d{2}))";

// Amounts must lie strictly between 0 and this bound. A zero or a larger figure counts as no
// amount.
constexpr double kMaxAmount = 1'000'000;
// A character whose y differs from the previous character's by more than this starts a new line.
constexpr float kLineGap = 5.0f;
// How many lines above and below a total marker are searched for the capital-amount line.
constexpr int kCapitalWindow = 3;

constexpr std::array<std::string_view, 3> kTotalMarkers = {"价税合计", "（小写）", "(小写)"};
constexpr std::string_view kTotalLabel = "价税合计";
constexpr std::string_view kCapitalLineRule = "坐标-大写金额行";
constexpr std::string_view kTotalLineRule = "坐标-价税合计行";

const Regex& amount_regex() {
  static const Regex regex = fixed_regex(AMOUNT_PATTERN);
  return regex;
}

// Compiled once, in the order of PATTERNS, so entry i of this list belongs to PATTERNS[i].
const std::vector<Regex>& rule_regexes() {
  static const std::vector<Regex> list = [] {
    std::vector<Regex> regexes;
    for (const AmountRule& rule : PATTERNS) regexes.push_back(fixed_regex(rule.pattern));
    return regexes;
  }();
  return list;
}

// Orders coordinates so that NaN values sort after every number and are
// equivalent to each other: a strict weak ordering for any input.
bool before(float a, float b, bool descending) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return descending ? a > b : a < b;
}

bool has_total_marker(std::string_view line) {
  return std::any_of(kTotalMarkers.begin(), kTotalMarkers.end(),
                     [&](std::string_view marker) { return contains(line, marker); });
}

std::optional<double> capital_line_amount(std::string_view line) {
  static const Regex capital = fixed_regex(CHINESE_AMOUNT_PATTERN);
  static const Regex capital_with_number = fixed_regex(CHINESE_AMOUNT_WITH_NUMBER_PATTERN);
  // A line must first match the capital-amount pattern. The figure captured next to the capital
  // words is then preferred, else the line's last two-decimal figure.
  if (!capital.is_match(line)) return std::nullopt;
  if (const auto match = capital_with_number.find(line)) {
    if (auto amount = parse_amount(*match->group(1))) return amount;
  }
  return extract_last_amount_from_line(line);
}

}  // namespace

std::optional<double> parse_amount(std::string_view figure) {
  std::string plain;
  for (char c : figure) {
    if (c != ',') plain += c;
  }
  // After the commas go, only digits and at most one point may remain, and at least one digit must
  // be there. This also rules out an empty figure before back() and front() are read. Example:
  // "1,234.50" becomes "1234.50" and 1234.5; "1.2.3" and "0.00" give nothing.
  const auto points = std::count(plain.begin(), plain.end(), '.');
  const auto digits =
      std::count_if(plain.begin(), plain.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (points > 1 || digits == 0 || static_cast<std::size_t>(points + digits) != plain.size()) {
    return std::nullopt;
  }
  // "5." reads as 5 and ".5" as 0.5.
  if (plain.back() == '.') plain.pop_back();
  if (plain.front() == '.') plain.insert(plain.begin(), '0');
  double value = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (error != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  if (!(value > 0 && value < kMaxAmount)) return std::nullopt;
  return value;
}

std::optional<double> extract_last_amount_from_line(std::string_view line) {
  std::optional<double> result;
  // Every match is parsed and the last one that parses wins, so "¥100.00 ¥113.00" gives 113.
  for (const RegexMatch& match : amount_regex().find_all(line)) {
    if (auto amount = parse_amount(*match.group(1))) result = amount;
  }
  return result;
}

std::optional<AmountMatch> extract_amount(std::string_view text) {
  const std::vector<Regex>& regexes = rule_regexes();
  // Rules are tried in order, and only the first match of each rule is parsed. A rule whose match
  // does not parse gives way to the next rule.
  for (std::size_t i = 0; i < regexes.size(); ++i) {
    const auto match = regexes[i].find(text);
    if (!match) continue;
    if (auto amount = parse_amount(*match->group(1))) {
      return AmountMatch{*amount, std::string(PATTERNS[i].label)};
    }
  }
  return std::nullopt;
}

TextLine create_text_line(const std::vector<const TextWithCoords*>& chars) {
  std::vector<const TextWithCoords*> sorted = chars;
  // The sort is stable, so characters with equal x keep their order from the y sort.
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const TextWithCoords* a, const TextWithCoords* b) { return before(a->x, b->x, false); });
  TextLine line;
  for (const TextWithCoords* c : sorted) line.text += c->text;
  return line;
}

std::vector<TextLine> build_text_lines(const std::vector<TextWithCoords>& chars) {
  std::vector<const TextWithCoords*> sorted;
  sorted.reserve(chars.size());
  for (const TextWithCoords& c : chars) sorted.push_back(&c);
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const TextWithCoords* a, const TextWithCoords* b) { return before(a->y, b->y, true); });
  std::vector<TextLine> lines;
  std::vector<const TextWithCoords*> current;
  // The gap is measured against the last character added, not the line's first, so a slow drift
  // chains. Example: y values 100, 97, 93, 87 give one line of three characters, then a new line
  // at 87.
  for (const TextWithCoords* c : sorted) {
    // A gap that is not a number keeps the character on the current line.
    if (!current.empty() && std::fabs(c->y - current.back()->y) > kLineGap) {
      lines.push_back(create_text_line(current));
      current.clear();
    }
    current.push_back(c);
  }
  if (!current.empty()) lines.push_back(create_text_line(current));
  return lines;
}

std::optional<AmountMatch> extract_amount_from_lines(const std::vector<TextLine>& lines) {
  const int count = static_cast<int>(lines.size());
  // Lines are visited from the first one built, and the first marker whose window holds a capital
  // line decides. Windows are clamped at both ends of the list.
  for (int k = 0; k < count; ++k) {
    if (!has_total_marker(lines[k].text)) continue;
    for (int j = std::max(0, k - kCapitalWindow); j <= std::min(count - 1, k + kCapitalWindow);
         ++j) {
      if (auto amount = capital_line_amount(lines[j].text)) {
        return AmountMatch{*amount, std::string(kCapitalLineRule)};
      }
    }
  }
  // Reached only when no capital line was found. Here only "价税合计" counts, not the "小写" markers.
  for (const TextLine& line : lines) {
    if (!contains(line.text, kTotalLabel)) continue;
    if (auto amount = extract_last_amount_from_line(line.text)) {
      return AmountMatch{*amount, std::string(kTotalLineRule)};
    }
  }
  return std::nullopt;
}

std::optional<AmountMatch> extract_amount_from_page(const PageTextInfo& page,
                                                    std::string_view text) {
  if (auto found = extract_amount_from_lines(build_text_lines(page.texts))) return found;
  return extract_amount(text);
}

std::optional<AmountMatch> extract_amount_from_first_page(const Result<PageTextInfo>& first_page,
                                                          std::string_view text) {
  // When the first page's coordinates could not be read, only the plain-text rules are tried.
  if (!first_page) return extract_amount(text);
  return extract_amount_from_page(*first_page, text);
}

std::optional<AmountMatch> extract_amount_from_pdf(const std::string& path, std::string_view text) {
  return extract_amount_from_first_page(extract_text_with_coords(path), text);
}

}  // namespace tallyvane
