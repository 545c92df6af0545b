// The total of an invoice from its first page's lines and its whole text.
// Every reading below walks its text once (figures, capital amounts, the
// leads of the rules), so that no text, however long or however built, costs
// more than a few passes over it.
#include "amount_extractor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <unordered_set>
#include <utility>

#include "text_util.h"
#include "unicode_regex.h"

namespace tallyvane {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Figures from this bound up are taken only when something vouches for them.
constexpr double kVouchBound = 1'000'000;
// Amounts are read to the fen (a hundredth of a yuan), which a 64-bit float
// holds exactly only below about 9e15 fen: larger figures are refused.
constexpr long long kLargestFen = 1'000'000'000'000'000;
// How far from a total marker the total's words may stand on the page.
constexpr std::size_t kCapitalWindow = 3;
// More characters than any capital amount has (玖仟玖佰玖拾玖亿 and two more
// sections, 零s, 元 and 角分整).
constexpr std::size_t kLongestCapital = 48;
// An invoice's text, a goods list of some pages included, is a few KB. A
// longer text is a document of many pages or one cut short by its reader,
// and the total's figure may stand in what was not read: the words alone
// are no total there.
constexpr std::size_t kInvoiceTextBytes = 32 * 1024;
// The figures after a yuan sign that the last rule compares for a sum; an
// invoice prints a handful (amount, tax, total).
constexpr std::size_t kSumRuleFigures = 64;

constexpr std::array<std::string_view, 3> kTotalMarkers = {"价税合计", "（小写）", "(小写)"};
// The labels of the line that holds the total's words.
constexpr std::array<std::string_view, 3> kTotalLineLabels = {"价税合计", "（大写）", "(大写)"};
constexpr std::string_view kTotalLabel = "价税合计";
constexpr std::array<std::string_view, 2> kSmallLabels = {"（小写）", "(小写)"};
constexpr std::array<std::string_view, 1> kSumLabels = {"合计"};

constexpr std::string_view kCapitalLineRule = "坐标-大写金额行";
constexpr std::string_view kTotalLineRule = "坐标-价税合计行";
constexpr std::string_view kSmallLabelRule = "坐标-小写金额";
constexpr std::string_view kSumRule = "坐标-合计";
constexpr std::string_view kCapitalFigureRule = "与大写金额相符";
constexpr std::string_view kWordsRule = "大写金额";

constexpr std::array<std::string_view, 2> kYuan = {"¥", "￥"};
constexpr std::array<std::string_view, 3> kMinus = {"-", "－", "−"};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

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
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    if (!is_horizontal_space(next_code_point(text, next)) || next != at) break;
    at = start;
  }
  return at;
}

long long to_fen(double value) { return std::llround(value * 100); }

// ---- figures ----

// A figure of a text: bytes [start, end).
struct Figure {
  std::size_t start = 0;
  std::size_t end = 0;
  bool two_decimals = false;
};

// Reads the figures of one text: a figure with two decimals whose glyphs
// the text layer may have spaced out (1 2 3 4 . 5 6), else digits and
// commas with an optional point and decimals. A run of spaced digits that
// ends in no decimals is read once: every digit of it begins the same run.
class FigureReader {
 public:
  explicit FigureReader(std::string_view text) : text_(text) {}

