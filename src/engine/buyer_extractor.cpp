#include "buyer_extractor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "item_extractor.h"
#include "text_util.h"
#include "unicode_regex.h"

namespace tallyvane {
namespace {

// ---- what a value must look like ----

// Plain-text method: where the name's line is cut, the labels it strips.
constexpr std::array<std::string_view, 9> kNameCutMarkers = {
    "统一社会", "纳税人", "识别号", "地址", "电话", "开户", "销售方", "销 售 方", "密码区"};
constexpr std::array<std::string_view, 4> kNameLabels = {"名称：", "名称:", "名 称：", "名 称:"};

// clean_company_name: prefixes it strips and markers it cuts at.
constexpr std::array<std::string_view, 6> kCleanPrefixes = {"名称：", "名称:", "名 称：",
                                                            "名 称:", "称：",  "称:"};
constexpr std::array<std::string_view, 10> kCleanCutMarkers = {
    "统一社会", "纳税人", "识别号", "名称", "地址", "电话", "开户", "销售方", "销名称", "密码区"};

// Words of the goods table's header: a value holding one is a header row.
constexpr std::array<std::string_view, 6> kTableHeaderWords = {
    "规格型号", "单价", "税率", "税额", "项目名称", "货物或应税劳务"};

// Marks of the cipher text printed in the 密码区, never part of a name.
constexpr std::u32string_view kCipherMarks = U"<>*+=|";

// A name has at most this many characters.
constexpr std::size_t kMaxNameChars = 60;
// A run of at least this many ASCII digits before a name is a number
// (machine number, code) glued to it, not part of it.
constexpr std::size_t kGluedNumberDigits = 8;

// Codes of the registration authorities that begin a unified social credit
// code (and the digits that begin older identifiers).
constexpr std::string_view kRegistrationCodes = "123456789ANY";

// The check character of a unified social credit code.
constexpr std::string_view kCreditCodeAlphabet = "0123456789ABCDEFGHJKLMNPQRTUWXY";
constexpr std::array<int, 17> kCreditCodeWeights = {1,  3,  9,  27, 19, 26, 16, 17, 20,
                                                    29, 25, 13, 8,  24, 10, 30, 28};

// ---- the buyer's block ----

// Plain text: where the buyer's block begins and what ends it.
constexpr std::string_view kTextBuyerStart = R"(购\s*买\s*方|买\s*方|购\s*名\s*称|客户名称)";
constexpr std::string_view kTextSellerMarker = R"(销\s*售\s*方|销\s*名\s*称)";
constexpr std::string_view kTextTableMarker = R"(货物或应税劳务|项目名称|规格型号)";
constexpr std::string_view kTextNameLabel = R"(名\s*称)";
constexpr std::string_view kTextTaxLabel =
    R"(统\h*一\h*社\h*会\h*信\h*用\h*代\h*码(?:\s*/\s*纳\h*税\h*人\h*识\h*别\h*号)?|纳\h*税\h*人\h*识\h*别\h*号|识\h*别\h*号|税\s*号)";

// Lines of the page: labels of the buyer's fields and of the fields around
// them (line texts hold no white space).
constexpr std::array<std::string_view, 5> kLineBuyerMarkers = {"购", "买方", "名称", "称:", "称："};
constexpr std::array<std::string_view, 6> kLineEndMarkers = {
    "销售方", "销名称", "货物或应税劳务", "项目名称", "规格型号", "税率"};
constexpr std::array<std::string_view, 4> kLineTaxLabels = {"统一社会信用代码", "纳税人识别号",
                                                            "识别号", "税号"};
constexpr std::array<std::string_view, 6> kLineOtherLabels = {"地址", "电话", "开户行",
                                                              "账号", "密码区", "名称"};
// What may stand between a tax-id label and its value.
constexpr std::array<std::string_view, 5> kTaxLabelTails = {"/", "／", "纳税人识别号", ":", "："};
// Buyer markers that may stand before a name printed without its label.
constexpr std::array<std::string_view, 3> kLeadingBuyerMarkers = {"购买方信息", "购买方", "购"};

// A gap wider than this many glyph heights ends a value on its line, and a
// value that far from its label is not the label's.
constexpr float kValueGapHeights = 3.0f;
// A gap wider than this many glyph heights between two ASCII characters is
// a space between words.
constexpr float kWordGapHeights = 0.15f;
// Two steps between glyphs are alike within this share of the longer one.
constexpr float kRegularStepShare = 0.2f;
// A value printed under its label stands at most this many glyph heights
// below the label's top; a line that continues a value, at most this many
// below the top of the line it continues.
constexpr float kValueBelowHeights = 2.5f;
constexpr float kContinuationHeights = 1.8f;

// The labels of the buyer's line of tickets and itineraries (railway, air),
// in the order they are tried.
constexpr std::array<std::string_view, 2> kTicketNameLabels = {"购买方名称:", "购买方名称："};
constexpr std::array<std::string_view, 2> kTicketCreditLabels = {"统一社会信用代码:",
                                                                  "统一社会信用代码："};
constexpr std::size_t kRailwayTaxReach = 20;
// The labels of a receipt's payer (交款人), who stands in the buyer's place.
constexpr std::array<std::string_view, 2> kPayerNameLabels = {"交款人:", "交款人："};
constexpr std::array<std::string_view, 2> kPayerCreditLabels = {"交款人统一社会信用代码:",
                                                                 "交款人统一社会信用代码："};

// The buyer area of the first page.
constexpr float kRightBoundFactor = 0.5f;
// How far (points) text may reach beyond the page's width and still count
// as lying on the page, and the share of the characters that must lie on
// it for its width to measure the page.
constexpr float kPageEdgeSlack = 2.0f;
constexpr float kOnPageShare = 0.9f;
constexpr float kLowerBoundFraction = 0.2f;
constexpr float kUpperBoundFraction = 0.05f;

const std::vector<Regex>& name_patterns() {
  static const std::vector<Regex> list = fixed_regexes(BUYER_NAME_PATTERNS);
  return list;
}

const std::vector<Regex>& tax_id_patterns() {
  static const std::vector<Regex> list = fixed_regexes(TAX_ID_PATTERNS);
  return list;
}

// The text before the earliest occurrence of any of the markers.
std::string_view cut_at_all(std::string_view text, const auto& markers) {
  std::size_t end = text.size();
  for (std::string_view marker : markers) end = std::min(end, text.find(marker));
  return text.substr(0, end);
}

std::string_view strip_all(std::string_view text, const auto& prefixes) {
  for (std::string_view prefix : prefixes) text = strip_prefix(text, prefix);
  return text;
}

// A number glued before a name (机器编号 and the like) is dropped.
std::string_view drop_glued_number(std::string_view name) {
  std::size_t digits = 0;
  while (digits < name.size() && is_ascii_digit(static_cast<unsigned char>(name[digits]))) {
    ++digits;
  }
  return digits >= kGluedNumberDigits ? name.substr(digits) : name;
}

// A buyer name as printed: 2 to 60 characters with an ideograph or a
// letter, at most half of them ASCII digits, no colon, no mark of the
// cipher text and no word of the goods table's header.
bool looks_like_name(std::string_view name) {
  const std::u32string chars = decode_utf8(name);
  if (chars.size() < 2 || chars.size() > kMaxNameChars) return false;
  std::size_t digits = 0;
  bool has_word = false;
  for (char32_t c : chars) {
    if (is_ascii_digit(c)) ++digits;
    if (is_ideograph(c) || (is_ascii_alnum(c) && !is_ascii_digit(c))) has_word = true;
    if (c == U':' || c == U'：' || kCipherMarks.find(c) != std::u32string_view::npos) {
      return false;
    }
  }
  return has_word && 2 * digits <= chars.size() &&
         !contains_any(remove_white_space(name), kTableHeaderWords);
}

// An identifier at the buyer's tax-id label: 15, 17, 18 or 20 ASCII letters
// and digits, not all "0"; an 18- or 20-character one begins with the code
// of a registration authority.
bool is_labelled_tax_id(std::string_view id) {
  if (id.size() != 15 && id.size() != 17 && id.size() != 18 && id.size() != 20) return false;
  const auto alnum = [](char c) { return is_ascii_alnum(static_cast<unsigned char>(c)); };
  if (!std::all_of(id.begin(), id.end(), alnum) || is_all_ascii_zeros(id)) return false;
  if (id.size() == 15 || id.size() == 17) return true;
  return kRegistrationCodes.find(to_ascii_upper(id.substr(0, 1)).front()) != std::string::npos;
}

std::optional<std::string> accept_tax_id(std::string_view candidate) {
  std::string id = to_ascii_upper(remove_white_space(candidate));
  if (!is_labelled_tax_id(id)) return std::nullopt;
  return id;
}

// An identifier standing without a label: a unified social credit code
// whose check character is right, or fifteen ASCII digits.
std::optional<std::string> accept_unlabelled_tax_id(std::string_view run) {
  static const Regex fifteen_digits = fixed_regex(TAX_ID_15_PATTERN);
  const std::string id = to_ascii_upper(run);
  if (is_valid_tax_id_18(id) && has_valid_check_character(id)) return id;
  if (fifteen_digits.is_match(id)) return id;
  return std::nullopt;
}

// ---- plain-text method ----

// The buyer's block of a whole text. `ordered` tells that the text reads
// in page order around it (it begins at a buyer's label with no seller's
// label before), so a value there without a label of its own is the
// buyer's.
struct TextBlock {
  std::string_view text;
  bool ordered = false;
};

std::optional<std::size_t> find_from(const Regex& regex, std::string_view text, std::size_t from) {
  const auto match = regex.find(text, from);
  if (!match) return std::nullopt;
  return match->start();
}

// From the buyer's label (or the start of the text when it has none) to
// the first of: the seller's label, the goods table, a second name label or
// a second tax-id label, since a block holds only one of each.
TextBlock buyer_text_block(std::string_view text) {
  static const Regex start = fixed_regex(kTextBuyerStart);
  static const Regex seller = fixed_regex(kTextSellerMarker);
  static const Regex table = fixed_regex(kTextTableMarker);
  static const Regex name_label = fixed_regex(kTextNameLabel);
  static const Regex tax_label = fixed_regex(kTextTaxLabel);
  const auto start_match = start.find(text);
  const std::size_t begin = start_match ? start_match->start() : 0;
  std::size_t end = text.size();
  const auto earlier = [&](std::optional<std::size_t> at) {
    if (at && *at < end) end = *at;
  };
  earlier(find_from(seller, text, begin));
  earlier(find_from(table, text, begin));
  for (const Regex* label : {&name_label, &tax_label}) {
    if (const auto first = label->find(text, begin)) earlier(find_from(*label, text, first->end()));
  }
  const bool ordered = start_match && !seller.find(text.substr(0, begin));
  return TextBlock{text.substr(begin, end - begin), ordered};
}

// A name after a label in the text: cut at the next field, without the
// label, and without single characters left standing after a space (the
// 密/码/区 or 买/方 of a column beside it).
std::optional<std::string> accept_plain_name(std::string_view group) {
  std::string name = trim(cut_at_all(trim(group), kNameCutMarkers));
  name = trim(strip_all(name, kNameLabels));
  for (;;) {
    const std::u32string chars = decode_utf8(name);
    const auto space = chars.find_last_of(U" \t\u3000");
    if (space == std::u32string::npos || chars.size() - space != 2) break;
    name = trim(encode_utf8(chars.substr(0, space)));
  }
  name = std::string(drop_glued_number(name));
  if (!looks_like_name(name)) return std::nullopt;
  return name;
}

// ---- values drawn apart from their labels ----

// A name that stands on a line of its own among the values: it looks like
// a name, holds no label, and no white space stands between two
// ideographs (a row of people's names, as 收款人, 复核 and 开票人 print
// them, is no name).
bool is_value_line_name(std::string_view line) {
  if (!looks_like_name(line) || cut_at_all(line, kCleanCutMarkers).size() != line.size()) {
    return false;
  }
  const std::u32string chars = decode_utf8(line);
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (!is_white_space(chars[i]) || !is_ideograph(chars[i - 1])) continue;
    std::size_t next = i;
    while (next < chars.size() && is_white_space(chars[next])) ++next;
    if (next < chars.size() && is_ideograph(chars[next])) return false;
  }
  return true;
}

bool ends_with_colon(std::string_view line) { return line.ends_with(":") || line.ends_with("："); }

// The parties of a text whose values stand apart from their labels, in the
// text's order, each once: a name line directly followed by a line that is
// only an identifier proving itself by its form, the name not under a
// label of its own.
std::vector<BuyerInfo> value_line_parties(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t stop = std::min(text.find_first_of("\r\n", at), text.size());
    std::string line = trim(text.substr(at, stop - at));
    if (!line.empty()) lines.push_back(std::move(line));
    at = stop + 1;
  }
  std::vector<BuyerInfo> parties;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if ((i > 0 && ends_with_colon(lines[i - 1])) || !is_value_line_name(lines[i])) continue;
    auto id = accept_unlabelled_tax_id(lines[i + 1]);
    if (!id) continue;
    BuyerInfo party{lines[i], std::move(id)};
    if (std::find(parties.begin(), parties.end(), party) == parties.end()) {
      parties.push_back(std::move(party));
    }
  }
  return parties;
}

