#include "buyer_extractor.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
    R"(统一社会信用代码(?:\s*/\s*纳税人识别号)?|纳税人识别号|识别号|税\s*号)";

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

// Railway e-ticket labels, in the order they are tried.
constexpr std::array<std::string_view, 2> kRailwayNameLabels = {"购买方名称:", "购买方名称："};
constexpr std::array<std::string_view, 2> kRailwayCreditLabels = {"统一社会信用代码:",
                                                                  "统一社会信用代码："};
constexpr std::size_t kRailwayTaxReach = 20;

// The buyer area of the first page.
constexpr float kRightBoundFactor = 0.5f;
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

bool contains_any(std::string_view text, const auto& parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return contains(text, part); });
}

bool is_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F);
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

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

// ---- coordinate method ----

// The index of the character that begins at byte `offset` of a line's text.
std::size_t char_index(const TextLine& line, std::size_t offset) {
  return count_chars(std::string_view(line.text).substr(0, offset));
}

// The text of characters [begin, end) of a line.
std::string chars_text(const TextLine& line, std::size_t begin, std::size_t end) {
  std::string text;
  for (std::size_t i = begin; i < end && i < line.chars.size(); ++i) text += line.chars[i].text;
  return text;
}

bool is_separator(const TextWithCoords& c) { return c.text == ":" || c.text == "："; }

