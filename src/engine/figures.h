// Figures as an invoice's text layer writes them: ASCII digits and commas
// with a point and decimals, the glyphs of a figure at times spaced out
// (1 2 3 4 . 5 6), a yuan sign or a minus sign before it. Every reading
// walks its text once, whatever the text holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyvane {

// A figure of a text: bytes [start, end).
struct Figure {
  std::size_t start = 0;
  std::size_t end = 0;
  bool two_decimals = false;
};

// Reads the figures of one text: a figure with two decimals whose glyphs
// may be spaced out (each digit after an optional comma and an optional
// horizontal space, the point and each decimal after an optional space,
// no digit after the second decimal), else digits and commas with an
// optional point and decimals. A run of spaced digits that ends in no
// decimals is read once: every digit of it begins the same run.
class FigureReader {
 public:
  explicit FigureReader(std::string_view text) : text_(text) {}

  // The figure that begins at byte `at`, if one does.
  std::optional<Figure> at(std::size_t at);

  // Every figure from left to right, none overlapping another.
  std::vector<Figure> all();

 private:
  std::size_t spaced_run_end(std::size_t at) const;
  std::size_t decimals_end(std::size_t at) const;

  std::string_view text_;
  std::pair<std::size_t, std::size_t> failed_{0, 0};  // a run that ends in no decimals
};

// A figure read as a number above 0, with ASCII commas and white space
// removed ("5." reads as 5, ".5" as 0.5); nothing for a text that is no
// such number, or for one of 10^13 or more, which a 64-bit float no
// longer holds to the fen.
std::optional<double> parse_figure(std::string_view figure);

// Whether a minus sign stands before the figure that begins at byte `at`
// of `text`, before or after its yuan sign: the figure is negative.
bool negative_at(std::string_view text, std::size_t at);

// Whether a yuan sign (¥ or ￥) stands right before byte `at`, horizontal
// space between.
bool after_yuan_sign(std::string_view text, std::size_t at);

// A figure with exactly two decimals on a line, digits and commas before
// the point: its bytes and the characters it spans.
struct LineFigure {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t first_char = 0;
  std::size_t end_char = 0;
};

// The two-decimal figures of a line from left to right (12.345 holds 12.34).
std::vector<LineFigure> two_decimal_figures(std::string_view line);

}  // namespace tallyvane
