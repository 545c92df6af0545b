#include "invoice_extractor.h"

#include "text_util.h"
#include "unicode_regex.h"

namespace tallyvane {
namespace {

constexpr std::string_view kNumberLabel = "发票号码";
// A run of 8 to 20 digits that no 代码 label stands before.
constexpr std::string_view kNumberNotCode = R"((?<!\d)(?<!代码)(?<!代码:)(?<!代码：)(\d{8,20}))";
// Foreign glyphs that may stand between two characters of the label.
constexpr std::size_t kLabelIntruders = 2;

// Neighbours of the label's line, in the order they are tried.
constexpr std::array<int, 4> kNeighbourOffsets = {-2, -1, 1, 2};

const std::vector<Regex>& number_regexes() {
  static const std::vector<Regex> list = fixed_regexes(INVOICE_NUMBER_PATTERNS);
  return list;
}

// Group 1 of the first match of `number` in `line`, unless it is all "0".
std::optional<std::string> first_run(const Regex& number, std::string_view line) {
  const auto match = number.find(line);
  if (!match) return std::nullopt;
  const std::string_view digits = *match->group(1);
  if (is_all_ascii_zeros(digits)) return std::nullopt;
  return std::string(digits);
}

// The first run of a line that is no invoice code: a run right after a
// 代码 label (发票代码) is passed over.
std::optional<std::string> number_beside_code(std::string_view line) {
  static const Regex number = fixed_regex(kNumberNotCode);
  return first_run(number, line);
}

}  // namespace

std::optional<std::string> extract_number_from_line(std::string_view line) {
  static const Regex number = fixed_regex(NUMBER_IN_LINE);
  return first_run(number, line);
}

std::optional<std::string> extract_invoice_number_from_lines(const std::vector<TextLine>& lines) {
  const int count = static_cast<int>(lines.size());
  for (int k = 0; k < count; ++k) {
    const std::string& text = lines[k].text;
    const auto label = find_spread(text, kNumberLabel, kLabelIntruders);
    if (!label) continue;
    if (auto number = extract_number_from_line(std::string_view(text).substr(label->second))) {
      return number;
    }
    if (auto number = number_beside_code(text)) return number;
    for (int offset : kNeighbourOffsets) {
      const int j = k + offset;
      if (j < 0 || j >= count) continue;
      if (auto number = number_beside_code(lines[j].text)) return number;
    }
  }
  return std::nullopt;
}

std::optional<std::string> extract_invoice_number_from_text(std::string_view text) {
  const std::string folded = fold_ideograph_variants(text);
  for (const Regex& pattern : number_regexes()) {
    const auto match = pattern.find(folded);
    if (!match) continue;
    const std::string_view digits = *match->group(1);
    if (!is_all_ascii_zeros(digits)) return std::string(digits);
  }
  return std::nullopt;
}

std::optional<std::string> extract_invoice_number_from_page(const PageTextInfo& page,
                                                            std::string_view text) {
  if (auto number = extract_invoice_number_from_lines(page_text_lines(page))) return number;
  return extract_invoice_number_from_text(text);
}

std::optional<std::string> extract_invoice_number_from_first_page(
    const Result<PageTextInfo>& first_page, std::string_view text) {
  if (!first_page) return extract_invoice_number_from_text(text);
  return extract_invoice_number_from_page(*first_page, text);
}

std::optional<std::string> extract_invoice_number_from_pdf(const std::string& path,
                                                           std::string_view text) {
  return extract_invoice_number_from_first_page(extract_text_with_coords(path), text);
}

}  // namespace tallyvane
