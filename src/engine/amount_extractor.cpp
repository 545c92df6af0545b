#include "amount_extractor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <span>
#include <utility>

#include "page_lines.h"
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
constexpr std::array<std::string_view, 1> kSumLabels = {"合计"};
constexpr std::string_view kSumRule = "坐标-合计";
constexpr std::string_view kCapitalFigureRule = "与大写金额相符";
constexpr std::string_view kWordsRule = "大写金额";
constexpr std::array<std::string_view, 2> kSmallLabels = {"（小写）", "(小写)"};
constexpr std::string_view kSmallLabelRule = "坐标-小写金额";

const Regex& amount_regex() {
  static const Regex regex = fixed_regex(AMOUNT_PATTERN);
  return regex;
}

const std::vector<Regex>& rule_regexes() {
  static const std::vector<Regex> list = [] {
    std::vector<Regex> regexes;
    for (const AmountRule& rule : PATTERNS) {
      regexes.push_back(fixed_regex(std::string(rule.lead) + std::string(FIGURE_PATTERN)));
    }
    return regexes;
  }();
  return list;
}

// Whether a minus sign stands before the figure that begins at byte `at`
// of `text`, before or after its yuan sign: the figure is negative.
bool negative_at(std::string_view text, std::size_t at) {
  constexpr std::array<std::string_view, 3> kSpaces = {" ", "\u3000", "\t"};
  constexpr std::array<std::string_view, 2> kYuan = {"¥", "￥"};
  constexpr std::array<std::string_view, 3> kMinus = {"-", "－", "−"};
  std::string_view before = text.substr(0, at);
  before = strip_trailing(before, kSpaces);
  before = strip_trailing(before, kYuan);
  before = strip_trailing(before, kSpaces);
  return std::any_of(kMinus.begin(), kMinus.end(),
                     [&](std::string_view minus) { return before.ends_with(minus); });
}

bool has_total_marker(std::string_view line) {
  return std::any_of(kTotalMarkers.begin(), kTotalMarkers.end(),
                     [&](std::string_view marker) { return contains(line, marker); });
}

