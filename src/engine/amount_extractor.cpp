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

// Figures from this bound up are taken only when something vouches for them.
constexpr double kVouchBound = 1'000'000;
// Amounts are read to the fen (a hundredth of a yuan), which a 64-bit float
// holds exactly only below about 9e15 fen: larger figures are refused.
constexpr long long kLargestFen = 1'000'000'000'000'000;
constexpr int kCapitalWindow = 3;

constexpr std::array<std::string_view, 3> kTotalMarkers = {"价税合计", "（小写）", "(小写)"};
constexpr std::string_view kTotalLabel = "价税合计";
constexpr std::string_view kCapitalLineRule = "坐标-大写金额行";
constexpr std::string_view kTotalLineRule = "坐标-价税合计行";

const Regex& amount_regex() {
  static const Regex regex = fixed_regex(AMOUNT_PATTERN);
  return regex;
}

const std::vector<Regex>& rule_regexes() {
  static const std::vector<Regex> list = [] {
    std::vector<Regex> regexes;
    for (const AmountRule& rule : PATTERNS) regexes.push_back(fixed_regex(rule.pattern));
    return regexes;
  }();
  return list;
}

bool has_total_marker(std::string_view line) {
  return std::any_of(kTotalMarkers.begin(), kTotalMarkers.end(),
                     [&](std::string_view marker) { return contains(line, marker); });
}

// The figure read as a number above 0, with ASCII commas removed, below
// the largest amount held to the fen.
std::optional<double> parse_figure(std::string_view figure) {
  std::string plain;
  for (char c : figure) {
    if (c != ',') plain += c;
  }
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
  if (!(value > 0 && value < kLargestFen / 100)) return std::nullopt;
  return value;
}

// What vouches for the figures of one place: the total's label, the value
// of a capital amount written next to them, or nothing.
struct Vouch {
  bool labelled = false;
  std::optional<long long> capital_fen;

  bool confirms(double value) const {
    return labelled || (capital_fen && std::llround(value * 100) == *capital_fen);
  }
};

std::optional<double> accept_figure(std::string_view figure, const Vouch& vouch) {
  const auto value = parse_figure(figure);
  if (!value) return std::nullopt;
  if (*value < kVouchBound || vouch.confirms(*value)) return value;
  return std::nullopt;
}

// The last figure with two decimals on a line that `vouch` may confirm.
std::optional<double> last_figure_of_line(std::string_view line, const Vouch& vouch) {
  std::optional<double> result;
  for (const RegexMatch& match : amount_regex().find_all(line)) {
    if (auto amount = accept_figure(*match.group(1), vouch)) result = amount;
  }
  return result;
}

// The value of the first capital amount in `text`.
std::optional<long long> capital_fen_in(std::string_view text) {
  static const Regex capital = fixed_regex(CHINESE_AMOUNT_PATTERN);
  const auto match = capital.find(text);
  if (!match) return std::nullopt;
  return capital_amount_fen(text.substr(match->start(), match->end() - match->start()));
}

// A line holding a capital amount: the figure right after it, else the
// line's last figure; its own label or its capital amount may vouch.
std::optional<double> capital_line_amount(std::string_view line) {
  static const Regex capital_with_number = fixed_regex(CHINESE_AMOUNT_WITH_NUMBER_PATTERN);
  static const Regex capital = fixed_regex(CHINESE_AMOUNT_PATTERN);
  const auto capital_match = capital.find(line);
  if (!capital_match) return std::nullopt;
  const Vouch vouch{has_total_marker(line),
                    capital_amount_fen(line.substr(capital_match->start(),
                                                   capital_match->end() - capital_match->start()))};
  if (const auto match = capital_with_number.find(line)) {
    if (auto amount = accept_figure(*match->group(1), vouch)) return amount;
  }
  return last_figure_of_line(line, vouch);
}

}  // namespace