  // The figure that begins at byte `at`, if one does.
  std::optional<Figure> at(std::size_t at) {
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

  // Every figure from left to right, none overlapping another.
  std::vector<Figure> all() {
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

 private:
  // The end of the last digit of the run that begins with the digit at
  // `at`, each further digit after an optional comma and optional space.
  std::size_t spaced_run_end(std::size_t at) const {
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
  std::size_t decimals_end(std::size_t at) const {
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

  std::string_view text_;
  std::pair<std::size_t, std::size_t> failed_{0, 0};  // a run that ends in no decimals
};

// The figure read as a number above 0, with ASCII commas and white space
// removed, below the largest amount held to the fen.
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
  if (!(value > 0 && value < kLargestFen / 100)) return std::nullopt;
  return value;
}

// Whether a minus sign stands before the figure that begins at byte `at`
// of `text`, before or after its yuan sign: the figure is negative.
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

// A figure read at its place: its value with its sign, and whether it
// looks like money (two decimals, or right after a yuan sign).
struct Reading {
  double value = 0;
  bool money = false;
};

std::optional<Reading> read_figure(std::string_view text, const Figure& figure) {
  const auto value = parse_figure(text.substr(figure.start, figure.end - figure.start));
  if (!value) return std::nullopt;
  return Reading{negative_at(text, figure.start) ? -*value : *value,
                 figure.two_decimals || after_yuan_sign(text, figure.start)};
}

// A figure of a million or more, or a negative one (the total of a
// red-letter invoice), is taken only where something vouches for it: a
// minus sign elsewhere belongs to a goods line or a discount.
std::optional<double> accepted(double figure, bool vouched) {
  if ((figure > 0 && figure < kVouchBound) || vouched) return figure;
  return std::nullopt;
}

// The values in fen of a figure that says what the words (in fen, with
// their sign) say: theirs, and for words that say 负 the same without the
// minus sign, which the text layer may have lost from a red-letter total.
std::array<long long, 2> figures_of_words(long long words) { return {words, std::llabs(words)}; }

// Whether a money figure says what the words say.
bool agrees(const Reading& figure, long long words) {
  const long long fen = to_fen(figure.value);
  const auto agreeing = figures_of_words(words);
  return figure.money && std::find(agreeing.begin(), agreeing.end(), fen) != agreeing.end();
}

// A figure with exactly two decimals on a page line (after an optional
// yuan sign): its bytes and the characters it spans.
struct LineFigure {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t first_char = 0;
  std::size_t end_char = 0;
};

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

std::optional<double> line_figure_value(std::string_view line, const LineFigure& figure,
                                        bool vouched) {
  const auto value = parse_figure(line.substr(figure.start, figure.end - figure.start));
  if (!value) return std::nullopt;
  return accepted(negative_at(line, figure.start) ? -*value : *value, vouched);
}

// The last two-decimal figure of a line that is taken.
std::optional<double> last_figure_of_line(std::string_view line, bool vouched) {
  std::optional<double> result;
  for (const LineFigure& figure : two_decimal_figures(line)) {
    if (auto value = line_figure_value(line, figure, vouched)) result = value;
  }
  return result;
}

// The money figures printed in the texts, and the figures printed with a
// minus sign, by their value in fen.
class PrintedFigures {
 public:
  void add(std::string_view text) {
    FigureReader reader(text);
    for (const Figure& figure : reader.all()) {
      const auto reading = read_figure(text, figure);
      if (!reading) continue;
      const long long fen = to_fen(reading->value);
      if (reading->money) money_.insert(fen);
      if (fen < 0) negative_.insert(-fen);
    }
  }

  // Whether a money figure says what the words say.
  bool agree_with(long long words) const {
    const auto agreeing = figures_of_words(words);
    return std::any_of(agreeing.begin(), agreeing.end(),
                       [&](long long fen) { return money_.contains(fen); });
  }

  // Whether the figure of words without 负 is printed negative: the sign of
  // the total is in doubt. (Words that say 负 are taken at their word: the
  // unit price of a red-letter invoice is printed without a sign.)
  bool printed_negative(long long words) const { return words > 0 && negative_.contains(words); }

 private:
  std::unordered_set<long long> money_;
  std::unordered_set<long long> negative_;
};

// ---- capital amounts (大写) ----

constexpr std::u32string_view kNumerals = U"零壹贰叁肆伍陆柒捌玖";

// 0 to 9, or -1 for a character that is no numeral; 〇 reads as 零.
int numeral_value(char32_t c) {
  if (c == U'〇') return 0;
  const auto at = kNumerals.find(c);
  return at == std::u32string_view::npos ? -1 : static_cast<int>(at);
}

// The power of ten of 拾, 佰 and 仟; -1 for any other character.
int unit_power(char32_t c) {
  return c == U'拾' ? 1 : c == U'佰' ? 2 : c == U'仟' ? 3 : -1;
}

// The power of ten that closes a section: 亿, 万, and 元/圆 for the
// units; -1 for any other character.
int section_power(char32_t c) {
  return c == U'亿' ? 8 : c == U'万' ? 4 : (c == U'元' || c == U'圆') ? 0 : -1;
}

bool closes_amount(char32_t c) { return c == U'角' || c == U'分' || c == U'整' || c == U'正'; }

bool is_capital_char(char32_t c) {
  return numeral_value(c) >= 0 || unit_power(c) > 0 || section_power(c) >= 0 || closes_amount(c);
}

// A capital amount is a fragment of something longer, and no amount, where
// it begins right after a numeral of any kind (〇 is one of the run), or
// inside a run of capital characters after anything but the end of a word
// of money (元, 圆, 角, 分, 整, 正).
bool is_numeral(char32_t c) {
  constexpr std::u32string_view kLowerNumerals = U"一二三四五六七八九十百千";
  return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９') ||
         kLowerNumerals.find(c) != std::u32string_view::npos;
}

bool ends_money_word(char32_t c) { return section_power(c) == 0 || closes_amount(c); }

bool can_begin(char32_t c) { return numeral_value(c) > 0 || c == U'拾'; }

struct CapitalRead {
  long long fen = 0;
  std::size_t length = 0;  // characters read
};

// The well-formed capital amount at the start of `s`, read as far as it
// goes (it ends in 整, 正, 角 or 分); nothing where it is not well-formed.
std::optional<CapitalRead> read_capital(std::u32string_view s) {
  struct Digit {
    int value;
    int power;  // within its section
    std::size_t section;
    bool zero_before;  // a 零 marks skipped units before it
  };
  std::vector<Digit> digits;
  std::vector<int> section_bases;
  int pending = 0;         // a digit waiting for its unit
  bool zero = false;       // a 零 waiting for the next digit
  int last_power = 4;      // powers fall within a section
  int last_base = 12;      // sections fall: 亿, 万, 元
  bool section_used = false;
  const auto place = [&](int value, int power) {
    if (power >= last_power) return false;
    digits.push_back({value, power, section_bases.size(), zero});
    zero = false;
    last_power = power;
    section_used = true;
    return true;
  };
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (const int value = numeral_value(c); value >= 0) {
      // Two digits in a row: a unit between them was lost.
      if (pending > 0) return std::nullopt;
      if (value > 0) {
        pending = value;
      } else if (zero || digits.empty()) {
        return std::nullopt;
      } else {
        zero = true;
      }
    } else if (const int power = unit_power(c); power > 0) {
      // A leading 拾 stands for 壹拾; any other unit follows its digit.
      const bool leading_ten = power == 1 && digits.empty() && pending == 0 && !zero;
      if (pending == 0 && !leading_ten) return std::nullopt;
      if (!place(leading_ten ? 1 : pending, power)) return std::nullopt;
      pending = 0;
    } else if (const int base = section_power(c); base >= 0) {
      if (pending > 0 && !place(pending, 0)) return std::nullopt;
      pending = 0;
      if (zero || base >= last_base || (base > 0 && !section_used)) return std::nullopt;
      section_bases.push_back(base);
      last_base = base;
      last_power = 4;
      section_used = false;
      if (base == 0) {
        ++i;
        break;
      }
    } else {
      return std::nullopt;
    }
  }
  if (section_bases.empty() || section_bases.back() != 0 || digits.empty()) return std::nullopt;

  // A unit skipped between two digits is marked by one 零; where only the
  // tail of a section is skipped and the next digit heads its section
  // (壹拾万[零]伍仟), the 零 may stand or not.
  long long yuan = 0;
  int previous = -1;
  for (const Digit& digit : digits) {
    const int position = section_bases[digit.section] + digit.power;
    if (previous >= 0) {
      const int gap = previous - position;
      const bool required = previous / 4 == position / 4 ? gap > 1 : position % 4 != 3;
      if (digit.zero_before ? gap == 1 : required) return std::nullopt;
    }
    long long scale = 1;
    for (int k = 0; k < position; ++k) scale *= 10;
    yuan += digit.value * scale;
    previous = position;
  }
  const bool units_zero = previous > 0;

  // After 元: 整/正, or 角 and 分, the empty 角 before 分 marked by 零
  // (零伍分, 零角伍分); a 零 before the 角 may mark an empty unit of 元.
  const auto numeral_of = [&](std::size_t at, char32_t unit) {
    return at + 1 < s.size() && numeral_value(s[at]) >= 0 && s[at + 1] == unit
               ? numeral_value(s[at])
               : -1;
  };
  bool marked = false;
  if (i + 1 < s.size() && numeral_value(s[i]) == 0 && s[i + 1] != U'角') {
    marked = true;
    ++i;
  }
  const int jiao = numeral_of(i, U'角');
  if (jiao >= 0) i += 2;
  const int fen = numeral_of(i, U'分');
  if (fen >= 0) i += 2;
  const bool closed = i < s.size() && (s[i] == U'整' || s[i] == U'正');
  if (closed) ++i;
  if (marked && (jiao == 0 || (jiao > 0 && !units_zero) || (jiao < 0 && fen < 0))) {
    return std::nullopt;
  }
  if ((jiao == 0 && fen < 0) || (jiao < 0 && fen >= 0 && !marked) ||
      (jiao < 0 && fen < 0 && !closed)) {
    return std::nullopt;
  }
  return CapitalRead{yuan * 100 + std::max(jiao, 0) * 10 + std::max(fen, 0), i};
}

// A run of capital characters in a text.
struct CapitalRun {
  std::u32string chars;
  std::vector<std::size_t> offsets;  // the byte of each character, then the run's end
  std::size_t first_char = 0;        // the index of its first character in the text
  bool after_numeral = false;
  bool open = false;  // no 元/圆 in it: the head of words wrapped onto the next line
};

std::vector<CapitalRun> capital_runs(std::string_view text) {
  std::vector<CapitalRun> runs;
  char32_t before = 0;
  bool in_run = false;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); ++chars) {
    const std::size_t start = at;
    const char32_t c = next_code_point(text, at);
    if (!is_capital_char(c)) {
      if (in_run) runs.back().offsets.push_back(start);
      in_run = false;
      before = c;
      continue;
    }
    if (!in_run) {
      runs.push_back({{}, {}, chars, is_numeral(before), true});
      in_run = true;
    }
    CapitalRun& run = runs.back();
    run.chars.push_back(c);
    run.offsets.push_back(start);
    if (section_power(c) == 0) run.open = false;
  }
  if (in_run) runs.back().offsets.push_back(text.size());
  for (CapitalRun& run : runs) {
    run.open = run.open && !run.after_numeral && can_begin(run.chars.front());
  }
  return runs;
}

