#include "amount_extractor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>
#include <unordered_set>
#include <utility>

#include "capital_amount.h"
#include "figures.h"
#include "text_util.h"
#include "unicode_regex.h"

// Every reading here walks its text once (figures, capital amounts, the
// leads of the rules), so that no text, however long or however built,
// costs more than a few passes over it.

namespace tallyvane {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Figures from this bound up are taken only when something vouches for them.
constexpr double kVouchBound = 1'000'000;
// How far from a total marker the total's words may stand on the page.
constexpr std::size_t kCapitalWindow = 3;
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

long long to_fen(double value) { return std::llround(value * 100); }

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
// the next line (贰万叁仟 above 肆佰圆整, 肆佰圆伍角 above 陆分) are read as
// one amount of the line where they begin, in place of what their head
// reads alone.
std::vector<std::vector<CapitalAmount>> amounts_of_lines(std::span<const Line> lines) {
  std::vector<std::vector<CapitalRun>> runs;
  runs.reserve(lines.size());
  for (const Line& line : lines) runs.push_back(capital_runs(line.text));
  std::vector<std::vector<CapitalAmount>> amounts(lines.size());
  for (std::size_t j = 0; j < lines.size(); ++j) {
    for (const CapitalRun& run : runs[j]) {
      const std::size_t head_amounts = amounts[j].size();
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
      amounts[j].resize(head_amounts);
      amounts[j].push_back({start, run.offsets.back(), signed_fen(lines[j].text, start, read->fen)});
    }
    std::sort(amounts[j].begin(), amounts[j].end(),
              [](const CapitalAmount& a, const CapitalAmount& b) { return a.start < b.start; });
  }
  return amounts;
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
  if (start == 0) return false;
  std::size_t at = previous_char_start(line, start);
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
// cannot be read prints them in that order), else, where `first_stands`,
// the first (a ticket prints one figure).
std::optional<double> yuan_figure(TextEvidence& evidence, bool first_stands) {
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
  if (!first_stands || readings.empty() || !readings.front()) return std::nullopt;
  return accepted(readings.front()->value, false);
}

bool has_total_marker(std::string_view text) { return contains_any(text, kTotalMarkers); }

// The rules of PATTERNS in order; the first that yields an amount wins.
// The last one, a yuan sign and its figure, vouches for nothing on its
// own: not in a text cut short (the total may stand in what was not read,
// the figures read are goods lines), and in a text that prints a total
// marker only as the sum of two other figures (the first is the amount
// before tax where the total's figure is not in the text layer).
std::optional<AmountMatch> rules_in_text(TextEvidence& evidence, TextExtent extent) {
  for (std::size_t i = 0; i < PATTERNS.size(); ++i) {
    std::optional<double> amount;
    if (PATTERNS[i].voucher == Voucher::capital_words) {
      amount = evidence.figure_after_words();
    } else if (i + 1 == PATTERNS.size()) {
      if (extent == TextExtent::cut) break;
      amount = yuan_figure(evidence, !has_total_marker(evidence.text()));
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
// the total's disagrees; the words alone where none is printed, as far as
// the text shows (not in one cut short or longer than an invoice's).
std::optional<AmountMatch> total_of_words(const std::vector<TextLine>& lines,
                                          std::optional<std::size_t> words_page_line,
                                          long long words, TextEvidence& evidence,
                                          const PrintedFigures& printed, TextExtent extent) {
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
  if (labelled || extent == TextExtent::cut || evidence.text().size() > kInvoiceTextBytes ||
      printed.printed_negative(words)) {
    return std::nullopt;
  }
  return total(kWordsRule);
}

}  // namespace

std::optional<double> parse_amount(std::string_view figure) {
  const auto value = parse_figure(figure);
  if (!value || *value >= kVouchBound) return std::nullopt;
  return value;
}

std::optional<double> extract_last_amount_from_line(std::string_view line) {
  return last_figure_of_line(line, false);
}

std::optional<AmountMatch> extract_amount(std::string_view text) {
  return extract_amount_from_lines({}, text);
}

std::optional<AmountMatch> extract_amount_from_lines(const std::vector<TextLine>& lines,
                                                     std::string_view text, TextExtent extent) {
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
  if (words) return total_of_words(lines, words_page_line, words->fen, evidence, printed, extent);

  if (auto found = labelled_on_page(lines)) return found;
  if (!has_total_marker(folded)) {
    if (auto amount = figure_at_labels(lines, kSumLabels, false)) {
      return AmountMatch{*amount, std::string(kSumRule)};
    }
  }
  return rules_in_text(evidence, extent);
}

std::optional<AmountMatch> extract_amount_from_page(const PageTextInfo& page,
                                                    std::string_view text) {
  return extract_amount_from_lines(page_text_lines(page), text);
}

std::optional<AmountMatch> extract_amount_from_first_page(const FirstPage& first_page,
                                                          std::string_view text, TextExtent extent) {
  return extract_amount_from_lines(first_page.lines, text, extent);
}

std::optional<AmountMatch> extract_amount_from_pdf(const std::string& path, std::string_view text) {
  const Result<PageTextInfo> page = extract_text_with_coords(path);
  return extract_amount_from_first_page(first_page_lines(page), text);
}

}  // namespace tallyvane
