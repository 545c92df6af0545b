/*
 * UTF-8 text helpers built around one decoder, next_code_point, which every character-wise
 * function here uses to step through the bytes, so all of them agree on where characters begin and
 * count each invalid byte as one character. Functions that return a slice, or that copy bytes
 * between code point boundaries, keep invalid bytes as they were; decode_utf8 turns them into
 * U+FFFD. cut_at, strip_prefix, the strip helpers and the ASCII case maps work on bytes without
 * decoding. find_spread decodes once into code points plus their byte offsets, then searches by
 * code point.
 */
#include "text_util.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "ideograph_variants.h"

namespace tallyvane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Reads text[pos] without a bounds check, so callers keep pos below text.size(); every loop here
// tests that first. Each failure advances pos by one byte only, so the bytes after it are tried
// again as leads. Example: C3 A9 gives value 0x03, then (0x03 << 6) | 0x29 = U+00E9, and pos moves
// by 2.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms, and leads
  // above 0xF4 would exceed U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // A sequence cut off by the end of the text is rejected before any continuation byte is read.
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // Catches what the lead check cannot: E0 80 80 decodes to 0, below the 0x800 minimum, and ED A0
  // 80 decodes to the surrogate U+D800.
  if (value < minimum || !is_scalar_value(value)) {
    ++pos;
    return kReplacement;
  }
  pos += length;
  return value;
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  // std::from_chars on an unsigned type accepts no sign and no leading space, so "-1", "+1" and "
  // 1" fail; an empty text or a value above 2^64 - 1 sets an error, and trailing non-digits leave
  // end short of the text's end.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Expects a scalar value; for U+4E00 the bytes are 0xE0 | 4, 0x80 | 0x38 and 0x80 | 0, that is E4
// B8 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  // Each code point takes at least one byte, so the byte count bounds the number of code points.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out += next_code_point(text, pos);
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  // An invalid byte counts as one character, as it yields one U+FFFD in decode_utf8.
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // Stops only on code point boundaries; for "a一b" and count 2, pos moves to 1 and then 4, giving
  // the four bytes of "a一".
  for (std::size_t seen = 0; seen < count && pos < text.size(); ++seen) next_code_point(text, pos);
  return text.substr(0, pos);
}

std::string_view first_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    next_code_point(text, pos);
    // pos is where the code point just read ends; for "a一" with max_bytes 2, 'a' ends at 1 and is
    // kept, while 一 would end at 4 and is cut, giving "a".
    if (pos > max_bytes) break;
    end = pos;
  }
  return text.substr(0, end);
}

std::string trim(std::string_view text) {
  // Walk code points once, remembering where the first and after the last
  // non-white character lie, so bytes in between are kept as they are.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (!is_white_space(next_code_point(text, pos))) {
      if (begin == text.size()) begin = start;
      end = pos;
    }
  }
  // begin stays at text.size() when every character is white space, an empty text included, so
  // begin >= end and the result is empty.
  if (begin >= end) return {};
  return std::string(text.substr(begin, end - begin));
}

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // Copies the original bytes instead of re-encoding, so invalid bytes, which decode to the
    // non-white U+FFFD, are kept unchanged.
    if (!is_white_space(next_code_point(text, pos))) out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string_view cut_at(std::string_view text, std::string_view marker) {
  const auto at = text.find(marker);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

namespace {

// Strips the parts that stand at the start of `text`, or at its end, until
// none does.
std::string_view strip_parts(std::string_view text, std::span<const std::string_view> parts, bool at_end) {
  const auto stands = [&](std::string_view part) {
    // An empty part never counts as standing there; it would strip nothing yet set stripped, and
    // the loop would never end.
    return !part.empty() && (at_end ? text.ends_with(part) : text.starts_with(part));
  };
  // Passes repeat until one strips nothing. At the start with parts {"ab", "c"} and text "cabcx":
  // the first pass strips "c", the second strips "ab" then "c", the third strips nothing, leaving
  // "x".
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const std::string_view part : parts) {
      if (!stands(part)) continue;
      text = at_end ? text.substr(0, text.size() - part.size()) : text.substr(part.size());
      stripped = true;
    }
  }
  return text;
}

}  // namespace

std::string_view strip_leading(std::string_view text, std::span<const std::string_view> parts) {
  return strip_parts(text, parts, false);
}

std::string_view strip_trailing(std::string_view text, std::span<const std::string_view> parts) {
  return strip_parts(text, parts, true);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so only ASCII letters change and
    // the UTF-8 stays intact.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ascii_alnum(char32_t c) {
  return is_ascii_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool is_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3134F);
}

std::size_t previous_char_start(std::string_view text, std::size_t at) {
  // Steps back over continuation bytes (10xxxxxx) to a lead byte or to the text's start; at must
  // be above 0.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

bool contains_any(std::string_view text, std::span<const std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return contains(text, part); });
}

bool is_all_ascii_zeros(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; });
}

std::optional<std::pair<std::size_t, std::size_t>> find_spread(std::string_view text,
                                                               std::string_view label,
                                                               std::size_t max_between) {
  // Matching runs on decoded code points, so each label character is compared whole and
  // max_between counts characters, not bytes.
  const std::u32string wanted = decode_utf8(label);
  if (wanted.empty()) return std::nullopt;
  // Byte offset where each code point of `text` begins, plus the end.
  std::vector<std::size_t> offsets;
  std::u32string chars;
  for (std::size_t pos = 0; pos < text.size();) {
    offsets.push_back(pos);
    chars += next_code_point(text, pos);
  }
  // The extra end entry lets offsets[at + 1] give the end of the last matched character even when
  // it is the text's last.
  offsets.push_back(text.size());
  for (std::size_t start = 0; start < chars.size(); ++start) {
    if (chars[start] != wanted[0]) continue;
    std::size_t at = start;
    std::size_t matched = 1;
    // Takes the earliest occurrence of each next character and tries no later one; when one is not
    // found in reach, this start is dropped and the search moves on to the next occurrence of the
    // first character.
    while (matched < wanted.size()) {
      std::size_t next = at + 1;
      // The next character may sit as far as at + 1 + max_between; with at 3 and max_between 1 the
      // candidates are 4 and 5, and limit is 6.
      const std::size_t limit = std::min(chars.size(), at + 2 + max_between);
      while (next < limit && chars[next] != wanted[matched]) ++next;
      if (next >= limit) break;
      at = next;
      ++matched;
    }
    if (matched == wanted.size()) return std::pair{offsets[start], offsets[at + 1]};
  }
  return std::nullopt;
}

char32_t fold_ideograph_variant(char32_t c) {
  // lower_bound needs kIdeographVariants sorted ascending by variant; the entry found is used only
  // when its variant equals c exactly.
  const auto at = std::lower_bound(
      kIdeographVariants.begin(), kIdeographVariants.end(), c,
      [](const IdeographVariant& entry, char32_t value) { return entry.variant < value; });
  return at != kIdeographVariants.end() && at->variant == c ? at->unified : c;
}

std::string fold_ideograph_variants(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    const char32_t folded = fold_ideograph_variant(c);
    // Bytes that are not valid UTF-8 pass through untouched.
    if (folded == c) {
      // An unchanged code point copies its original bytes, so text without look-alikes comes back
      // byte for byte.
      out.append(text.substr(start, pos - start));
    } else {
      append_utf8(out, folded);
    }
  }
  return out;
}

}  // namespace tallyvane
