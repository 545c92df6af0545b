#include "invoice_extractor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "text_util.h"
#include "unicode_regex.h"

namespace tallyvane {
namespace {

// The number's labels: an invoice's, and a receipt's (票据: the receipts
// of hospitals and of non-tax payments).
constexpr std::array<std::string_view, 2> kNumberLabels = {"发票号码", "票据号码"};
// The code's label (发票代码, 票据代码).
constexpr std::string_view kCodeLabel = "代码";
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

// The first number label of a line, its characters perhaps spread apart.
std::optional<std::pair<std::size_t, std::size_t>> number_label(std::string_view text) {
  for (std::string_view label : kNumberLabels) {
    if (auto found = find_spread(text, label, kLabelIntruders)) return found;
  }
  return std::nullopt;
}

// A line that holds a 代码 label with no value after it: its value was
// drawn on a line of its own.
bool holds_bare_code_label(std::string_view text) {
  const auto at = text.rfind(kCodeLabel);
  return at != std::string_view::npos &&
         !extract_number_from_line(text.substr(at + kCodeLabel.size()));
}

// The median vertical middle of a line's characters; none for a line
// without usable boxes.
std::optional<float> line_middle(const TextLine& line) {
  std::vector<float> middles;
  for (const TextWithCoords& c : line.chars) {
    const float middle = c.y - c.height / 2;
    if (std::isfinite(middle)) middles.push_back(middle);
  }
  if (middles.empty()) return std::nullopt;
  const auto centre = middles.begin() + static_cast<std::ptrdiff_t>(middles.size() / 2);
  std::nth_element(middles.begin(), centre, middles.end());
  return *centre;
}

// Whether neighbour line `j` of the number's label line `k` stands nearer
// to a line beside it that holds a bare 代码 label: a value belongs to the
// label it stands nearest, so its run is the code.
bool is_code_value(const std::vector<TextLine>& lines, int j, int k) {
  const auto middle = line_middle(lines[static_cast<std::size_t>(j)]);
  const auto label_middle = line_middle(lines[static_cast<std::size_t>(k)]);
  if (!middle || !label_middle) return false;
  for (int other : {j - 1, j + 1}) {
    if (other < 0 || other >= static_cast<int>(lines.size()) || other == k) continue;
    const TextLine& line = lines[static_cast<std::size_t>(other)];
    if (!holds_bare_code_label(line.text)) continue;
    const auto code_middle = line_middle(line);
    if (code_middle && std::abs(*middle - *code_middle) < std::abs(*middle - *label_middle)) {
      return true;
    }
  }
  return false;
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
    const auto label = number_label(text);
    if (!label) continue;
    if (auto number = extract_number_from_line(std::string_view(text).substr(label->second))) {
      return number;
    }
    if (auto number = number_beside_code(text)) return number;
    for (int offset : kNeighbourOffsets) {
      const int j = k + offset;
      if (j < 0 || j >= count || is_code_value(lines, j, k)) continue;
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
  return extract_invoice_number_from_first_page(FirstPage{&page, page_text_lines(page)}, text);
}

std::optional<std::string> extract_invoice_number_from_first_page(const FirstPage& first_page,
                                                                  std::string_view text) {
  if (auto number = extract_invoice_number_from_lines(first_page.lines)) return number;
  return extract_invoice_number_from_text(text);
}

std::optional<std::string> extract_invoice_number_from_pdf(const std::string& path,
                                                           std::string_view text) {
  const Result<PageTextInfo> page = extract_text_with_coords(path);
  return extract_invoice_number_from_first_page(first_page_lines(page), text);
}

}  // namespace tallyvane
