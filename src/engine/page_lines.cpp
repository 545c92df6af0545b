#include "page_lines.h"

#include <algorithm>
#include <cmath>

#include "text_util.h"

namespace tallyvane {
namespace {

// A character joins a line when the vertical overlap with the line's first
// character covers at least this share of the taller one's height. Glyphs
// of one printed line differ in their boxes' tops by a fraction of a point
// (per glyph, or per font run), while neighbouring lines overlap little.
constexpr float kMinLineOverlap = 0.4f;

// Glyph height used when no character of the page has a usable one.
constexpr float kFallbackGlyphHeight = 1.0f;

bool usable(float value) { return std::isfinite(value); }

// Orders coordinates so that NaN values sort after every number and are
// equivalent to each other: a strict weak ordering for any input.
bool before(float a, float b, bool descending) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return descending ? a > b : a < b;
}

float median(std::vector<float> values, float fallback) {
  if (values.empty()) return fallback;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The vertical extent of one character: from its top edge down by its
// height (or the page's typical height when its own is not usable).
struct Extent {
  float top = 0;
  float height = 0;

  float bottom() const { return top - height; }
  float centre() const { return top - height / 2; }
};

float overlap_share(const Extent& a, const Extent& b) {
  const float overlap = std::min(a.top, b.top) - std::max(a.bottom(), b.bottom());
  return overlap / std::max(a.height, b.height);
}

struct PendingLine {
  Extent first;
  std::vector<const TextWithCoords*> chars;
};

}  // namespace

TextLine create_text_line(const std::vector<const TextWithCoords*>& chars) {
  std::vector<const TextWithCoords*> sorted = chars;
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const TextWithCoords* a, const TextWithCoords* b) { return before(a->x, b->x, false); });
  TextLine line;
  line.chars.reserve(sorted.size());
  for (const TextWithCoords* c : sorted) {
    TextWithCoords folded = *c;
    folded.text = fold_ideograph_variants(c->text);
    line.text += folded.text;
    line.chars.push_back(std::move(folded));
  }
  return line;
}

std::vector<TextLine> build_text_lines(const std::vector<TextWithCoords>& chars) {
  std::vector<float> heights;
  for (const TextWithCoords& c : chars) {
    if (usable(c.height) && c.height > 0) heights.push_back(c.height);
  }
  const float typical_height = median(std::move(heights), kFallbackGlyphHeight);
  const auto extent_of = [&](const TextWithCoords& c) {
    return Extent{c.y, usable(c.height) && c.height > 0 ? c.height : typical_height};
  };

  std::vector<const TextWithCoords*> placed;
  std::vector<const TextWithCoords*> unplaced;
  for (const TextWithCoords& c : chars) (usable(c.y) ? placed : unplaced).push_back(&c);
  std::stable_sort(placed.begin(), placed.end(),
                   [&](const TextWithCoords* a, const TextWithCoords* b) {
                     return extent_of(*a).centre() > extent_of(*b).centre();
                   });

  // The line whose first character `extent` overlaps most (the first of
  // equals), or none when no overlap is enough.
  std::vector<PendingLine> pending;
  const auto best_line = [&](const Extent& extent) -> PendingLine* {
    PendingLine* best = nullptr;
    float best_share = kMinLineOverlap;
    for (PendingLine& line : pending) {
      const float share = overlap_share(line.first, extent);
      if (share > best_share || (best == nullptr && share >= best_share)) {
        best = &line;
        best_share = share;
      }
    }
    return best;
  };
  // First pass, from the top down: a character that overlaps no line's
  // first character enough opens a line, so lines stay in page order.
  for (const TextWithCoords* c : placed) {
    const Extent extent = extent_of(*c);
    if (best_line(extent) == nullptr) pending.push_back(PendingLine{extent, {}});
  }
  // Second pass: each character joins the line it overlaps most now that
  // every line is known, since a line opened below it may fit it better
  // than the one it met first.
  for (const TextWithCoords* c : placed) {
    if (PendingLine* line = best_line(extent_of(*c))) line->chars.push_back(c);
  }
  std::erase_if(pending, [](const PendingLine& line) { return line.chars.empty(); });
  if (!unplaced.empty()) {
    if (pending.empty()) pending.push_back(PendingLine{});
    pending.back().chars.insert(pending.back().chars.end(), unplaced.begin(), unplaced.end());
  }

  std::vector<TextLine> lines;
  lines.reserve(pending.size());
  for (const PendingLine& line : pending) lines.push_back(create_text_line(line.chars));
  return lines;
}

float line_glyph_height(const TextLine& line) {
  std::vector<float> heights;
  for (const TextWithCoords& c : line.chars) {
    if (usable(c.height) && c.height > 0) heights.push_back(c.height);
  }
  return median(std::move(heights), kFallbackGlyphHeight);
}

float gap_before(const TextLine& line, std::size_t index) {
  if (index == 0 || index >= line.chars.size()) return 0;
  const TextWithCoords& previous = line.chars[index - 1];
  const float gap = line.chars[index].x - (previous.x + previous.width);
  return usable(gap) ? gap : 0;
}

}  // namespace tallyvane