std::optional<double> parse_amount(std::string_view figure) {
  const auto value = parse_figure(figure);
  if (!value || *value >= kVouchBound) return std::nullopt;
  return value;
}

std::optional<long long> capital_amount_fen(std::string_view capital) {
  constexpr std::u32string_view kDigits = U"零壹贰叁肆伍陆柒捌玖";
  long long total = 0;    // whole sections closed by 亿 or 万
  long long section = 0;  // the current section below ten thousand
  long long digit = 0;    // the digit waiting for its unit
  long long fen = 0;
  bool yuan = false;      // past 元/圆: 角 and 分 follow
  bool any = false;
  for (char32_t c : decode_utf8(capital)) {
    if (const auto at = kDigits.find(c); at != std::u32string_view::npos) {
      digit = static_cast<long long>(at);
      any = true;
    } else if (!yuan && (c == U'拾' || c == U'佰' || c == U'仟')) {
      const long long unit = c == U'拾' ? 10 : c == U'佰' ? 100 : 1000;
      // A leading 拾 stands for 壹拾.
      section += (digit == 0 && c == U'拾' && section == 0 ? 1 : digit) * unit;
      digit = 0;
      any = true;
    } else if (!yuan && c == U'万') {
      total += (section + digit) * 10'000;
      section = digit = 0;
    } else if (!yuan && c == U'亿') {
      if (total + section + digit >= kLargestFen / 100 / 100'000'000) return std::nullopt;
      total = (total + section + digit) * 100'000'000;
      section = digit = 0;
    } else if (!yuan && (c == U'元' || c == U'圆')) {
      total += section + digit;
      section = digit = 0;
      yuan = true;
    } else if (yuan && (c == U'角' || c == U'分')) {
      fen += digit * (c == U'角' ? 10 : 1);
      digit = 0;
    } else if (c != U'整' && c != U'正') {
      return std::nullopt;
    }
  }
  if (!yuan || !any) return std::nullopt;
  return total * 100 + fen;
}

std::optional<double> extract_last_amount_from_line(std::string_view line) {
  return last_figure_of_line(line, Vouch{});
}

std::optional<AmountMatch> extract_amount(std::string_view text) {
  const std::string folded = fold_ideograph_variants(text);
  const std::vector<Regex>& regexes = rule_regexes();
  for (std::size_t i = 0; i < regexes.size(); ++i) {
    const auto match = regexes[i].find(folded);
    if (!match) continue;
    const std::string_view whole =
        std::string_view(folded).substr(match->start(), match->end() - match->start());
    const Vouch vouch{PATTERNS[i].voucher == Voucher::total_label,
                      PATTERNS[i].voucher == Voucher::capital_words ? capital_fen_in(whole)
                                                                    : std::nullopt};
    if (auto amount = accept_figure(*match->group(1), vouch)) {
      return AmountMatch{*amount, std::string(PATTERNS[i].label)};
    }
  }
  return std::nullopt;
}

std::optional<AmountMatch> extract_amount_from_lines(const std::vector<TextLine>& lines) {
  const int count = static_cast<int>(lines.size());
  for (int k = 0; k < count; ++k) {
    if (!has_total_marker(lines[k].text)) continue;
    for (int j = std::max(0, k - kCapitalWindow); j <= std::min(count - 1, k + kCapitalWindow);
         ++j) {
      if (auto amount = capital_line_amount(lines[j].text)) {
        return AmountMatch{*amount, std::string(kCapitalLineRule)};
      }
    }
  }
  for (const TextLine& line : lines) {
    if (!contains(line.text, kTotalLabel)) continue;
    if (auto amount = last_figure_of_line(line.text, Vouch{true, std::nullopt})) {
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
  if (!first_page) return extract_amount(text);
  return extract_amount_from_page(*first_page, text);
}

std::optional<AmountMatch> extract_amount_from_pdf(const std::string& path, std::string_view text) {
  return extract_amount_from_first_page(extract_text_with_coords(path), text);
}

}  // namespace tallyvane
