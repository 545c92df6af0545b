// The visual lines of a PDF page, rebuilt from the positions of its
// characters: a line is a run of characters whose vertical extents overlap
// enough, read from left to right. The extractors that read the first page
// by position share this one routine.
#pragma once

#include <string>
#include <vector>

#include "pdf_parser.h"

namespace tallyvane {

// One visual line. Look-alike ideographs (Kangxi radicals, compatibility
// ideographs) are folded to their unified form in `text` and `chars`.
struct TextLine {
  std::string text;                   // the characters joined left to right, no separator
  std::vector<TextWithCoords> chars;  // the same characters in the same order
};

// The characters of one line joined from left to right (a stable sort by
// left edge; a left edge that is not a number goes last); `chars` is not
// empty. A value drawn over the colon that ends its label (its first glyph
// begins before the colon and covers it) still reads after the colon.
TextLine create_text_line(const std::vector<const TextWithCoords*>& chars);

// The visual lines of a page's characters, top of the page first. A
// character joins the line whose first character its vertical extent
// overlaps most, when that overlap covers at least 40 % of the taller of
// the two; otherwise it opens a line of its own. Comparing with the line's
// first character, never with its last, keeps lines from drifting down the
// page. Characters whose top is not a finite number join the bottom line.
//
// The glyphs of a vertical run (a block title printed as a column of
// single glyphs, each alone on its line, their left edges lined up, one a
// glyph height or more under the other) open no line that text could join:
// the lines are built without them, and they then join the lines they
// overlap or stand on their own. So a value printed a little higher than
// its label reads on the label's line even where a title glyph stands
// beside it.
//
// Takes O(n log n) for n characters. Once `deadline` has passed the
// building stops and the lines are none: a caller that gives a deadline
// looks at it afterwards.
std::vector<TextLine> build_text_lines(const std::vector<TextWithCoords>& chars,
                                       const CpuDeadline& deadline = {});

// The page's characters turned so that its text reads from left to right
// and its lines run from the top down, whichever way the page draws them.
// The direction is the one in which most neighbours in the page's order
// advance by about a glyph: characters of a page drawn turned by a
// quarter, half or three quarters of a turn (as on a page whose /Rotate
// the viewer undoes) come back upright, their boxes turned with them; a
// page whose text already reads so is returned as it is. Only positions
// relative to each other are kept: the turned coordinates may lie
// anywhere, so bounds are taken from the characters, not from the page's
// size.
std::vector<TextWithCoords> upright_characters(const std::vector<TextWithCoords>& chars);

// The visual lines of a page read upright: build_text_lines over
// upright_characters. Every extractor that reads the first page by
// position starts here.
std::vector<TextLine> page_text_lines(const PageTextInfo& page, const CpuDeadline& deadline = {});

// A document's first page as every extractor reads it: its characters and
// their visual lines, built once for all of them; neither when the page
// could not be read.
struct FirstPage {
  const PageTextInfo* page = nullptr;  // owned by the caller
  std::vector<TextLine> lines;         // page_text_lines(*page)
};

// The first page as read, or the error that kept it from being read, with
// its lines built within `deadline` (see build_text_lines).
FirstPage first_page_lines(const Result<PageTextInfo>& read, const CpuDeadline& deadline = {});

// The index of the character that begins at byte `offset` of a line's
// text.
std::size_t char_index(const TextLine& line, std::size_t offset);

// The median glyph height of a line, the yardstick for gaps along it.
float line_glyph_height(const TextLine& line);

// Whether a character is a colon (ASCII or full-width), as ends a label.
bool is_label_colon(const TextWithCoords& c);

// The horizontal gap between character `index` of a line and the one
// before it; 0 for the first character or when a box is not usable.
float gap_before(const TextLine& line, std::size_t index);

}  // namespace tallyvane