// A capital amount of a line: its bytes and its value in fen, negative
// when 负 stands just before it, as a red-letter invoice writes it
// (（负数）壹佰圆整, ⊗负壹佰圆整).
struct CapitalAmount {
  std::size_t start = 0;
  std::size_t end = 0;
  long long fen = 0;
};

long long signed_fen(std::string_view text, std::size_t start, long long fen) {
  constexpr std::size_t kSignReach = 12;  // bytes: （负数） and a space
  const std::size_t reach = std::min(start, kSignReach);
  return contains(text.substr(start - reach, reach), "负") ? -fen : fen;
}

// The well-formed amounts of a run, from left to right.
void amounts_of_run(std::string_view text, const CapitalRun& run,
                    std::vector<CapitalAmount>& amounts) {
  bool may_begin = !run.after_numeral;
  for (std::size_t i = 0; i < run.chars.size();) {
    if (may_begin && can_begin(run.chars[i])) {
      if (const auto read = read_capital(std::u32string_view(run.chars).substr(i))) {
        const std::size_t start = run.offsets[i];
        amounts.push_back({start, run.offsets[i + read->length], signed_fen(text, start, read->fen)});
        i += read->length;
        continue;
      }
    }
    may_begin = ends_money_word(run.chars[i]);
    ++i;
  }
}

