#include "page_lines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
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

// A character with the vertical extent it is placed by.
struct Placed {
  const TextWithCoords* c = nullptr;
  Extent extent;
};

// One line being built: the extent of its first character, that
// character's place in the top-down order of the page's characters (the
// lines are read in that order), and its characters by their places.
struct OpenLine {
  Extent first;
  std::size_t opener = 0;
  std::vector<std::size_t> members;
};

// The heights of two extents that overlap by kMinLineOverlap of the taller
// lie within a factor 2.5, so their binary exponents differ by at most 2.
constexpr int kScaleReach = 2;

// The lines of a page being built, found by the top of their first
// character. A character can share a line only with a first character of a
// height like its own (see kScaleReach) whose top lies above the
// character's bottom and below its top by less than that first character's
// height. First characters overlap each other too little to share a line,
// so only a handful of those of one scale lie within that reach: a
// character is compared with a few lines, whatever the page holds.
class OpenLines {
 public:
  // The line whose first character `extent` overlaps most (the upper one of
  // equals), when that overlap is enough.
  std::optional<std::size_t> best(const Extent& extent) const {
    std::optional<std::size_t> best;
    float best_share = kMinLineOverlap;
    const int scale = std::ilogb(extent.height);
    for (auto group = tops_.lower_bound(scale - kScaleReach);
         group != tops_.end() && group->first <= scale + kScaleReach; ++group) {
      // Every height of the group is below 2^(exponent + 1).
      const double ceiling = std::nextafter(
          static_cast<double>(extent.top) + std::ldexp(1.0, group->first + 1), HUGE_VAL);
      for (auto at = group->second.upper_bound(extent.bottom());
           at != group->second.end() && at->first < ceiling; ++at) {
        const OpenLine& line = lines_[at->second];
        const float share = overlap_share(line.first, extent);
        const bool upper = best && line.opener < lines_[*best].opener;
        if (share > best_share || (share == best_share && (!best || upper))) {
          best = at->second;
          best_share = share;
        }
      }
    }
    return best;
  }

  // Opens a line whose first character is `first`, at place `opener` of the
  // top-down order.
  std::size_t open(const Extent& first, std::size_t opener) {
    lines_.push_back(OpenLine{first, opener, {}});
    tops_[std::ilogb(first.height)].emplace(first.top, lines_.size() - 1);
    return lines_.size() - 1;
  }

  std::vector<OpenLine>& lines() { return lines_; }

 private:
  std::vector<OpenLine> lines_;
  // By the binary exponent of their first character's height: the tops of
  // the lines' first characters, and the lines.
  std::map<int, std::multimap<float, std::size_t>> tops_;
};

// How many characters are placed between two looks at the deadline.
constexpr std::size_t kDeadlineStride = 1024;

bool deadline_due(std::size_t step, const CpuDeadline& deadline) {
  return step % kDeadlineStride == 0 && deadline.passed();
}

// Places the characters at places `order` of `placed` (top-down) into
// `lines`. First, from the top down, a character that overlaps no line's
// first character enough opens a line, so lines stay in page order. Then
// each character joins the line it overlaps most now that every line is
// known, since a line opened below it may fit it better than the one it
// met first; one that overlaps no line enough, not even the one it opened
// (a box so far out that its bottom rounds to its top), stays on that one.
// False when the deadline passed first.
bool place(OpenLines& lines, const std::vector<std::size_t>& order,
           const std::vector<Placed>& placed, const CpuDeadline& deadline) {
  std::vector<std::size_t> first_fit(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (deadline_due(i, deadline)) return false;
    const Extent& extent = placed[order[i]].extent;
    const auto fit = lines.best(extent);
    first_fit[i] = fit ? *fit : lines.open(extent, order[i]);
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (deadline_due(i, deadline)) return false;
    const std::size_t line = lines.best(placed[order[i]].extent).value_or(first_fit[i]);
    lines.lines()[line].members.push_back(order[i]);
  }
  return true;
}

// A glyph of a vertical run (a block title printed as a column of single
// glyphs, 购/买/方/信/息 down a block's edge) stands alone on its line: no
// other character of its line comes within this many of its heights.
constexpr float kNeighbourReach = 1.0f;
// Its column: left edges within this share of a glyph height of each other.
constexpr float kColumnDrift = 0.25f;
// Glyphs of a run stand one under the other at least a glyph height apart
// (top to top) and at most this many glyph heights.
constexpr float kMaxStackStep = 5.0f;