// The figure read as a number above 0, with ASCII commas and white space
// removed, below the largest amount held to the fen.
std::optional<double> parse_figure(std::string_view figure) {
  std::string plain;
  for (char c : remove_white_space(figure)) {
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
// of a capital amount written next to them (negative on a red-letter
// invoice), or nothing.
struct Vouch {
  bool labelled = false;
  std::optional<long long> capital_fen;

  bool confirms(double value) const {
    return labelled || (capital_fen && std::llround(value * 100) == *capital_fen);
  }
};

// Whether `value` is what the total's capital amount `words` (in fen, with
// its sign) says; any value agrees where no capital amount is printed.
bool agrees(double value, const std::optional<long long>& words) {
  return !words || std::llround(value * 100) == *words;
}

// The figure of group 1 of `match` in `text`, with its sign. A figure of a
// million or more, and a negative one (the total of a red-letter invoice),
// is taken only where `vouch` confirms it: a minus sign elsewhere belongs to
// a goods line or a discount, not to the total.
std::optional<double> accept_match(std::string_view text, const RegexMatch& match,
                                   const Vouch& vouch) {
  const auto value = parse_figure(*match.group(1));
  if (!value) return std::nullopt;
  const double figure = negative_at(text, match.spans[1]->first) ? -*value : *value;
  if ((figure > 0 && figure < kVouchBound) || vouch.confirms(figure)) return figure;
  return std::nullopt;
}

// The last figure with two decimals on a line that `vouch` may confirm and
// that agrees with the total's capital amount `words`.
std::optional<double> last_figure_of_line(std::string_view line, const Vouch& vouch,
                                          const std::optional<long long>& words = std::nullopt) {
  std::optional<double> result;
  for (const RegexMatch& match : amount_regex().find_all(line)) {
    const auto amount = accept_match(line, match, vouch);
    if (amount && agrees(*amount, words)) result = amount;
  }
  return result;
}

const Regex& capital_regex() {
  static const Regex regex = fixed_regex(CHINESE_AMOUNT_PATTERN);
  return regex;
}

const Regex& figure_regex() {
  static const Regex regex = fixed_regex(FIGURE_PATTERN);
  return regex;
}

// The value in fen of the capital amount `words` of `text`: negative when
// 负 stands just before it, as a red-letter invoice writes it (（负数）壹佰圆整,
// ⊗负壹佰圆整).
std::optional<long long> signed_capital_fen(std::string_view text, const RegexMatch& words) {
  constexpr std::size_t kSignReach = 12;  // bytes: （负数） and a space
  const auto fen = capital_amount_fen(text.substr(words.start(), words.end() - words.start()));
  if (!fen) return std::nullopt;
  const std::size_t reach = std::min(words.start(), kSignReach);
  return contains(text.substr(words.start() - reach, reach), "负") ? -*fen : *fen;
}

// The value of the first capital amount in `text` from byte `from` on.
std::optional<long long> capital_fen_in(std::string_view text, std::size_t from = 0) {
  const auto match = capital_regex().find(text, from);
  if (!match) return std::nullopt;
  return signed_capital_fen(text, *match);
}

// The total's capital amount in `text`, in fen with its sign: the first
// capital amount written out in full as a total is (ending in 整, or down
// to its 角 or 分) whose value is not 0. A bare 拾元 or 伍佰元 (in a goods
// name, say) is none.
std::optional<long long> total_words_in(std::string_view text) {
  for (const RegexMatch& match : capital_regex().find_all(text)) {
    const std::string_view words = text.substr(match.start(), match.end() - match.start());
    if (!words.ends_with("整") && !contains(words, "角") && !contains(words, "分")) continue;
    const auto fen = signed_capital_fen(text, match);
    if (fen && *fen != 0 && std::llabs(*fen) < kLargestFen) return fen;
  }
  return std::nullopt;
}

// A line holding the total's capital amount: a figure on it that equals
// the capital amount (the one right after it, else any two-decimal one),
// which then vouches for its size and sign.
std::optional<double> capital_line_amount(std::string_view line) {
  static const Regex capital_with_number = fixed_regex(CHINESE_AMOUNT_WITH_NUMBER_PATTERN);
  const auto words = total_words_in(line);
  if (!words) return std::nullopt;
  const Vouch vouch{false, words};
  if (const auto match = capital_with_number.find(line)) {
    const auto amount = accept_match(line, *match, vouch);
    if (amount && agrees(*amount, words)) return amount;
  }
  return last_figure_of_line(line, vouch, words);
}

// The first figure of `text` that equals the capital amount `words`,
// wherever the text layer put it; the capital amount vouches for it.
std::optional<double> figure_of_capital(std::string_view text, long long words) {
  const Vouch vouch{false, words};
  for (const RegexMatch& match : figure_regex().find_all(text)) {
    const auto value = accept_match(text, match, vouch);
    if (value && agrees(*value, words)) return value;
  }
  return std::nullopt;
}

// Whether `text` prints the figure of the positive capital amount `words`
// with a minus sign: a red-letter total whose 负 the text layer lost, so
// that the sign of the total is in doubt. (A capital amount that says 负
// is taken at its word: the unit price of a red-letter invoice is printed
// without a sign.)
bool negative_figure_of(std::string_view text, long long words) {
  if (words < 0) return false;
  for (const RegexMatch& match : figure_regex().find_all(text)) {
    const auto value = parse_figure(*match.group(1));
    if (value && negative_at(text, match.spans[1]->first) && std::llround(*value * 100) == words) {
      return true;
    }
  }
  return false;
}

// The total read from its capital amount alone, when no figure agrees with
// it; nothing when one of `texts` prints its figure negative.
std::optional<AmountMatch> total_of_words(const std::optional<long long>& words,
                                          std::span<const std::string_view> texts) {
  if (!words) return std::nullopt;
  for (std::string_view text : texts) {
    if (negative_figure_of(text, *words)) return std::nullopt;
  }
  return AmountMatch{static_cast<double>(*words) / 100, std::string(kWordsRule)};
}

// The figure next to the label that spans bytes [at, after) of line k: on
// its line after it; else, where the label heads a column or the figure
// is printed under it, on the next line within the label's column.
std::optional<double> figure_at_label(const std::vector<TextLine>& lines, std::size_t k,
                                      std::size_t at, std::size_t after, const Vouch& vouch,
                                      const std::optional<long long>& words) {
  const TextLine& label_line = lines[k];
  for (const RegexMatch& match : amount_regex().find_all(label_line.text)) {
    if (match.start() < after) continue;
    const auto amount = accept_match(label_line.text, match, vouch);
    if (amount && agrees(*amount, words)) return amount;
  }
  const std::size_t last_index = char_index(label_line, after);
  if (k + 1 == lines.size() || last_index == 0 || last_index > label_line.chars.size()) {
    return std::nullopt;
  }
  const float height = line_glyph_height(label_line);
  const TextWithCoords& first = label_line.chars[char_index(label_line, at)];
  const TextWithCoords& last = label_line.chars[last_index - 1];
  const float left = first.x - height;
  const float right = last.x + last.width + height;
  const TextLine& below = lines[k + 1];
  for (const RegexMatch& match : amount_regex().find_all(below.text)) {
    const std::size_t tail_index = char_index(below, match.end());
    if (tail_index == 0 || tail_index > below.chars.size()) break;
    const TextWithCoords& head = below.chars[char_index(below, match.start())];
    const TextWithCoords& tail = below.chars[tail_index - 1];
    if (tail.x + tail.width < left || head.x > right) continue;
    const auto amount = accept_match(below.text, match, vouch);
    if (amount && agrees(*amount, words)) return amount;
  }
  return std::nullopt;
}

// The figure at the first label of `labels` on each line, in turn from the
// top.
std::optional<double> figure_at_labels(const std::vector<TextLine>& lines,
                                       std::span<const std::string_view> labels,
                                       const Vouch& vouch,
                                       const std::optional<long long>& words) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    for (std::string_view label : labels) {
      const auto at = lines[k].text.find(label);
      if (at == std::string::npos) continue;
      if (auto amount = figure_at_label(lines, k, at, at + label.size(), vouch, words)) {
        return amount;
      }
      break;
    }
  }
  return std::nullopt;
}