// ---- lines ----

// A line to read words and figures from: a line of the page, with its
// characters' boxes, or a line of the whole text.
struct Line {
  std::string_view text;
  const TextLine* page = nullptr;
  float glyph_height = 0;  // of a page line
};

std::vector<Line> page_lines_of(const std::vector<TextLine>& lines) {
  std::vector<Line> out;
  out.reserve(lines.size());
  for (const TextLine& line : lines) out.push_back({line.text, &line, line_glyph_height(line)});
  return out;
}

std::vector<Line> text_lines_of(std::string_view text) {
  std::vector<Line> out;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back({line});
    at = end + 1;
  }
  return out;
}

bool contains_any(std::string_view text, std::span<const std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return contains(text, part); });
}

bool only_space(std::string_view text) { return trim(text).empty(); }

// Whether the run `next` of the line below continues the open run `head`:
// on the page it begins within the head's columns, in the text the head
// (the line's last run) ends its line and `next` begins the next one.
bool continues_below(const Line& line, const CapitalRun& head, bool last_run,
                     const Line& below, const CapitalRun& next) {
  if (next.after_numeral) return false;
  if (!line.page || !below.page) {
    return last_run && only_space(line.text.substr(head.offsets.back())) &&
           only_space(below.text.substr(0, next.offsets.front()));
  }
  const auto& chars = line.page->chars;
  const auto& below_chars = below.page->chars;
  const std::size_t last = head.first_char + head.chars.size() - 1;
  if (last >= chars.size() || next.first_char >= below_chars.size()) return false;
  const float left = chars[head.first_char].x - line.glyph_height;
  const float right = chars[last].x + chars[last].width + line.glyph_height;
  const float x = below_chars[next.first_char].x;
  return x >= left && x <= right;
}