// The buyer's party among the values (see extract_buyer_info).
std::optional<BuyerInfo> buyer_value_pair(std::string_view text) {
  static const Regex buyer_label = fixed_regex(kTextBuyerStart);
  if (!buyer_label.find(text)) return std::nullopt;
  const std::vector<BuyerInfo> parties = value_line_parties(text);
  if (parties.size() != 2 || parties[0].tax_id == parties[1].tax_id) return std::nullopt;
  return parties[0];
}

// ---- coordinate method ----

bool is_ascii_graphic(const TextWithCoords& c) {
  return c.text.size() == 1 && c.text[0] > ' ' && c.text[0] < 0x7F;
}

// The text of characters [begin, end) of a line as printed: the text layer
// keeps no white space, so a space goes back where two ASCII characters
// stand a word's space further apart than ASCII characters of the text
// usually do (an English name, a name holding ASCII words; glyphs set on a
// fixed pitch stand equally far apart and get none).
std::string printed_text(const TextLine& line, std::size_t begin, std::size_t end) {
  end = std::min(end, line.chars.size());
  const auto ascii_pair = [&](std::size_t i) {
    return i > begin && is_ascii_graphic(line.chars[i - 1]) && is_ascii_graphic(line.chars[i]);
  };
  std::vector<float> gaps;
  for (std::size_t i = begin; i < end; ++i) {
    if (ascii_pair(i)) gaps.push_back(gap_before(line, i));
  }
  float usual = 0;
  if (!gaps.empty()) {
    const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    usual = *middle;
  }
  const float word_gap = usual + kWordGapHeights * line_glyph_height(line);
  std::string text;
  for (std::size_t i = begin; i < end; ++i) {
    if (ascii_pair(i) && gap_before(line, i) > word_gap) text += ' ';
    text += line.chars[i].text;
  }
  return text;
}