// The lines near the total markers, in the order the capital-amount pass
// reads them: for each line holding a marker, from the top, the lines from
// kCapitalWindow above it to kCapitalWindow below it, each line once.
std::vector<std::size_t> lines_near_markers(const std::vector<TextLine>& lines) {
  std::vector<std::size_t> order;
  std::vector<bool> listed(lines.size(), false);
  const int count = static_cast<int>(lines.size());
  for (int k = 0; k < count; ++k) {
    if (!has_total_marker(lines[k].text)) continue;
    for (int j = std::max(0, k - kCapitalWindow); j <= std::min(count - 1, k + kCapitalWindow);
         ++j) {
      if (listed[j]) continue;
      listed[j] = true;
      order.push_back(static_cast<std::size_t>(j));
    }
  }
  return order;
}

// The total's capital amount on the lines: the first on a line near a
// total marker.
std::optional<long long> total_words_on_lines(const std::vector<TextLine>& lines) {
  for (std::size_t j : lines_near_markers(lines)) {
    if (auto words = total_words_in(lines[j].text)) return words;
  }
  return std::nullopt;
}

std::vector<std::string_view> line_texts(const std::vector<TextLine>& lines) {
  std::vector<std::string_view> texts;
  texts.reserve(lines.size() + 1);
  for (const TextLine& line : lines) texts.push_back(line.text);
  return texts;
}

// The figures of the coordinate passes: a capital-amount line near a total
// marker, the 价税合计 line, the figure at a 小写 label; each agrees with
// the total's capital amount `words`.
std::optional<AmountMatch> figure_on_lines(const std::vector<TextLine>& lines,
                                           const std::optional<long long>& words) {
  for (std::size_t j : lines_near_markers(lines)) {
    if (auto amount = capital_line_amount(lines[j].text)) {
      return AmountMatch{*amount, std::string(kCapitalLineRule)};
    }
  }
  for (const TextLine& line : lines) {
    if (!contains(line.text, kTotalLabel)) continue;
    if (auto amount = last_figure_of_line(line.text, Vouch{true, std::nullopt}, words)) {
      return AmountMatch{*amount, std::string(kTotalLineRule)};
    }
  }
  if (auto amount = figure_at_labels(lines, kSmallLabels, Vouch{true, std::nullopt}, words)) {
    return AmountMatch{*amount, std::string(kSmallLabelRule)};
  }
  return std::nullopt;
}