// The capital amounts of each line from left to right; words wrapped onto
// the next line (贰万叁仟 above 肆佰圆整) are read as one amount of the
// line where they begin.
std::vector<std::vector<CapitalAmount>> amounts_of_lines(std::span<const Line> lines) {
  std::vector<std::vector<CapitalRun>> runs;
  runs.reserve(lines.size());
  for (const Line& line : lines) runs.push_back(capital_runs(line.text));
  std::vector<std::vector<CapitalAmount>> amounts(lines.size());
  for (std::size_t j = 0; j < lines.size(); ++j) {
    for (const CapitalRun& run : runs[j]) {
      amounts_of_run(lines[j].text, run, amounts[j]);
      if (!run.open || run.chars.size() > kLongestCapital || j + 1 == lines.size() ||
          runs[j + 1].empty()) {
        continue;
      }
      const CapitalRun& next = runs[j + 1].front();
      if (!continues_below(lines[j], run, &run == &runs[j].back(), lines[j + 1], next)) continue;
      std::u32string joined = run.chars;
      joined += std::u32string_view(next.chars).substr(0, kLongestCapital);
      const auto read = read_capital(joined);
      if (!read || read->length <= run.chars.size()) continue;
      const std::size_t start = run.offsets.front();
      amounts[j].push_back({start, run.offsets.back(), signed_fen(lines[j].text, start, read->fen)});
    }
    std::sort(amounts[j].begin(), amounts[j].end(),
              [](const CapitalAmount& a, const CapitalAmount& b) { return a.start < b.start; });
  }
  return amounts;
}