// The step from character `index - 1` of a line to character `index`: the
// gap between their boxes and the distance between their left edges.
struct Step {
  float gap = 0;
  float pitch = 0;
};

Step step_before(const TextLine& line, std::size_t index) {
  return {gap_before(line, index), line.chars[index].x - line.chars[index - 1].x};
}

// Whether two steps are alike: the same gap (glyphs letter-spaced) or the
// same pitch (glyphs placed on a grid), within a share of the pitch.
bool same_step(const Step& a, const Step& b) {
  const float tolerance = kRegularStepShare * std::max(a.pitch, b.pitch);
  return std::abs(a.gap - b.gap) <= tolerance || std::abs(a.pitch - b.pitch) <= tolerance;
}

// Whether character `index` of a line continues the run that begins at
// `begin`: it stands no further than `widest` from the character before
// it, or the run's glyphs stand apart at regular steps (a value drawn
// glyph by glyph, or letter-spaced) and it is a glyph of the same kind
// (ASCII or not) as the one before it, at the run's step: that of the
// run's character before it, or, for the run's second character, that of
// the third.
bool continues_run(const TextLine& line, std::size_t begin, std::size_t index, float widest) {
  if (gap_before(line, index) <= widest) return true;
  const std::size_t other = index > begin + 1 ? index - 1 : index + 1;
  if (other <= begin || other >= line.chars.size()) return false;
  return is_ascii_graphic(line.chars[index]) == is_ascii_graphic(line.chars[index - 1]) &&
         same_step(step_before(line, index), step_before(line, other));
}

