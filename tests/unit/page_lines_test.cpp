#include "page_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "text_page.h"
#include "text_util.h"

namespace tallyvane {
namespace {

using testing::add_text;

std::vector<std::string> line_texts(const std::vector<TextWithCoords>& chars) {
  std::vector<std::string> texts;
  for (const TextLine& line : build_text_lines(chars)) texts.push_back(line.text);
  return texts;
}

TEST(TextLines, TopsThatDifferByAFractionOfAPointStayOneLine) {
  // A label in one font and its value in another whose boxes sit 0.6 point
  // lower and are taller, with glyphs whose tops alternate by 0.12 point:
  // ordering by exact top edge would shuffle the value.
  PageTextInfo page;
  add_text(page, "纳税人识别号:", 48.5f, 292.04f, 9, 8.96f);
  const std::string value = "91110108MA01XLJ25M";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const float top = i % 3 == 0 ? 291.46f : 291.34f;
    add_text(page, value.substr(i, 1), 108 + 7.2f * static_cast<float>(i), top, 7.2f, 9.72f);
  }
  // Per-glyph boxes of another shape on the line below: one line too.
  add_text(page, "统", 30, 270.0f, 8, 6.9f);
  add_text(page, "一", 38, 269.2f, 8, 6.0f);
  add_text(page, "社", 46, 270.1f, 8, 7.7f);
  add_text(page, "：", 54, 269.2f, 8, 6.1f);
  EXPECT_EQ(line_texts(page.texts),
            (std::vector<std::string>{"纳税人识别号:91110108MA01XLJ25M", "统一社："}));
}

TEST(TextLines, NeighbouringLinesStaySeparateWithoutDrifting) {
  PageTextInfo page;
  add_text(page, "甲", 10, 100);
  add_text(page, "乙", 20, 96);  // overlaps 甲 by 6 of 10 points: same line
  add_text(page, "丙", 30, 92);  // overlaps 甲 by 2 points: a line of its own
  add_text(page, "丁", 10, 80);
  add_text(page, "戊", 20, 70.5f);
  EXPECT_EQ(line_texts(page.texts), (std::vector<std::string>{"甲乙", "丙", "丁", "戊"}));
}

TEST(TextLines, ACharacterJoinsTheLineItOverlapsMost) {
  // The title of an older invoice, twice as tall as the number's label
  // beside it, and the seal's glyphs drawn at tops of their own: the label
  // and its digits overlap the title enough, but the line that a seal
  // glyph opens below the title's top fits them better, so the label and
  // its number stay on one line.
  PageTextInfo page;
  add_text(page, "天津增值税电子普通发票", 186, 370.2f, 20, 19.9f);
  const struct {
    const char* glyph;
    float x, top, height;
  } seal[] = {{"统", 283.9f, 361.0f, 8.79f},
              {"一", 293.1f, 362.23f, 7.94f},
              {"发", 303.0f, 362.78f, 6.98f},
              {"票", 311.1f, 362.3f, 7.98f},
              {"监", 319.7f, 360.47f, 8.69f}};
  for (const auto& glyph : seal) add_text(page, glyph.glyph, glyph.x, glyph.top, 8, glyph.height);
  add_text(page, "发票号码:", 434.8f, 363.59f, 9, 8.97f);
  add_text(page, "52913407", 475, 363.92f, 4.5f, 9);
  add_text(page, "开票日期:", 434.3f, 346.37f, 9, 8.96f);
  EXPECT_EQ(line_texts(page.texts),
            (std::vector<std::string>{"天津增值税电子普通发票", "统一发票监发票号码:52913407",
                                      "开票日期:"}));
}

// A buyer's block whose title 购买方信息 stands as a column of single glyphs
// at its left edge, 30 points apart, the top two beside the block's rows,
// and whose values are printed higher than their labels: the title glyph
// beside a row overlaps the value more than the label does, yet the label
// and its value read as one line, and the glyph joins it.
TEST(TextLines, AValueAndItsLabelBesideATitleColumnReadAsOneLine) {
  const struct {
    const char* name;
    float label_height;
    float value_height;
    float value_rise;  // of the value's top above the label's top
    float title_rise;  // of a title glyph's top above the label's top
  } cases[] = {
      // Overlaps with the title glyph: the value 62 %, the label 11 %.
      {"value in a larger font", 8.8f, 11.7f, 6.3f, 8.0f},
      // The value 41 %, the label 18 %.
      {"value in the label's font, higher", 9.0f, 9.0f, 2.1f, 7.4f},
      {"value on the label's line, title glyph beside it", 9.0f, 9.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageTextInfo page;
    const float rows[] = {300, 270};  // the labels' tops
    const char* labels[] = {"名称：", "纳税人识别号："};
    const char* values[] = {"北京星河科技有限公司", "91110108MA01ABCD2X"};
    for (int row = 0; row < 2; ++row) {
      const float label_end = 32 + 9 * static_cast<float>(count_chars(labels[row]));
      add_text(page, labels[row], 32, rows[row], 9, c.label_height);
      add_text(page, values[row], label_end, rows[row] + c.value_rise, 9, c.value_height);
    }
    const char* title[] = {"购", "买", "方", "信", "息"};
    for (int i = 0; i < 5; ++i) {
      add_text(page, title[i], 16, rows[0] + c.title_rise - 30 * static_cast<float>(i), 9, 9);
    }
    EXPECT_EQ(line_texts(page.texts),
              (std::vector<std::string>{"购名称：北京星河科技有限公司",
                                        "买纳税人识别号：91110108MA01ABCD2X", "方", "信", "息"}));
  }
}

TEST(TextLines, ADeadlineThatHasPassedStopsTheBuilding) {
  PageTextInfo page;
  add_text(page, "价税合计", 10, 100);
  EXPECT_TRUE(build_text_lines(page.texts, CpuDeadline::after(std::chrono::nanoseconds(0))).empty());
  EXPECT_EQ(build_text_lines(page.texts).size(), 1u);
}

TEST(TextLines, LeftToRightWhateverThePageOrder) {
  PageTextInfo page;
  add_text(page, "计", 30, 700);
  add_text(page, "价", 0, 700);
  add_text(page, "合", 20, 701);
  add_text(page, "税", 10, 699);
  add_text(page, "底", 0, 100);
  EXPECT_EQ(line_texts(page.texts), (std::vector<std::string>{"价税合计", "底"}));
  EXPECT_TRUE(build_text_lines({}).empty());
}

// A value drawn over the narrow colon that ends its label (its first glyph
// begins before the colon and covers it) reads after the colon; a colon
// that only touches or slightly overlaps the glyph before it stays where
// its left edge puts it.
TEST(TextLines, AColonAValueIsDrawnOverEndsItsLabel) {
  const struct {
    const char* name;
    float value_x;  // the colon stands at 28 to 30.5
    const char* line;
  } cases[] = {
      {"value begins before the colon and covers it", 27.5f, "名称:北京"},
      {"value begins over the colon", 29, "名称:北京"},
      {"value begins inside the label's last glyph", 26, "名称:北京"},
      {"value begins more than its width before the label's end", 21, "名称北:京"},
      {"value after the colon", 31, "名称:北京"},
  };
  for (const auto& c : cases) {
    PageTextInfo page;
    add_text(page, "名称", 10, 100, 9, 9);
    page.texts.push_back(TextWithCoords{":", 28, 100, 2.5f, 9});
    add_text(page, "北京", c.value_x, 100, 9, 9);
    EXPECT_EQ(line_texts(page.texts), std::vector<std::string>{c.line}) << c.name;
  }
  // Digits around a colon, a label kerned into its colon.
  PageTextInfo page;
  add_text(page, "08:00", 10, 100, 4, 9);
  add_text(page, "称", 10, 80, 9, 9);
  page.texts.push_back(TextWithCoords{":", 18.7f, 80, 2.5f, 9});
  EXPECT_EQ(line_texts(page.texts), (std::vector<std::string>{"08:00", "称:"}));
}

TEST(TextLines, CharactersWithoutAUsableBox) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  PageTextInfo page;
  page.texts.push_back(TextWithCoords{"乙", 20, nan, 10, 10});
  add_text(page, "甲", 10, 100);
  add_text(page, "丙", 10, 50);
  page.texts.push_back(TextWithCoords{"丁", nan, 50, 10, 10});
  page.texts.push_back(TextWithCoords{"戊", 40, 49, 10, 0});  // no height: the page's typical one
  // Characters without a usable top join the bottom line; without a usable
  // left edge they go to the right end of their line.
  EXPECT_EQ(line_texts(page.texts), (std::vector<std::string>{"甲", "丙乙戊丁"}));

  // Many characters with a mix of NaN and numbers: each comes out once.
  PageTextInfo mixed;
  for (int i = 0; i < 300; ++i) {
    const float y = i % 3 == 0 ? nan : static_cast<float>((i * 37) % 700);
    const float x = i % 5 == 0 ? nan : static_cast<float>((i * 53) % 500);
    mixed.texts.push_back(
        TextWithCoords{std::string(1, static_cast<char>('a' + i % 26)), x, y, 5, 5});
  }
  std::string joined;
  for (const std::string& text : line_texts(mixed.texts)) joined += text;
  std::string expected;
  for (const TextWithCoords& c : mixed.texts) expected += c.text;
  std::sort(joined.begin(), joined.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(joined, expected);
}

// A box so far out that its bottom rounds to its top (a hostile file's
// coordinates) overlaps nothing, not even itself: its character still comes
// out, on a line of its own.
TEST(TextLines, ACharacterFarOutOnThePageIsKept) {
  PageTextInfo page;
  add_text(page, "甲", 10, 100);
  page.texts.push_back(TextWithCoords{"乙", 10, 1.0e8f, 10, 1});
  EXPECT_EQ(line_texts(page.texts), (std::vector<std::string>{"乙", "甲"}));
}

TEST(TextLines, LookAlikeIdeographsAreFolded) {
  PageTextInfo page;
  add_text(page, "统\u2F00社会信用代码", 10, 100);  // ⼀, the Kangxi radical for 一
  const std::vector<TextLine> lines = build_text_lines(page.texts);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "统一社会信用代码");
  EXPECT_EQ(lines[0].chars[1].text, "一");
}

TEST(TextLines, GapsAndGlyphHeightAlongALine) {
  PageTextInfo page;
  add_text(page, "名称", 10, 100, 10, 9);
  add_text(page, "甲", 50, 100, 10, 12);
  const TextLine line = build_text_lines(page.texts).at(0);
  EXPECT_FLOAT_EQ(gap_before(line, 0), 0);
  EXPECT_FLOAT_EQ(gap_before(line, 1), 0);
  EXPECT_FLOAT_EQ(gap_before(line, 2), 20);
  EXPECT_FLOAT_EQ(line_glyph_height(line), 9);
}

// The box PDFium gives a character of `upright` when the page draws it
// turned so that it reads in `direction` (quarter turns counter-clockwise:
// 1 up the page, 2 upside down, 3 down the page).
TextWithCoords drawn_turned(const TextWithCoords& upright, int direction) {
  TextWithCoords c = upright;
  const float left = upright.x;
  const float right = upright.x + upright.width;
  const float top = upright.y;
  const float bottom = upright.y - upright.height;
  if (direction == 1) c = {upright.text, -top, right, upright.height, upright.width};
  if (direction == 2) c = {upright.text, -right, -bottom, upright.width, upright.height};
  if (direction == 3) c = {upright.text, bottom, -left, upright.height, upright.width};
  return c;
}

// An older buyer block: rows of labels and values, the 购/买/方 glyphs
// stacked down its left edge, a 密码区 column beyond a gap.
PageTextInfo older_block() {
  PageTextInfo page;
  add_text(page, "名称:北京星河科技有限公司", 48, 300, 9, 9);
  add_text(page, "密", 350, 300, 9, 9);
  add_text(page, "购", 29, 292, 9, 9);
  add_text(page, "纳税人识别号:", 48, 284, 9, 9);
  add_text(page, "91110108MA01ABCD2X", 111, 284, 4.5f, 9);
  add_text(page, "买", 29, 276, 9, 9);
  add_text(page, "码", 350, 276, 9, 9);
  add_text(page, "方", 29, 260, 9, 9);
  return page;
}

TEST(UprightCharacters, TurnedPagesReadAsTheUprightOne) {
  const PageTextInfo upright = older_block();
  const std::vector<std::string> expected = line_texts(upright.texts);
  EXPECT_EQ(expected, (std::vector<std::string>{"名称:北京星河科技有限公司密", "购",
                                                "纳税人识别号:91110108MA01ABCD2X", "买码",
                                                "方"}));
  EXPECT_EQ(upright_characters(upright.texts).front().x, upright.texts.front().x);
  for (int direction = 1; direction < 4; ++direction) {
    SCOPED_TRACE(direction);
    PageTextInfo turned;
    for (const TextWithCoords& c : upright.texts) turned.texts.push_back(drawn_turned(c, direction));
    std::vector<std::string> texts;
    for (const TextLine& line : page_text_lines(turned)) texts.push_back(line.text);
    EXPECT_EQ(texts, expected);
    // The glyphs' own sizes come back across and along the line.
    const std::vector<TextWithCoords> back = upright_characters(turned.texts);
    EXPECT_FLOAT_EQ(back.front().width, upright.texts.front().width);
    EXPECT_FLOAT_EQ(back.front().height, upright.texts.front().height);
  }
}

TEST(UprightCharacters, AFewGlyphsStackedDownAnUprightPageTurnNothing) {
  // 购/买/方/信/息 and 销/售/方/信/息 down the edges of the two boxes, a
  // short line in each.
  PageTextInfo page;
  for (const float x : {16.f, 301.f}) {
    for (const auto& [glyph, top] : {std::pair{"购", 300.f}, {"买", 290.f}, {"方", 280.f},
                                     {"信", 270.f}, {"息", 260.f}}) {
      add_text(page, glyph, x, top, 9, 9);
    }
    add_text(page, "名称：南屿大学", x + 16, 300, 9, 9);
  }
  const std::vector<TextWithCoords> chars = upright_characters(page.texts);
  ASSERT_EQ(chars.size(), page.texts.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    EXPECT_EQ(chars[i].x, page.texts[i].x);
    EXPECT_EQ(chars[i].y, page.texts[i].y);
  }
}

}  // namespace
}  // namespace tallyvane