bool is_ideograph(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// Where on a line words stop being the total's own: after a goods name
// (*…*) or the label 备注.
std::size_t goods_or_remark_from(std::string_view line) {
  std::size_t from = line.find("备注");
  const std::size_t star = line.find('*');
  const std::size_t closing = star == npos ? npos : line.find('*', star + 2);
  if (closing != npos) from = std::min(from, closing);
  return from;
}

// Whether the words that begin at byte `start` of a line continue a phrase
// (押金贰佰圆整, 面值伍拾圆整): an ideograph stands right before them, other
// than the 负 of a red-letter total.
bool continues_phrase(std::string_view line, std::size_t start) {
  std::size_t before = start;
  while (before > 0 && (static_cast<unsigned char>(line[before - 1]) & 0xC0) == 0x80) --before;
  if (before == 0) return false;
  std::size_t at = before - 1;
  const char32_t c = next_code_point(line, at);
  return at == start && is_ideograph(c) && c != U'负';
}

// The total's capital amount.
struct Words {
  long long fen = 0;
  std::size_t line = 0;  // in the lines it was read from
};

// The total's words on `lines`: on the total's line, else the nearest to
// a total marker within `reach` lines, nearest first (the marker's line,
// below, above, two below...), the words of a goods name or a remark only
// where a money figure equals them.
std::optional<Words> total_words(std::span<const Line> lines, std::size_t reach,
                                 const PrintedFigures& printed) {
  const auto amounts = amounts_of_lines(lines);
  for (std::size_t j = 0; j < lines.size(); ++j) {
    if (!amounts[j].empty() && contains_any(lines[j].text, kTotalLineLabels)) {
      return Words{amounts[j].front().fen, j};
    }
  }
  // Each line's distance to the nearest marker, as a rank: 2d for the line
  // d below a marker, 2d + 1 for the line d above one.
  const std::size_t far = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> rank(lines.size(), far);
  std::size_t marker = far;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    if (contains_any(lines[j].text, kTotalMarkers)) marker = j;
    if (marker != far && j - marker <= reach) rank[j] = 2 * (j - marker);
  }
  marker = far;
  for (std::size_t j = lines.size(); j-- > 0;) {
    if (contains_any(lines[j].text, kTotalMarkers)) marker = j;
    if (marker != far && marker - j <= reach) rank[j] = std::min(rank[j], 2 * (marker - j) + 1);
  }
  std::vector<std::size_t> order;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    if (rank[j] != far && !amounts[j].empty()) order.push_back(j);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; });
  for (std::size_t j : order) {
    const std::size_t aside = goods_or_remark_from(lines[j].text);
    for (const CapitalAmount& amount : amounts[j]) {
      const bool own = amount.start < aside && !continues_phrase(lines[j].text, amount.start);
      if (own || printed.agree_with(amount.fen)) return Words{amount.fen, j};
    }
  }
  return std::nullopt;
}

// ---- labels on the page ----

// The figure next to the label that spans bytes [at, after) of line k: on
// its line after it; else, where the label heads a column or the figure
// is printed under it, on the next line within the label's column.
std::optional<double> figure_at_label(const std::vector<TextLine>& lines, std::size_t k,
                                      std::size_t at, std::size_t after, bool vouched) {
  const TextLine& label_line = lines[k];
  for (const LineFigure& figure : two_decimal_figures(label_line.text)) {
    if (figure.start < after) continue;
    if (auto value = line_figure_value(label_line.text, figure, vouched)) return value;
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
  for (const LineFigure& figure : two_decimal_figures(below.text)) {
    if (figure.end_char == 0 || figure.end_char > below.chars.size()) break;
    const TextWithCoords& head = below.chars[figure.first_char];
    const TextWithCoords& tail = below.chars[figure.end_char - 1];
    if (tail.x + tail.width < left || head.x > right) continue;
    if (auto value = line_figure_value(below.text, figure, vouched)) return value;
  }
  return std::nullopt;
}

// The figure at the first label of `labels` on each line, in turn from the
// top.
std::optional<double> figure_at_labels(const std::vector<TextLine>& lines,
                                       std::span<const std::string_view> labels, bool vouched) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    for (std::string_view label : labels) {
      const auto at = lines[k].text.find(label);
      if (at == std::string::npos) continue;
      if (auto amount = figure_at_label(lines, k, at, at + label.size(), vouched)) return amount;
      break;
    }
  }
  return std::nullopt;
}

// The figure the page prints as the total's: the last one on the 价税合计
// line, else the one at （小写）.
std::optional<AmountMatch> labelled_on_page(const std::vector<TextLine>& lines) {
  for (const TextLine& line : lines) {
    if (!contains(line.text, kTotalLabel)) continue;
    if (auto amount = last_figure_of_line(line.text, true)) {
      return AmountMatch{*amount, std::string(kTotalLineRule)};
    }
  }
  if (auto amount = figure_at_labels(lines, kSmallLabels, true)) {
    return AmountMatch{*amount, std::string(kSmallLabelRule)};
  }
  return std::nullopt;
}

// ---- the whole-text rules ----

const std::vector<Regex>& rule_leads() {
  static const std::vector<Regex> list = [] {
    std::vector<Regex> regexes;
    for (const AmountRule& rule : PATTERNS) regexes.push_back(fixed_regex(rule.lead));
    return regexes;
  }();
  return list;
}