// The characters [index, end) of a line up to the first wide gap that
// breaks the run's rhythm.
std::pair<std::size_t, std::size_t> run_span(const TextLine& line, std::size_t index) {
  const float widest = kValueGapHeights * line_glyph_height(line);
  std::size_t end = std::min(index + 1, line.chars.size());
  while (end < line.chars.size() && continues_run(line, index, end, widest)) ++end;
  return {index, end};
}

// The characters of the value that begins at `index` (after any colon):
// [begin, end), empty when nothing stands close enough after the label.
// A value whose glyphs are spread at regular steps may begin as far from
// the label as they stand from each other.
std::pair<std::size_t, std::size_t> value_span(const TextLine& line, std::size_t index) {
  while (index < line.chars.size() && is_label_colon(line.chars[index])) ++index;
  const float widest = kValueGapHeights * line_glyph_height(line);
  if (index >= line.chars.size()) return {index, index};
  const bool spread_from_label = index > 0 && index + 1 < line.chars.size() &&
                                 same_step(step_before(line, index), step_before(line, index + 1));
  if (gap_before(line, index) > widest && !spread_from_label) return {index, index};
  return run_span(line, index);
}

// The first occurrence of any of `labels` (earliest, then longest):
// its byte offsets in the line's text.
std::optional<std::pair<std::size_t, std::size_t>> find_label(std::string_view text,
                                                              const auto& labels) {
  std::optional<std::pair<std::size_t, std::size_t>> best;
  for (std::string_view label : labels) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) continue;
    if (!best || at < best->first || (at == best->first && at + label.size() > best->second)) {
      best = std::pair{at, at + label.size()};
    }
  }
  return best;
}

// A label on a line: the index of its first character and of the first
// character after it (after any tail such as a colon).
struct LineLabel {
  std::size_t begin = 0;
  std::size_t value = 0;
};

// The buyer's name label of a line.
std::optional<LineLabel> name_label(const TextLine& line) {
  constexpr std::array<std::string_view, 1> kName = {"名称"};
  constexpr std::array<std::string_view, 2> kBareName = {"称:", "称："};
  auto label = find_label(line.text, kName);
  if (!label) label = find_label(line.text, kBareName);
  if (!label) return std::nullopt;
  return LineLabel{char_index(line, label->first), char_index(line, label->second)};
}

// A tax-id label of a line, with what may stand between it and its value.
std::optional<LineLabel> tax_label(const TextLine& line) {
  const auto label = find_label(line.text, kLineTaxLabels);
  if (!label) return std::nullopt;
  const std::string_view after = std::string_view(line.text).substr(label->second);
  const std::string_view rest = strip_leading(after, kTaxLabelTails);
  return LineLabel{char_index(line, label->first),
                   char_index(line, line.text.size() - rest.size())};
}

bool has_field_label(const TextLine& line) {
  return find_label(line.text, kLineTaxLabels) || contains_any(line.text, kLineOtherLabels) ||
         contains(line.text, "称:") || contains(line.text, "称：");
}

std::optional<std::string> accept_line_name(std::string_view value) {
  std::string name = clean_company_name(value);
  if (!looks_like_name(name)) return std::nullopt;
  return name;
}

