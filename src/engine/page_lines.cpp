#include "page_lines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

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

// The ways a page's text may run, as quarter turns counter-clockwise of
// the upright direction: 0 reads along +x, 1 along +y, 2 along -x and 3
// along -y.
constexpr int kDirections = 4;
// Two neighbours in the page's order advance along a direction when the
// step from one box's left and top edges to the other's lies within these
// multiples of the larger glyph size along it, and within a quarter of it
// across it.
constexpr float kMinAdvance = 0.2f;
constexpr float kMaxAdvance = 2.0f;
constexpr float kMaxDrift = 0.25f;
// A page is turned only when this many neighbours agree on a direction
// other than upright, at least twice as many as read upright.
constexpr int kMinTurnedVotes = 8;
constexpr int kTurnedMajority = 2;

bool usable_box(const TextWithCoords& c) {
  return usable(c.x) && usable(c.y) && usable(c.width) && usable(c.height) && c.width > 0 &&
         c.height > 0;
}

// The direction in which `b` follows `a`, or none.
std::optional<int> advance_direction(const TextWithCoords& a, const TextWithCoords& b) {
  if (!usable_box(a) || !usable_box(b)) return std::nullopt;
  const float size = std::max({a.width, a.height, b.width, b.height});
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const auto along = [&](float step, float across) {
    return std::abs(across) < kMaxDrift * size && std::abs(step) > kMinAdvance * size &&
           std::abs(step) < kMaxAdvance * size;
  };
  if (along(dx, dy)) return dx > 0 ? 0 : 2;
  if (along(dy, dx)) return dy > 0 ? 1 : 3;
  return std::nullopt;
}

int text_direction(const std::vector<TextWithCoords>& chars) {
  std::array<int, kDirections> votes{};
  for (std::size_t i = 1; i < chars.size(); ++i) {
    if (const auto direction = advance_direction(chars[i - 1], chars[i])) ++votes[*direction];
  }
  const auto most = std::max_element(votes.begin() + 1, votes.end());
  if (*most < kMinTurnedVotes || *most < kTurnedMajority * votes[0]) return 0;
  return static_cast<int>(most - votes.begin());
}

// The box of `c` seen with the page turned so that `direction` reads
// left to right.
TextWithCoords turned(const TextWithCoords& c, int direction) {
  TextWithCoords out = c;
  const float left = c.x;
  const float right = c.x + c.width;
  const float top = c.y;
  const float bottom = c.y - c.height;
  switch (direction) {
    case 1:  // reading up the page: its left edge is the top
      out.x = bottom;
      out.y = -left;
      out.width = c.height;
      out.height = c.width;
      break;
    case 2:  // upside down
      out.x = -right;
      out.y = -bottom;
      break;
    case 3:  // reading down the page: its right edge is the top
      out.x = -top;
      out.y = right;
      out.width = c.height;
      out.height = c.width;
      break;
    default: break;
  }
  return out;
}

// Whether `glyph`, which sorts before the colon `colon` by its left edge,
// was drawn over the colon that ends a label: it begins before the colon
// and its box reaches past the colon's right edge, so it is the first glyph
// of the label's value, which starts within its own width before the
// label's end. The colon then reads first.
bool drawn_over(const TextWithCoords& glyph, const TextWithCoords& colon) {
  return is_label_colon(colon) && !is_label_colon(glyph) && glyph.x < colon.x &&
         glyph.x + glyph.width >= colon.x + colon.width;
}

}  // namespace

std::vector<TextWithCoords> upright_characters(const std::vector<TextWithCoords>& chars) {
  const int direction = text_direction(chars);
  if (direction == 0) return chars;
  std::vector<TextWithCoords> out;
  out.reserve(chars.size());
  for (const TextWithCoords& c : chars) out.push_back(turned(c, direction));
  return out;
}

std::vector<TextLine> page_text_lines(const PageTextInfo& page) {
  // An upright page, by far the most common, is read without a copy.
  if (text_direction(page.texts) == 0) return build_text_lines(page.texts);
  return build_text_lines(upright_characters(page.texts));
}

TextLine create_text_line(const std::vector<const TextWithCoords*>& chars) {
  std::vector<const TextWithCoords*> sorted = chars;
  std::stable_sort(
      sorted.begin(), sorted.end(),
      [](const TextWithCoords* a, const TextWithCoords* b) { return before(a->x, b->x, false); });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    if (drawn_over(*sorted[i - 1], *sorted[i])) std::swap(sorted[i - 1], sorted[i]);
  }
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

std::size_t char_index(const TextLine& line, std::size_t offset) {
  return count_chars(std::string_view(line.text).substr(0, offset));
}

float line_glyph_height(const TextLine& line) {
  std::vector<float> heights;
  for (const TextWithCoords& c : line.chars) {
    if (usable(c.height) && c.height > 0) heights.push_back(c.height);
  }
  return median(std::move(heights), kFallbackGlyphHeight);
}

bool is_label_colon(const TextWithCoords& c) { return c.text == ":" || c.text == "："; }

float gap_before(const TextLine& line, std::size_t index) {
  if (index == 0 || index >= line.chars.size()) return 0;
  const TextWithCoords& previous = line.chars[index - 1];
  const float gap = line.chars[index].x - (previous.x + previous.width);
  return usable(gap) ? gap : 0;
}

}  // namespace tallyvane