// The whole text with what is read from it once: its figures, its capital
// amounts.
class TextEvidence {
 public:
  explicit TextEvidence(std::string_view text) : text_(text), figures_(text) {
    for (const CapitalRun& run : capital_runs(text)) amounts_of_run(text, run, amounts_);
  }

  std::string_view text() const { return text_; }

  // The figure after the first match of lead `rule` that a figure follows,
  // with its sign; nothing when no figure follows a match, or the figure
  // is no number. A match whose figure is missing is followed by the next
  // match of the lead that begins after its start; one that ends where it
  // ended misses the figure too, and the search goes on from there.
  std::optional<Reading> after_lead(std::size_t rule) {
    const Regex& lead = rule_leads()[rule];
    std::size_t missed = npos;
    for (std::size_t from = 0; from < text_.size();) {
      const auto match = lead.find(text_, from);
      if (!match) return std::nullopt;
      if (match->end() == missed) {
        from = missed;
        continue;
      }
      if (const auto figure = figures_.at(match->end())) return read_figure(text_, *figure);
      missed = match->end();
      from = match->start();
      next_code_point(text_, from);
    }
    return std::nullopt;
  }

  // Rule 1: the first capital amount that a yuan sign and a figure follow,
  // with the figure; the figure is taken only where it equals the amount.
  std::optional<double> figure_after_words() {
    const Regex& lead = rule_leads()[0];
    for (const CapitalAmount& amount : amounts_) {
      const auto match = lead.find(text_, amount.end);
      if (!match) continue;
      const auto figure = figures_.at(match->end());
      if (!figure) continue;
      const auto reading = read_figure(text_, *figure);
      if (!reading || !agrees(*reading, amount.fen)) return std::nullopt;
      return static_cast<double>(amount.fen) / 100;
    }
    return std::nullopt;
  }

  // The figures after a yuan sign, the first kSumRuleFigures of them (an
  // unreadable figure as nothing).
  std::vector<std::optional<Reading>> yuan_figures() {
    const Regex& lead = rule_leads().back();
    std::vector<std::optional<Reading>> readings;
    for (std::size_t from = 0; readings.size() < kSumRuleFigures;) {
      const auto match = lead.find(text_, from);
      if (!match) break;
      if (const auto figure = figures_.at(match->end())) {
        readings.push_back(read_figure(text_, *figure));
        from = figure->end;
      } else {
        from = match->end();
      }
    }
    return readings;
  }

 private:
  std::string_view text_;
  FigureReader figures_;
  std::vector<CapitalAmount> amounts_;
};

// The last rule: of the figures after a yuan sign, the first that is the
// sum of two others (amount and tax make the total: a page whose labels
// cannot be read prints them in that order), else the first.
std::optional<double> yuan_figure(TextEvidence& evidence) {
  const auto readings = evidence.yuan_figures();
  for (std::size_t t = 0; t < readings.size(); ++t) {
    if (!readings[t] || !accepted(readings[t]->value, false)) continue;
    const long long total = to_fen(readings[t]->value);
    for (std::size_t i = 0; i < readings.size(); ++i) {
      for (std::size_t j = i + 1; j < readings.size(); ++j) {
        if (i == t || j == t || !readings[i] || !readings[j]) continue;
        if (to_fen(readings[i]->value) + to_fen(readings[j]->value) == total) {
          return readings[t]->value;
        }
      }
    }
  }
  if (readings.empty() || !readings.front()) return std::nullopt;
  return accepted(readings.front()->value, false);
}

// The rules of PATTERNS in order; the first that yields an amount wins.
std::optional<AmountMatch> rules_in_text(TextEvidence& evidence) {
  for (std::size_t i = 0; i < PATTERNS.size(); ++i) {
    std::optional<double> amount;
    if (PATTERNS[i].voucher == Voucher::capital_words) {
      amount = evidence.figure_after_words();
    } else if (i + 1 == PATTERNS.size()) {
      amount = yuan_figure(evidence);
    } else if (const auto reading = evidence.after_lead(i)) {
      amount = accepted(reading->value, PATTERNS[i].voucher == Voucher::total_label);
    }
    if (amount) return AmountMatch{*amount, std::string(PATTERNS[i].label)};
  }
  return std::nullopt;
}