// The first character of `below` whose left edge lies within [from, to],
// when it stands under `above_char` by at most `reach` glyph heights of
// `above`.
std::optional<std::size_t> char_below(const TextLine& above, const TextWithCoords& above_char,
                                      const TextLine& below, float from, float to, float reach) {
  const float height = line_glyph_height(above);
  for (std::size_t i = 0; i < below.chars.size(); ++i) {
    const TextWithCoords& c = below.chars[i];
    if (!(c.x >= from && c.x <= to)) continue;
    const float drop = above_char.y - c.y;
    if (drop > 0 && drop <= reach * height) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

// Where the value of a label that holds nothing after it on its line
// begins on the line below: under the label, from its left edge (less a
// glyph height, so a column further left is passed over) to a wide gap
// after its end, and close below it.
std::optional<std::size_t> value_under_label(const TextLine& line, const LineLabel& label,
                                             const TextLine& below) {
  if (label.begin >= line.chars.size()) return std::nullopt;
  const float height = line_glyph_height(line);
  const TextWithCoords& first = line.chars[label.begin];
  const TextWithCoords& last = line.chars[std::min(label.value, line.chars.size()) - 1];
  return char_below(line, first, below, first.x - height,
                    last.x + last.width + kValueGapHeights * height, kValueBelowHeights);
}

// The leading run of ASCII letters and digits of characters [begin, end).
std::string id_run(const TextLine& line, std::pair<std::size_t, std::size_t> span) {
  const auto [begin, end] = span;
  std::string run;
  for (std::size_t i = begin; i < end; ++i) {
    const std::string& c = line.chars[i].text;
    if (c.size() != 1 || !is_ascii_alnum(static_cast<unsigned char>(c[0]))) break;
    run += c;
  }
  return run;
}

// The lines [begin, end) of the buyer's block: from the first line with a
// buyer's label or name label to the seller's block or the goods table;
// none when the seller's block or the goods table comes first.
std::pair<std::size_t, std::size_t> buyer_block(const std::vector<TextLine>& lines) {
  // The seller's mark 销 at the start of a line, standing apart from what
  // follows it (a value beginning with 销, 销售有限公司 on a name's second
  // line, is none).
  const auto seller_mark = [&](const TextLine& line) {
    return line.text.starts_with("销") &&
           (line.chars.size() == 1 ||
            gap_before(line, 1) > kValueGapHeights * line_glyph_height(line));
  };
  const auto ends_block = [&](const TextLine& line) {
    return contains_any(line.text, kLineEndMarkers) || seller_mark(line);
  };
  // A buyer's mark that stands before any mark of what follows the block.
  const auto starts_block = [&](const TextLine& line) {
    const auto buyer = find_label(line.text, kLineBuyerMarkers);
    const auto other = find_label(line.text, kLineEndMarkers);
    return buyer && (!other || buyer->first < other->first) && !seller_mark(line);
  };
  std::size_t begin = 0;
  while (begin < lines.size() && !starts_block(lines[begin])) {
    if (ends_block(lines[begin])) return {0, 0};
    ++begin;
  }
  std::size_t end = begin + 1;
  while (end < lines.size() && !ends_block(lines[end])) ++end;
  return {begin, std::min(end, lines.size())};
}

bool is_alnum_run(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_alnum(static_cast<unsigned char>(c));
  });
}

// The value of the name cell whose label is `label` on line `i`: the
// value after the label on its line, or under the label on the line below
// when its own line holds nothing after it; then each next line of the
// block that continues it (a long name that the issuing software breaks
// inside its cell): a line without a label, close below, whose value
// begins where the value above begins, and which is no identifier.
std::optional<std::string> name_cell(const std::vector<TextLine>& lines, std::size_t i,
                                     std::size_t end, const LineLabel& label) {
  std::size_t k = i;
  auto [from, to] = value_span(lines[i], label.value);
  if (from >= to) {
    if (i + 1 >= end || has_field_label(lines[i + 1])) return std::nullopt;
    const auto start = value_under_label(lines[i], label, lines[i + 1]);
    if (!start) return std::nullopt;
    k = i + 1;
    std::tie(from, to) = run_span(lines[k], *start);
  }
  std::string value = printed_text(lines[k], from, to);
  for (std::size_t next = k + 1; next < end && !has_field_label(lines[next]); ++next) {
    const TextWithCoords& head = lines[k].chars[from];
    const float height = line_glyph_height(lines[k]);
    const auto start = char_below(lines[k], head, lines[next], head.x - height, head.x + height,
                                  kContinuationHeights);
    if (!start) break;
    const auto [next_from, next_to] = run_span(lines[next], *start);
    const std::string piece = printed_text(lines[next], next_from, next_to);
    if (piece.empty() || is_alnum_run(piece)) break;
    if (is_ascii_graphic(lines[k].chars[to - 1]) && is_ascii_graphic(lines[next].chars[next_from])) {
      value += ' ';
    }
    value += piece;
    k = next;
    from = next_from;
    to = next_to;
  }
  return accept_line_name(value);
}

// The name in the buyer's name cell; without any name label, a line of the
// block that holds a company ending.
std::optional<std::string> block_name(const std::vector<TextLine>& lines, std::size_t begin,
                                      std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    if (const auto label = name_label(lines[i])) return name_cell(lines, i, end, *label);
  }
  for (std::size_t i = begin; i < end; ++i) {
    if (has_field_label(lines[i])) continue;
    const auto [from, to] = value_span(lines[i], 0);
    const std::string text = printed_text(lines[i], from, to);
    std::string_view value = text;
    for (std::string_view marker : kLeadingBuyerMarkers) {
      if (value.starts_with(marker)) {
        value.remove_prefix(marker.size());
        break;
      }
    }
    if (!contains_any(value, COMPANY_SUFFIXES)) continue;
    if (auto name = accept_line_name(value)) return name;
  }
  return std::nullopt;
}