// Sorts each line's characters from left to right (a left edge that is not
// a number goes last) and tells, for every character, whether it stands
// alone on its line.
std::vector<bool> alone_on_lines(std::vector<OpenLine>& lines,
                                 const std::vector<Placed>& placed) {
  std::vector<bool> alone(placed.size(), false);
  for (OpenLine& line : lines) {
    std::vector<std::size_t>& members = line.members;
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return before(placed[a].c->x, placed[b].c->x, false);
    });
    float reach = -std::numeric_limits<float>::infinity();  // the right edge of those before
    for (std::size_t k = 0; k < members.size(); ++k) {
      const Placed& p = placed[members[k]];
      const float left = p.c->x;
      const float right = left + p.c->width;
      const float near = kNeighbourReach * p.extent.height;
      const bool left_clear = k == 0 || left - reach > near;
      const bool right_clear =
          k + 1 == members.size() || placed[members[k + 1]].c->x - right > near;
      alone[members[k]] = usable(left) && usable(right) && left_clear && right_clear;
      if (usable(right)) reach = std::max(reach, right);
    }
  }
  return alone;
}

// The characters of vertical runs: glyphs alone on their lines whose left
// edges line up, each a glyph height or more under the one above it.
std::vector<bool> vertical_runs(const std::vector<bool>& alone, const std::vector<Placed>& placed) {
  std::vector<std::size_t> loners;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (alone[i]) loners.push_back(i);
  }
  std::stable_sort(loners.begin(), loners.end(),
                   [&](std::size_t a, std::size_t b) { return placed[a].c->x < placed[b].c->x; });
  std::vector<bool> in_run(placed.size(), false);
  for (auto column = loners.begin(); column != loners.end();) {
    const Placed& head = placed[*column];
    const auto end = std::find_if(column, loners.end(), [&](std::size_t i) {
      return placed[i].c->x - head.c->x > kColumnDrift * head.extent.height;
    });
    // Places in the top-down order: the column from the top.
    std::sort(column, end);
    for (auto below = column; below != end; ++below) {
      if (below == column) continue;
      const Extent& a = placed[*(below - 1)].extent;
      const Extent& b = placed[*below].extent;
      const float step = a.top - b.top;
      const float height = std::max(a.height, b.height);
      if (step >= height && step <= kMaxStackStep * height) {
        in_run[*(below - 1)] = true;
        in_run[*below] = true;
      }
    }
    column = end;
  }
  return in_run;
}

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

std::vector<TextLine> page_text_lines(const PageTextInfo& page, const CpuDeadline& deadline) {
  // An upright page, by far the most common, is read without a copy.
  if (text_direction(page.texts) == 0) return build_text_lines(page.texts, deadline);
  return build_text_lines(upright_characters(page.texts), deadline);
}

FirstPage first_page_lines(const Result<PageTextInfo>& read, const CpuDeadline& deadline) {
  if (!read) return {};
  return FirstPage{&*read, page_text_lines(*read, deadline)};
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

std::vector<TextLine> build_text_lines(const std::vector<TextWithCoords>& chars,
                                       const CpuDeadline& deadline) {
  std::vector<float> heights;
  for (const TextWithCoords& c : chars) {
    if (usable(c.height) && c.height > 0) heights.push_back(c.height);
  }
  const float typical_height = median(std::move(heights), kFallbackGlyphHeight);

  std::vector<Placed> placed;
  std::vector<const TextWithCoords*> unplaced;
  for (const TextWithCoords& c : chars) {
    if (!usable(c.y)) {
      unplaced.push_back(&c);
      continue;
    }
    const float height = usable(c.height) && c.height > 0 ? c.height : typical_height;
    placed.push_back(Placed{&c, Extent{c.y, height}});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    return a.extent.centre() > b.extent.centre();
  });
  std::vector<std::size_t> everyone(placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) everyone[i] = i;

  OpenLines open;
  if (!place(open, everyone, placed, deadline)) return {};
  // The glyphs of a vertical run never decide where a line of text runs:
  // a title glyph that opened a line would draw into it a value printed a
  // little higher than its label and part the two. The lines are built
  // again without them, and they then join the lines they overlap or
  // stand on their own.
  const std::vector<bool> in_run = vertical_runs(alone_on_lines(open.lines(), placed), placed);
  if (std::find(in_run.begin(), in_run.end(), true) != in_run.end()) {
    std::vector<std::size_t> text;
    std::vector<std::size_t> runs;
    for (std::size_t i = 0; i < placed.size(); ++i) (in_run[i] ? runs : text).push_back(i);
    open = OpenLines();
    if (!place(open, text, placed, deadline) || !place(open, runs, placed, deadline)) return {};
  }
  std::vector<OpenLine>& lines = open.lines();
  std::sort(lines.begin(), lines.end(),
            [](const OpenLine& a, const OpenLine& b) { return a.opener < b.opener; });

  std::vector<TextLine> out;
  out.reserve(lines.size() + 1);
  std::vector<const TextWithCoords*> line_chars;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (deadline_due(k, deadline)) return {};
    line_chars.clear();
    for (std::size_t i : lines[k].members) line_chars.push_back(placed[i].c);
    // Characters whose top is not a number join the bottom line.
    if (k + 1 == lines.size()) {
      line_chars.insert(line_chars.end(), unplaced.begin(), unplaced.end());
    }
    out.push_back(create_text_line(line_chars));
  }
  if (lines.empty() && !unplaced.empty()) out.push_back(create_text_line(unplaced));
  return out;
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
