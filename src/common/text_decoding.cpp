/*
 * Decodes byte strings into UTF-8 with hand-written state machines: a UTF-8 checker that also
 * reports whether any byte was malformed, a UTF-16 decoder that pairs surrogates, and a GB18030
 * decoder that looks up two-byte codes in kGb18030Index and four-byte codes through
 * kGb18030Ranges. decode_entry_name tries strict UTF-8 first, then a byte-order mark, then
 * GB18030; each path emits U+FFFD in place of bad input rather than failing.
 */
#include "text_decoding.h"

#include <algorithm>
#include <cstdint>

#include "gb18030_index.h"
#include "text_util.h"

namespace tallyvane {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Utf8Decoded {
  std::string text;
  bool had_errors = false;
};

// The UTF-8 decoder of the web's encoding rules: each maximal malformed
// subsequence becomes one U+FFFD.
Utf8Decoded decode_utf8_checked(std::string_view bytes) {
  Utf8Decoded result;
  result.text.reserve(bytes.size());
  char32_t cp = 0;
  int needed = 0;
  int seen = 0;
  // lower and upper bound the next continuation byte; they narrow only for the byte right after
  // E0, ED, F0 or F4, which rules out overlongs, surrogates and code points above U+10FFFF.
  unsigned lower = 0x80;
  unsigned upper = 0xBF;
  auto error = [&] {
    append_utf8(result.text, kReplacement);
    result.had_errors = true;
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (byte <= 0x7F) {
        result.text += static_cast<char>(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
        cp = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
        cp = byte & 0x0F;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
        cp = byte & 0x07;
      } else {
        error();
      }
      continue;
    }
    // E0 80 gives two U+FFFD: 80 is below the narrowed lower bound A0, so the sequence errs, and
    // 80 is then read again as a lone continuation byte.
    if (byte < lower || byte > upper) {
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      --i;  // the byte starts over
      error();
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (byte & 0x3F);
    if (++seen == needed) {
      append_utf8(result.text, cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  if (needed != 0) error();
  return result;
}

// Code point of a four-byte GB18030 pointer, or 0 when there is none.
char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  const auto after = std::upper_bound(
      kGb18030Ranges.begin(), kGb18030Ranges.end(), pointer,
      [](std::uint32_t p, const Gb18030Range& range) { return p < range.pointer; });
  // upper_bound finds the first range starting past the pointer, so the one before it holds the
  // pointer; the offset within it is added to that range's first code point.
  const Gb18030Range& range = *(after - 1);  // the first range starts at pointer 0
  return range.code_point + (pointer - range.pointer);
}

bool in_range(unsigned byte, unsigned low, unsigned high) { return byte >= low && byte <= high; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return !decode_utf8_checked(bytes).had_errors; }

std::string decode_utf8_lossy(std::string_view bytes) { return decode_utf8_checked(bytes).text; }

std::string decode_utf16_lossy(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  char32_t lead_surrogate = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const unsigned a = static_cast<unsigned char>(bytes[i]);
    const unsigned b = static_cast<unsigned char>(bytes[i + 1]);
    const char32_t unit = big_endian ? (a << 8 | b) : (b << 8 | a);
    if (lead_surrogate != 0) {
      const char32_t lead = lead_surrogate;
      lead_surrogate = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        // D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      append_utf8(out, kReplacement);  // the unit is read again below
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  // A lead surrogate left at the end, or an odd trailing byte, adds one U+FFFD.
  if (lead_surrogate != 0 || i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

std::string decode_gb18030(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  unsigned first = 0;
  unsigned second = 0;
  unsigned third = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned byte = static_cast<unsigned char>(bytes[i]);
    if (third != 0) {
      if (!in_range(byte, 0x30, 0x39)) {
        i -= 3;  // second, third and this byte are read again
        first = second = third = 0;
        append_utf8(out, kReplacement);
        continue;
      }
      // Bytes 81 30 81 30 give pointer 0 and 81 30 81 31 give pointer 1: each step multiplies by
      // how many values the next byte may take (10 digits, then 126 bytes from 81 to FE).
      const std::uint32_t pointer =
          (((first - 0x81) * 10 + (second - 0x30)) * 126 + (third - 0x81)) * 10 + (byte - 0x30);
      first = second = third = 0;
      const char32_t cp = gb18030_ranges_code_point(pointer);
      append_utf8(out, cp != 0 ? cp : kReplacement);
      continue;
    }
    if (second != 0) {
      if (in_range(byte, 0x81, 0xFE)) {
        third = byte;
        continue;
      }
      i -= 2;  // second and this byte are read again
      first = second = 0;
      append_utf8(out, kReplacement);
      continue;
    }
    if (first != 0) {
      if (in_range(byte, 0x30, 0x39)) {
        second = byte;
        continue;
      }
      const unsigned lead = first;
      first = 0;
      // Trail byte 7F is not allowed, so trails above it shift down by one more: lead 81 with
      // trail 40 is index 0, and with trail 80 it is 0x80 - 0x41 = 63.
      const unsigned offset = byte < 0x7F ? 0x40 : 0x41;
      if (in_range(byte, 0x40, 0x7E) || in_range(byte, 0x80, 0xFE)) {
        append_utf8(out, kGb18030Index[(lead - 0x81) * 190 + (byte - offset)]);
        continue;
      }
      if (byte <= 0x7F) --i;  // an ASCII byte is read again
      append_utf8(out, kReplacement);
      continue;
    }
    if (byte <= 0x7F) {
      out += static_cast<char>(byte);
    } else if (byte == 0x80) {
      append_utf8(out, 0x20AC);
    } else if (byte != 0xFF) {
      first = byte;
    } else {
      append_utf8(out, kReplacement);
    }
  }
  if (first != 0 || second != 0 || third != 0) append_utf8(out, kReplacement);
  return out;
}

std::string decode_entry_name(std::string_view raw) {
  // A name that is already valid UTF-8 is returned as decoded, which keeps its bytes unchanged;
  // marks are looked for only after that fails, so a valid UTF-8 name starting with EF BB BF keeps
  // its mark.
  Utf8Decoded utf8 = decode_utf8_checked(raw);
  if (!utf8.had_errors) return std::move(utf8.text);
  if (raw.starts_with("\xEF\xBB\xBF")) return std::move(decode_utf8_checked(raw.substr(3)).text);
  if (raw.starts_with("\xFF\xFE")) return decode_utf16_lossy(raw.substr(2), false);
  if (raw.starts_with("\xFE\xFF")) return decode_utf16_lossy(raw.substr(2), true);
  return decode_gb18030(raw);
}

}  // namespace tallyvane