// The identifier at the tax-id label (on its line, or alone on the next
// line); without any tax-id label, an identifier that stands on a line of
// the block without any label and proves itself by its form.
std::optional<std::string> block_tax_id(const std::vector<TextLine>& lines, std::size_t begin,
                                        std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const auto label = tax_label(lines[i]);
    if (!label) continue;
    std::string run = id_run(lines[i], value_span(lines[i], label->value));
    if (run.empty() && i + 1 < end && !has_field_label(lines[i + 1])) {
      if (const auto start = value_under_label(lines[i], *label, lines[i + 1])) {
        run = id_run(lines[i + 1], run_span(lines[i + 1], *start));
      }
    }
    return accept_tax_id(run);
  }
  for (std::size_t i = begin; i < end; ++i) {
    if (has_field_label(lines[i])) continue;
    const std::u32string chars = decode_utf8(lines[i].text);
    for (std::size_t at = 0; at < chars.size();) {
      std::size_t stop = at;
      while (stop < chars.size() && is_ascii_alnum(chars[stop])) ++stop;
      if (stop > at) {
        if (auto id = accept_unlabelled_tax_id(encode_utf8(chars.substr(at, stop - at)))) return id;
      }
      at = stop + 1;
    }
  }
  return std::nullopt;
}

// ---- railway e-tickets ----

// The value after the ticket's name label on its line. When the label's
// line holds nothing after it, the text holds the label apart from the
// name (drawn last): the name is then what stands before the credit
// code's label on that label's line, which prints only the buyer's name
// and code.
std::optional<std::string> railway_name(std::string_view text) {
  bool label_apart = false;
  for (std::string_view label : kTicketNameLabels) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) continue;
    std::string_view rest = text.substr(at + label.size());
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    if (auto name = accept_line_name(rest)) return name;
    label_apart = label_apart || trim(rest).empty();
  }
  if (!label_apart) return std::nullopt;
  for (std::string_view label : kTicketCreditLabels) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) continue;
    const auto newline = text.find_last_of("\r\n", at);
    const std::size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    if (auto name = accept_line_name(text.substr(begin, at - begin))) return name;
  }
  return std::nullopt;
}

// Slides windows over the first `usable` characters of `chars`: a
// 20-character identifier that stands as a whole run of letters and digits
// (the character after the usable ones counts for that), then 18-character
// identifiers, each from the left.
std::optional<std::string> find_tax_id_window(std::u32string_view chars, std::size_t usable) {
  const auto alnum_at = [&](std::size_t index) {
    return index < chars.size() && is_ascii_alnum(chars[index]);
  };
  for (std::size_t start = 0; start + 20 <= usable; ++start) {
    const bool whole_run = (start == 0 || !alnum_at(start - 1)) && !alnum_at(start + 20);
    const std::string window = encode_utf8(chars.substr(start, 20));
    if (whole_run && is_labelled_tax_id(window)) return to_ascii_upper(window);
  }
  for (std::size_t start = 0; start + 18 <= usable; ++start) {
    const std::string window = encode_utf8(chars.substr(start, 18));
    if (is_valid_tax_id_18(window)) return to_ascii_upper(window);
  }
  return std::nullopt;
}

// The code after the credit code's label, on the label's line only: a
// ticket whose buyer has none (a person) leaves the label empty, and what
// the text holds on the next line is another field's.
std::optional<std::string> railway_tax_id(std::string_view text) {
  for (std::string_view label : kTicketCreditLabels) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) continue;
    std::string_view rest = text.substr(at + label.size());
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    // One character beyond the reach tells whether a 20-character
    // identifier ends there; a code point takes at most four bytes.
    const std::u32string chars =
        decode_utf8(rest.substr(0, (kRailwayTaxReach + 1) * 4)).substr(0, kRailwayTaxReach + 1);
    if (auto id = find_tax_id_window(chars, std::min(chars.size(), kRailwayTaxReach))) return id;
  }
  return std::nullopt;
}

// The buyer's line that tickets and itineraries (railway, air) print
// anywhere on the page, 购买方名称：… 统一社会信用代码：…: the value after
// the name label on its line, and the identifier after the credit code's
// label on that same line. `without_code` tells that the line prints that
// label with nothing after it: the buyer has no code (a person).
struct TicketLine {
  BuyerInfo buyer;
  bool without_code = false;
};

TicketLine ticket_line_on_page(const std::vector<TextLine>& lines) {
  for (const TextLine& line : lines) {
    const auto label = find_label(line.text, kTicketNameLabels);
    if (!label) continue;
    TicketLine ticket;
    const auto [from, to] = value_span(line, char_index(line, label->second));
    ticket.buyer.name = accept_line_name(printed_text(line, from, to));
    const std::string_view rest = std::string_view(line.text).substr(label->second);
    if (const auto credit = find_label(rest, kTicketCreditLabels)) {
      const auto [begin, end] = value_span(line, char_index(line, label->second + credit->second));
      ticket.buyer.tax_id = accept_tax_id(id_run(line, {begin, end}));
      ticket.without_code = begin == end;
    }
    return ticket;
  }
  return {};
}

// The payer (交款人) of a receipt (a hospital's, a non-tax payment's),
// which prints no buyer's block: the value after 交款人： on its line, and
// the identifier after its credit code's label on any line.
BuyerInfo payer_on_page(const std::vector<TextLine>& lines) {
  BuyerInfo info;
  for (const TextLine& line : lines) {
    if (const auto label = find_label(line.text, kPayerNameLabels); label && !info.name) {
      const auto [from, to] = value_span(line, char_index(line, label->second));
      info.name = accept_line_name(printed_text(line, from, to));
    }
    if (const auto label = find_label(line.text, kPayerCreditLabels); label && !info.tax_id) {
      info.tax_id = accept_tax_id(id_run(line, value_span(line, char_index(line, label->second))));
    }
  }
  return info;
}