// The figure the text prints as the total's: that of the first labelled
// rule that yields one.
std::optional<Reading> labelled_in_text(TextEvidence& evidence) {
  for (std::size_t i = 0; i < PATTERNS.size(); ++i) {
    if (PATTERNS[i].voucher != Voucher::total_label) continue;
    if (const auto reading = evidence.after_lead(i)) return reading;
  }
  return std::nullopt;
}

// Whether a money figure on the line equals the words.
bool line_agrees(std::string_view line, long long words) {
  PrintedFigures printed;
  printed.add(line);
  return printed.agree_with(words);
}

// The total where the total's words are known: the figure that agrees
// with them, named by where it stands; none where the figure printed as
// the total's disagrees; the words alone where none is printed.
std::optional<AmountMatch> total_of_words(const std::vector<TextLine>& lines,
                                          std::optional<std::size_t> words_page_line,
                                          long long words, TextEvidence& evidence,
                                          const PrintedFigures& printed) {
  const auto total = [&](std::string_view label) {
    return AmountMatch{static_cast<double>(words) / 100, std::string(label)};
  };
  const std::optional<AmountMatch> on_page = labelled_on_page(lines);
  const std::optional<Reading> labelled =
      on_page ? Reading{on_page->amount, true} : labelled_in_text(evidence);
  if (labelled && !agrees(*labelled, words)) return std::nullopt;
  if (words_page_line && line_agrees(lines[*words_page_line].text, words)) {
    return total(kCapitalLineRule);
  }
  if (on_page) return total(on_page->label);
  if (const auto after = evidence.figure_after_words(); after && to_fen(*after) == words) {
    return total(PATTERNS[0].label);
  }
  if (printed.agree_with(words)) return total(kCapitalFigureRule);
  if (labelled || evidence.text().size() > kInvoiceTextBytes || printed.printed_negative(words)) {
    return std::nullopt;
  }
  return total(kWordsRule);
}

bool has_total_marker(std::string_view text) { return contains_any(text, kTotalMarkers); }

}  // namespace

std::optional<double> parse_amount(std::string_view figure) {
  const auto value = parse_figure(figure);
  if (!value || *value >= kVouchBound) return std::nullopt;
  return value;
}

std::optional<long long> capital_amount_fen(std::string_view capital) {
  const std::u32string chars = decode_utf8(capital);
  const auto read = read_capital(chars);
  if (!read || read->length != chars.size()) return std::nullopt;
  return read->fen;
}

std::optional<double> extract_last_amount_from_line(std::string_view line) {
  return last_figure_of_line(line, false);
}

std::optional<AmountMatch> extract_amount(std::string_view text) {
  return extract_amount_from_lines({}, text);
}

std::optional<AmountMatch> extract_amount_from_lines(const std::vector<TextLine>& lines,
                                                     std::string_view text) {
  const std::string folded = fold_ideograph_variants(text);
  const std::vector<Line> page = page_lines_of(lines);
  const std::vector<Line> text_lines = text_lines_of(folded);
  PrintedFigures printed;
  printed.add(folded);
  for (const TextLine& line : lines) printed.add(line.text);
  TextEvidence evidence(folded);

  std::optional<std::size_t> words_page_line;
  auto words = total_words(page, kCapitalWindow, printed);
  if (words) {
    words_page_line = words->line;
  } else {
    words = total_words(text_lines, text_lines.size(), printed);
  }
  if (words) return total_of_words(lines, words_page_line, words->fen, evidence, printed);

  if (auto found = labelled_on_page(lines)) return found;
  if (!has_total_marker(folded)) {
    if (auto amount = figure_at_labels(lines, kSumLabels, false)) {
      return AmountMatch{*amount, std::string(kSumRule)};
    }
  }
  return rules_in_text(evidence);
}

std::optional<AmountMatch> extract_amount_from_page(const PageTextInfo& page,
                                                    std::string_view text) {
  return extract_amount_from_lines(page_text_lines(page), text);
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