// The characters of the value that begins at `index` (after any colon):
// [begin, end), empty when nothing stands close enough after the label.
std::pair<std::size_t, std::size_t> value_span(const TextLine& line, std::size_t index) {
  while (index < line.chars.size() && is_separator(line.chars[index])) ++index;
  const float widest = kValueGapHeights * line_glyph_height(line);
  if (index >= line.chars.size() || gap_before(line, index) > widest) return {index, index};
  std::size_t end = index + 1;
  while (end < line.chars.size() && gap_before(line, end) <= widest) ++end;
  return {index, end};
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

// Where the value after the buyer's name label begins (a char index).
std::optional<std::size_t> name_label_end(const TextLine& line) {
  constexpr std::array<std::string_view, 1> kName = {"名称"};
  constexpr std::array<std::string_view, 2> kBareName = {"称:", "称："};
  auto label = find_label(line.text, kName);
  if (!label) label = find_label(line.text, kBareName);
  if (!label) return std::nullopt;
  return char_index(line, label->second);
}

// Where the value after a tax-id label begins (a char index).
std::optional<std::size_t> tax_label_end(const TextLine& line) {
  const auto label = find_label(line.text, kLineTaxLabels);
  if (!label) return std::nullopt;
  std::string_view rest = std::string_view(line.text).substr(label->second);
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (std::string_view tail : kTaxLabelTails) {
      if (rest.starts_with(tail)) {
        rest.remove_prefix(tail.size());
        stripped = true;
      }
    }
  }
  return char_index(line, line.text.size() - rest.size());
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

// The leading run of ASCII letters and digits of the value at `index`.
std::string id_run(const TextLine& line, std::size_t index) {
  const auto [begin, end] = value_span(line, index);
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
  const auto ends_block = [&](const TextLine& line) {
    return contains_any(line.text, kLineEndMarkers) || line.text.starts_with("销");
  };
  // A buyer's mark that stands before any mark of what follows the block.
  const auto starts_block = [&](const TextLine& line) {
    const auto buyer = find_label(line.text, kLineBuyerMarkers);
    const auto other = find_label(line.text, kLineEndMarkers);
    return buyer && (!other || buyer->first < other->first) && !line.text.starts_with("销");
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

// The name after the 名称 label (on its line, or alone on the next line);
// without any name label, a line of the block that holds a company ending.
std::optional<std::string> block_name(const std::vector<TextLine>& lines, std::size_t begin,
                                      std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    const auto label_end = name_label_end(lines[i]);
    if (!label_end) continue;
    const auto [from, to] = value_span(lines[i], *label_end);
    if (from < to) return accept_line_name(chars_text(lines[i], from, to));
    if (i + 1 < end && !has_field_label(lines[i + 1])) {
      const auto [next_from, next_to] = value_span(lines[i + 1], 0);
      return accept_line_name(chars_text(lines[i + 1], next_from, next_to));
    }
    return std::nullopt;
  }
  for (std::size_t i = begin; i < end; ++i) {
    if (has_field_label(lines[i])) continue;
    const auto [from, to] = value_span(lines[i], 0);
    const std::string text = chars_text(lines[i], from, to);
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
    const auto label_end = tax_label_end(lines[i]);
    if (!label_end) continue;
    std::string run = id_run(lines[i], *label_end);
    if (run.empty() && i + 1 < end && !has_field_label(lines[i + 1])) run = id_run(lines[i + 1], 0);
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

std::optional<std::string> railway_name(std::string_view text) {
  for (std::string_view label : kRailwayNameLabels) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) continue;
    std::string_view rest = text.substr(at + label.size());
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    if (auto name = accept_line_name(rest)) return name;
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

std::optional<std::string> railway_tax_id(std::string_view text) {
  for (std::string_view label : kRailwayCreditLabels) {
    const auto at = text.find(label);
    if (at == std::string_view::npos) continue;
    // One character beyond the reach tells whether a 20-character
    // identifier ends there; a code point takes at most four bytes.
    const std::u32string chars =
        decode_utf8(text.substr(at + label.size(), (kRailwayTaxReach + 1) * 4))
            .substr(0, kRailwayTaxReach + 1);
    if (auto id = find_tax_id_window(chars, std::min(chars.size(), kRailwayTaxReach))) return id;
  }
  return std::nullopt;
}

// The ticket's own lines, for a field its text does not give: the value
// after the railway label on the label's line.
BuyerInfo railway_buyer_on_page(const PageTextInfo& page) {
  BuyerInfo info;
  for (const TextLine& line : build_text_lines(page.texts)) {
    if (!info.name) {
      if (const auto label = find_label(line.text, kRailwayNameLabels)) {
        const auto [from, to] = value_span(line, char_index(line, label->second));
        info.name = accept_line_name(chars_text(line, from, to));
      }
    }
    if (!info.tax_id) {
      if (const auto label = find_label(line.text, kRailwayCreditLabels)) {
        info.tax_id = accept_tax_id(id_run(line, char_index(line, label->second)));
      }
    }
  }
  return info;
}

}  // namespace

BuyerInfo extract_buyer_info(std::string_view text) {
  const std::string folded = fold_ideograph_variants(text);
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
  return info;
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

std::vector<TextLine> buyer_area_lines(const PageTextInfo& page) {
  float min_y = std::numeric_limits<float>::infinity();
  float max_y = -std::numeric_limits<float>::infinity();
  for (const TextWithCoords& c : page.texts) {
    if (std::isnan(c.y)) continue;
    min_y = std::min(min_y, c.y);
    max_y = std::max(max_y, c.y);
  }
  const float right = page.page_width * kRightBoundFactor;
  const float span = max_y - min_y;
  const float lower = min_y + kLowerBoundFraction * span;
  const float upper = max_y - kUpperBoundFraction * span;
  std::vector<TextWithCoords> band;
  for (const TextWithCoords& c : page.texts) {
    // NaN fails every comparison, so such a character stays outside.
    if (c.y < upper && c.y > lower) band.push_back(c);
  }
  // Each line from its left end: the characters left of the right bound,
  // and beyond it only a value that runs on across the bound without a
  // wide gap (a long name), never the columns further right.
  std::vector<TextLine> lines;
  for (const TextLine& line : build_text_lines(band)) {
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
  const std::vector<TextLine> lines = buyer_area_lines(page);
  const auto [begin, end] = buyer_block(lines);
  if (begin >= end) return {};
  return BuyerInfo{block_name(lines, begin, end), block_tax_id(lines, begin, end)};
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
  if (!from_coords.name) from_coords.name = std::move(plain.name);
  // A coordinate identifier that is only the beginning of the plain-text
  // one was cut short on its line: the longer one is the identifier.
  const bool cut_short = from_coords.tax_id && plain.tax_id &&
                         plain.tax_id->size() > from_coords.tax_id->size() &&
                         plain.tax_id->starts_with(*from_coords.tax_id);
  if (!from_coords.tax_id || cut_short) from_coords.tax_id = std::move(plain.tax_id);
  return from_coords;
}

BuyerInfo extract_buyer_info_from_page(const PageTextInfo& page, std::string_view text) {
  if (is_railway_ticket(text)) {
    BuyerInfo ticket = extract_railway_buyer(text).value_or(BuyerInfo{});
    if (!ticket.name || !ticket.tax_id) {
      BuyerInfo on_page = railway_buyer_on_page(page);
      if (!ticket.name) ticket.name = std::move(on_page.name);
      if (!ticket.tax_id) ticket.tax_id = std::move(on_page.tax_id);
    }
    if (ticket.name || ticket.tax_id) return ticket;
  }
  return complete_buyer_info(extract_buyer_from_coords(page), text);
}

BuyerInfo extract_buyer_info_from_first_page(const Result<PageTextInfo>& first_page,
                                             std::string_view text) {
  if (first_page) return extract_buyer_info_from_page(*first_page, text);
  if (auto ticket = extract_railway_buyer(text)) return *ticket;
  return extract_buyer_info(text);
}

BuyerInfo extract_buyer_info_from_pdf(const std::string& path, std::string_view text) {
  // A ticket whose text names both fields needs no page.
  const std::optional<BuyerInfo> ticket = extract_railway_buyer(text);
  if (ticket && ticket->name && ticket->tax_id) return *ticket;
  return extract_buyer_info_from_first_page(extract_text_with_coords(path), text);
}

}  // namespace tallyvane