// Whether the block shows its tax-id label with nothing after it on its
// line (within the buyer area) and nothing under it: the buyer has no
// identifier (a person).
bool block_tax_id_empty(const std::vector<TextLine>& lines, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const auto label = tax_label(lines[i]);
    if (!label) continue;
    if (label->value < lines[i].chars.size()) return false;
    return i + 1 >= end || has_field_label(lines[i + 1]) ||
           !value_under_label(lines[i], *label, lines[i + 1]);
  }
  return false;
}

// The coordinate method's buyer, and whether its block shows the
// identifier's place empty.
struct CoordinateBuyer {
  BuyerInfo buyer;
  bool without_id = false;
};

CoordinateBuyer coordinate_buyer(const PageTextInfo& page, const CpuDeadline& deadline) {
  const std::vector<TextLine> lines = buyer_area_lines(page, deadline);
  const auto [begin, end] = buyer_block(lines);
  if (begin >= end) return {};
  return {BuyerInfo{block_name(lines, begin, end), block_tax_id(lines, begin, end)},
          block_tax_id_empty(lines, begin, end)};
}

// Fills the fields of `info` that it lacks from `other`.
void fill_missing(BuyerInfo& info, BuyerInfo other) {
  if (!info.name) info.name = std::move(other.name);
  if (!info.tax_id) info.tax_id = std::move(other.tax_id);
}

// ---- the buyer area ----

// The middle of the page across: half its width when nearly all the text
// lies on the page as its width measures it, else (a page box that does
// not start at 0, text turned upright) the middle of the text's own
// extent.
float horizontal_middle(const std::vector<TextWithCoords>& chars, float page_width) {
  float left = std::numeric_limits<float>::infinity();
  float right = -std::numeric_limits<float>::infinity();
  std::size_t placed = 0;
  std::size_t on_page = 0;
  for (const TextWithCoords& c : chars) {
    if (!std::isfinite(c.x)) continue;
    const float end = c.x + (std::isfinite(c.width) ? c.width : 0);
    left = std::min(left, c.x);
    right = std::max(right, end);
    ++placed;
    if (c.x >= -kPageEdgeSlack && end <= page_width + kPageEdgeSlack) ++on_page;
  }
  if (placed == 0 || on_page >= kOnPageShare * static_cast<float>(placed)) {
    return page_width * kRightBoundFactor;
  }
  return left + (right - left) * kRightBoundFactor;
}

}  // namespace

BuyerInfo extract_buyer_info(std::string_view text) {
  const std::string folded = fold_ideograph_variants(text);
  if (is_railway_ticket(folded)) {
    if (auto ticket = extract_railway_buyer(folded)) return *ticket;
  }
  const TextBlock block = buyer_text_block(folded);
  const std::size_t labelled_names = BUYER_NAME_PATTERNS.size() - 1;
  const std::size_t labelled_ids = TAX_ID_PATTERNS.size() - 1;
  BuyerInfo info;
  const std::vector<Regex>& names = name_patterns();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i >= labelled_names && !block.ordered) break;
    const auto match = names[i].find(block.text);
    if (!match) continue;
    if (auto name = accept_plain_name(*match->group(1))) {
      info.name = std::move(name);
      break;
    }
  }
  const std::vector<Regex>& ids = tax_id_patterns();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i >= labelled_ids && !block.ordered) break;
    const auto match = ids[i].find(block.text);
    if (!match) continue;
    auto id = i < labelled_ids ? accept_tax_id(*match->group(1))
                               : accept_unlabelled_tax_id(*match->group(1));
    if (id) {
      info.tax_id = std::move(id);
      break;
    }
  }
  if (info.name && info.tax_id) return info;
  // A pair that disagrees with a field found at its label is not the
  // buyer's.
  const auto pair = buyer_value_pair(folded);
  if (!pair || (info.name && info.name != pair->name) ||
      (info.tax_id && info.tax_id != pair->tax_id)) {
    return info;
  }
  return *pair;
}

std::string clean_company_name(std::string_view name) {
  const std::string trimmed = trim(name);
  return trim(cut_at_all(strip_all(trimmed, kCleanPrefixes), kCleanCutMarkers));
}

bool is_valid_tax_id_18(std::string_view candidate) {
  return candidate.size() == 18 && is_labelled_tax_id(candidate);
}

bool has_valid_check_character(std::string_view code) {
  if (code.size() != 18) return false;
  int sum = 0;
  for (std::size_t i = 0; i < kCreditCodeWeights.size(); ++i) {
    const auto value = kCreditCodeAlphabet.find(code[i]);
    if (value == std::string_view::npos) return false;
    sum += static_cast<int>(value) * kCreditCodeWeights[i];
  }
  const int alphabet = static_cast<int>(kCreditCodeAlphabet.size());
  return code[17] == kCreditCodeAlphabet[(alphabet - sum % alphabet) % alphabet];
}

