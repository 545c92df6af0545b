#include "figures.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "text_util.h"

namespace tallyvane {
namespace {

constexpr std::size_t npos = std::string_view::npos;
// Figures read to the fen (a hundredth of a yuan) end below this.
constexpr double kLargestFigure = 1e13;

constexpr std::array<std::string_view, 2> kYuan = {"¥", "￥"};
constexpr std::array<std::string_view, 3> kMinus = {"-", "－", "−"};

bool digit_at(std::string_view text, std::size_t at) {
  return at < text.size() && is_ascii_digit(text[at]);
}

// Horizontal white space (the \h of the rules' leads).
bool is_horizontal_space(char32_t c) {
  return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The byte length of the horizontal white space at `at`, 0 for none.
std::size_t space_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  std::size_t next = at;
  return is_horizontal_space(next_code_point(text, next)) ? next - at : 0;
}

// The start of the horizontal white space that ends at byte `at`.
std::size_t spaces_before(std::string_view text, std::size_t at) {
  while (at > 0) {
    const std::size_t start = previous_char_start(text, at);
    std::size_t next = start;
    if (!is_horizontal_space(next_code_point(text, next)) || next != at) break;
    at = start;
  }
  return at;
}

}  // namespace

std::optional<Figure> FigureReader::at(std::size_t at) {
  if (digit_at(text_, at) && !(at >= failed_.first && at < failed_.second)) {
    const std::size_t run_end = spaced_run_end(at);
    if (const std::size_t end = decimals_end(run_end); end != npos) return Figure{at, end, true};
    failed_ = {at, run_end};
  }
  std::size_t end = at;
  while (end < text_.size() && (is_ascii_digit(text_[end]) || text_[end] == ',')) ++end;
  if (end == at) return std::nullopt;
  std::size_t decimals = 0;
  if (end < text_.size() && text_[end] == '.') {
    for (++end; digit_at(text_, end); ++end) ++decimals;
  }
  return Figure{at, end, decimals == 2};
}

std::vector<Figure> FigureReader::all() {
  std::vector<Figure> figures;
  for (std::size_t at = 0; at < text_.size();) {
    const auto figure = this->at(at);
    if (!figure) {
      ++at;  // bytes of other characters are never digits or commas
      continue;
    }
    figures.push_back(*figure);
    at = figure->end;
  }
  return figures;
}

// The end of the last digit of the run that begins with the digit at
// `at`, each further digit after an optional comma and optional space.
std::size_t FigureReader::spaced_run_end(std::size_t at) const {
  std::size_t end = at + 1;
  for (;;) {
    std::size_t next = end;
    if (next < text_.size() && text_[next] == ',') ++next;
    next += space_at(text_, next);
    if (!digit_at(text_, next)) return end;
    end = next + 1;
  }
}

// The end of a point and two decimals at `at`, each after an optional
// space, with no digit after them; npos where they are not.
std::size_t FigureReader::decimals_end(std::size_t at) const {
  std::size_t end = at + space_at(text_, at);
  if (end >= text_.size() || text_[end] != '.') return npos;
  ++end;
  for (int i = 0; i < 2; ++i) {
    end += space_at(text_, end);
    if (!digit_at(text_, end)) return npos;
    ++end;
  }
  return digit_at(text_, end) ? npos : end;
}

std::optional<double> parse_figure(std::string_view figure) {
  std::string plain;
  for (char c : remove_white_space(figure)) {
    if (c != ',') plain += c;
  }
  const auto points = std::count(plain.begin(), plain.end(), '.');
  const auto digits = std::count_if(plain.begin(), plain.end(), is_ascii_digit);
  if (points > 1 || digits == 0 || static_cast<std::size_t>(points + digits) != plain.size()) {
    return std::nullopt;
  }
  // "5." reads as 5 and ".5" as 0.5.
  if (plain.back() == '.') plain.pop_back();
  if (plain.front() == '.') plain.insert(plain.begin(), '0');
  double value = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (error != std::errc() || end != plain.data() + plain.size()) return std::nullopt;
  if (!(value > 0 && value < kLargestFigure)) return std::nullopt;
  return value;
}

bool negative_at(std::string_view text, std::size_t at) {
  std::string_view before = strip_trailing(text.substr(0, spaces_before(text, at)), kYuan);
  before = before.substr(0, spaces_before(before, before.size()));
  return std::any_of(kMinus.begin(), kMinus.end(),
                     [&](std::string_view minus) { return before.ends_with(minus); });
}

bool after_yuan_sign(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, spaces_before(text, at));
  return std::any_of(kYuan.begin(), kYuan.end(),
                     [&](std::string_view yuan) { return before.ends_with(yuan); });
}

std::vector<LineFigure> two_decimal_figures(std::string_view line) {
  std::vector<LineFigure> figures;
  std::size_t chars = 0;  // characters before `at`
  for (std::size_t at = 0; at < line.size();) {
    if (!is_ascii_digit(line[at]) && line[at] != ',') {
      next_code_point(line, at);
      ++chars;
      continue;
    }
    std::size_t end = at;
    while (end < line.size() && (is_ascii_digit(line[end]) || line[end] == ',')) ++end;
    if (end < line.size() && line[end] == '.' && digit_at(line, end + 1) && digit_at(line, end + 2)) {
      end += 3;
      figures.push_back({at, end, chars, chars + (end - at)});
    }
    chars += end - at;
    at = end;
  }
  return figures;
}

}  // namespace tallyvane