// The whole-text rules over `folded` (look-alike ideographs folded): each
// takes a figure on its label's line only, and one that disagrees with the
// total's capital amount `words` is passed over.
std::optional<AmountMatch> figure_in_text(std::string_view folded,
                                          const std::optional<long long>& words) {
  const std::vector<Regex>& regexes = rule_regexes();
  for (std::size_t i = 0; i < regexes.size(); ++i) {
    // After the capital amount directly followed by its figure, a figure
    // that equals the capital amount wherever the text layer put it.
    if (i == 1 && words) {
      if (auto amount = figure_of_capital(folded, *words)) {
        return AmountMatch{*amount, std::string(kCapitalFigureRule)};
      }
    }
    const auto match = regexes[i].find(folded);
    if (!match) continue;
    const Vouch vouch{PATTERNS[i].voucher == Voucher::total_label,
                      PATTERNS[i].voucher == Voucher::capital_words
                          ? capital_fen_in(folded, match->start())
                          : std::nullopt};
    const auto amount = accept_match(folded, *match, vouch);
    // A figure right after a capital amount that it contradicts is not the
    // total.
    if (!amount || (vouch.capital_fen && !agrees(*amount, vouch.capital_fen)) ||
        !agrees(*amount, words)) {
      continue;
    }
    return AmountMatch{*amount, std::string(PATTERNS[i].label)};
  }
  return std::nullopt;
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
  bool waiting = false;   // a digit other than 零 waits for its unit
  bool yuan = false;      // past 元/圆: 角 and 分 follow
  bool any = false;
  bool zero = false;      // the character just read is 零
  for (char32_t c : decode_utf8(capital)) {
    const bool after_zero = std::exchange(zero, false);
    if (const auto at = kDigits.find(c); at != std::u32string_view::npos) {
      // Two digits in a row: a unit between them was lost.
      if (waiting) return std::nullopt;
      digit = static_cast<long long>(at);
      waiting = at != 0;
      zero = at == 0;
      any = true;
    } else if (!yuan && (c == U'拾' || c == U'佰' || c == U'仟')) {
      // A leading 拾 stands for 壹拾; any other unit follows its digit.
      const bool leading_ten = c == U'拾' && section == 0 && !waiting;
      if (!waiting && !leading_ten) return std::nullopt;
      const long long unit = c == U'拾' ? 10 : c == U'佰' ? 100 : 1000;
      section += (leading_ten ? 1 : digit) * unit;
      digit = 0;
      waiting = false;
      any = true;
    } else if (!yuan && c == U'万') {
      total += (section + digit) * 10'000;
      section = digit = 0;
      waiting = false;
    } else if (!yuan && c == U'亿') {
      if (total + section + digit >= kLargestFen / 100 / 100'000'000) return std::nullopt;
      total = (total + section + digit) * 100'000'000;
      section = digit = 0;
      waiting = false;
    } else if (!yuan && (c == U'元' || c == U'圆')) {
      total += section + digit;
      section = digit = 0;
      waiting = false;
      yuan = true;
    } else if (yuan && (waiting || after_zero) && (c == U'角' || c == U'分')) {
      // 零角 spells the empty 角 out; it adds nothing.
      fen += digit * (c == U'角' ? 10 : 1);
      digit = 0;
      waiting = false;
    } else if (c != U'整' && c != U'正') {
      return std::nullopt;
    }
  }
  if (!yuan || !any || waiting) return std::nullopt;
  return total * 100 + fen;
}

std::optional<double> extract_last_amount_from_line(std::string_view line) {
  return last_figure_of_line(line, Vouch{});
}

std::optional<AmountMatch> extract_amount(std::string_view text) {
  const std::string folded = fold_ideograph_variants(text);
  const auto words = total_words_in(folded);
  if (auto found = figure_in_text(folded, words)) return found;
  const std::string_view texts[] = {folded};
  return total_of_words(words, texts);
}

std::optional<AmountMatch> extract_amount_from_page(const PageTextInfo& page,
                                                    std::string_view text) {
  return extract_amount_from_lines(page_text_lines(page), text);
}

std::optional<AmountMatch> extract_amount_from_lines(const std::vector<TextLine>& lines,
                                                     std::string_view text) {
  const std::string folded = fold_ideograph_variants(text);
  auto words = total_words_on_lines(lines);
  if (!words) words = total_words_in(folded);
  if (auto found = figure_on_lines(lines, words)) return found;
  if (!has_total_marker(folded)) {
    if (auto amount = figure_at_labels(lines, kSumLabels, Vouch{}, words)) {
      return AmountMatch{*amount, std::string(kSumRule)};
    }
  }
  if (auto found = figure_in_text(folded, words)) return found;
  std::vector<std::string_view> texts = line_texts(lines);
  texts.push_back(folded);
  return total_of_words(words, texts);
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