std::vector<TextLine> buyer_area_lines(const PageTextInfo& page, const CpuDeadline& deadline) {
  const std::vector<TextWithCoords> chars = upright_characters(page.texts);
  float min_y = std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();
  for (const TextWithCoords& c : chars) {
    if (std::isnan(c.y)) continue;
    min_y = std::min(min_y, c.y);
    max_y = std::max(max_y, c.y);
  }
  const float right = horizontal_middle(chars, page.page_width);
  const float span = max_y - min_y;
  const float lower = min_y + kLowerBoundFraction * span;
  const float upper = max_y - kUpperBoundFraction * span;
  std::vector<TextWithCoords> band;
  for (const TextWithCoords& c : chars) {
    // NaN fails every comparison, so such a character stays outside.
    if (c.y < upper && c.y > lower) band.push_back(c);
  }
  // Each line from its left end: the characters left of the right bound,
  // and beyond it only a value that runs on across the bound without a
  // wide gap (a long name), never the columns further right.
  std::vector<TextLine> lines;
  for (const TextLine& line : build_text_lines(band, deadline)) {
    const float widest = kValueGapHeights * line_glyph_height(line);
    std::vector<const TextWithCoords*> kept;
    for (std::size_t i = 0; i < line.chars.size(); ++i) {
      const float x = line.chars[i].x;
      const bool inside = x < right;
      const bool runs_on = std::isfinite(x) && !kept.empty() && gap_before(line, i) <= widest;
      if (!inside && !runs_on) break;
      kept.push_back(&line.chars[i]);
    }
    if (!kept.empty()) lines.push_back(create_text_line(kept));
  }
  return lines;
}

BuyerInfo extract_buyer_from_coords(const PageTextInfo& page) {
  return coordinate_buyer(page, {}).buyer;
}

std::optional<BuyerInfo> extract_railway_buyer(std::string_view text) {
  if (!is_railway_ticket(text)) return std::nullopt;
  const std::string folded = fold_ideograph_variants(text);
  BuyerInfo info{railway_name(folded), railway_tax_id(folded)};
  if (!info.name && !info.tax_id) return std::nullopt;
  return info;
}

BuyerInfo complete_buyer_info(BuyerInfo from_coords, std::string_view text) {
  if (from_coords.name && from_coords.tax_id) return from_coords;
  BuyerInfo plain = extract_buyer_info(text);
  // Plain-text fields whose other field names another party than the
  // coordinate one are not the buyer's.
  const auto same_party = [](std::string_view a, std::string_view b) {
    return contains(a, b) || contains(b, a);
  };
  if ((from_coords.name && plain.name && !same_party(*from_coords.name, *plain.name)) ||
      (from_coords.tax_id && plain.tax_id && !same_party(*from_coords.tax_id, *plain.tax_id))) {
    return from_coords;
  }
  if (!from_coords.name) from_coords.name = std::move(plain.name);
  // A coordinate identifier that is only the beginning of the plain-text
  // one was cut short on its line: the longer one is the identifier.
  const bool cut_short = from_coords.tax_id && plain.tax_id &&
                         plain.tax_id->size() > from_coords.tax_id->size() &&
                         plain.tax_id->starts_with(*from_coords.tax_id);
  if (!from_coords.tax_id || cut_short) from_coords.tax_id = std::move(plain.tax_id);
  return from_coords;
}

// The unified entry over a page read, its lines and its text.
BuyerInfo buyer_on_page(const PageTextInfo& page, const std::vector<TextLine>& lines,
                        std::string_view text, const CpuDeadline& deadline) {
  if (is_railway_ticket(text)) {
    BuyerInfo ticket = extract_railway_buyer(text).value_or(BuyerInfo{});
    if (!ticket.name || !ticket.tax_id) fill_missing(ticket, ticket_line_on_page(lines).buyer);
    if (ticket.name || ticket.tax_id) return ticket;
  }
  CoordinateBuyer coordinates = coordinate_buyer(page, deadline);
  BuyerInfo found = std::move(coordinates.buyer);
  bool without_code = !found.tax_id && coordinates.without_id;
  if (!found.name || !found.tax_id) {
    TicketLine ticket = ticket_line_on_page(lines);
    without_code = without_code || (!found.tax_id && ticket.without_code);
    fill_missing(found, std::move(ticket.buyer));
    fill_missing(found, payer_on_page(lines));
  }
  BuyerInfo completed = complete_buyer_info(std::move(found), text);
  // The page shows the identifier's place empty: what the text holds near
  // the label (a number drawn after it) is another field's.
  if (without_code) completed.tax_id.reset();
  return completed;
}

BuyerInfo extract_buyer_info_from_page(const PageTextInfo& page, std::string_view text) {
  return buyer_on_page(page, page_text_lines(page), text, {});
}

BuyerInfo extract_buyer_info_from_first_page(const FirstPage& first_page, std::string_view text,
                                             const CpuDeadline& deadline) {
  if (first_page.page) return buyer_on_page(*first_page.page, first_page.lines, text, deadline);
  if (auto ticket = extract_railway_buyer(text)) return *ticket;
  return extract_buyer_info(text);
}

BuyerInfo extract_buyer_info_from_pdf(const std::string& path, std::string_view text) {
  // A ticket whose text names both fields needs no page.
  const std::optional<BuyerInfo> ticket = extract_railway_buyer(text);
  if (ticket && ticket->name && ticket->tax_id) return *ticket;
  const Result<PageTextInfo> page = extract_text_with_coords(path);
  return extract_buyer_info_from_first_page(first_page_lines(page), text);
}

}  // namespace tallyvane
