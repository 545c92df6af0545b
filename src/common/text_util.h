// Text helpers of the extractors. A character is one Unicode code point of
// the UTF-8 text; white space is the Unicode White_Space property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tallyvane {

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The code points of a UTF-8 text; each byte that does not start a valid
// sequence decodes to U+FFFD on its own.
std::u32string decode_utf8(std::string_view text);
// Decodes the code point at byte `pos` (below the text's size) and moves
// `pos` past it; an invalid or truncated sequence (overlong forms and
// surrogates included) yields U+FFFD for its first byte only.
char32_t next_code_point(std::string_view text, std::size_t& pos);
std::string encode_utf8(std::u32string_view text);
// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t c);
// Whether `c` is a Unicode scalar value: at most U+10FFFF and no surrogate.
bool is_scalar_value(char32_t c);

// The number of code points (as decode_utf8 counts them).
std::size_t count_chars(std::string_view text);

// The first `count` code points of the text (all of it when it has fewer).
std::string_view first_chars(std::string_view text, std::size_t count);

// The longest start of the text of at most `max_bytes` bytes that does not
// end inside a code point.
std::string_view first_bytes(std::string_view text, std::size_t max_bytes);

// Removes leading and trailing white space.
std::string trim(std::string_view text);

// Removes every white-space character wherever it stands.
std::string remove_white_space(std::string_view text);

// The part before the first occurrence of `marker`, or the whole text.
std::string_view cut_at(std::string_view text, std::string_view marker);

// Strips `prefix` once when the text begins with it.
std::string_view strip_prefix(std::string_view text, std::string_view prefix);

// Strips the parts of `parts` that stand at the text's start, one after
// another in any order and as often as they stand there.
std::string_view strip_leading(std::string_view text, std::span<const std::string_view> parts);
// The same at the text's end.
std::string_view strip_trailing(std::string_view text, std::span<const std::string_view> parts);

bool contains(std::string_view text, std::string_view part);

// ASCII letters a-z become A-Z; everything else stays.
std::string to_ascii_upper(std::string_view text);
// ASCII letters A-Z become a-z; everything else stays.
std::string to_ascii_lower(std::string_view text);

bool is_ascii_alnum(char32_t c);
bool is_ascii_digit(char32_t c);
// A CJK unified or compatibility ideograph.
bool is_ideograph(char32_t c);

// The byte where the code point that ends at byte `at` (above 0) begins.
std::size_t previous_char_start(std::string_view text, std::size_t at);

// Whether `text` contains any of `parts`.
bool contains_any(std::string_view text, std::span<const std::string_view> parts);

// The value of a text of ASCII digits only; none when it is empty, holds
// anything else or does not fit.
std::optional<std::uint64_t> whole_number(std::string_view text);

// True when every byte is the ASCII "0" (an empty text included).
bool is_all_ascii_zeros(std::string_view text);

// The first occurrence of `label` in `text` whose characters may each be
// separated from the next by up to `max_between` other characters (the
// glyphs of a seal or a title drawn across a label): the byte offsets of
// its first character and of the end of its last one.
std::optional<std::pair<std::size_t, std::size_t>> find_spread(std::string_view text,
                                                               std::string_view label,
                                                               std::size_t max_between);

// The unified ideograph of a look-alike code point (a Kangxi radical such as
// U+2F00 for 一, a compatibility ideograph), or `c` itself.
char32_t fold_ideograph_variant(char32_t c);

// The text with every look-alike ideograph replaced by its unified form, so
// that labels and names read the same whichever code points a PDF used.
std::string fold_ideograph_variants(std::string_view text);

}  // namespace tallyvane
