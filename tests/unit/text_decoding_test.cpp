/*
 * Checks that the decoders turn raw bytes into UTF-8 text, each suite feeding table-driven
 * DecodeCase rows through one call and comparing the whole output string. EntryNameDecoding covers
 * the choice between UTF-8, UTF-16 with a byte-order mark, and GBK for archive entry names. The
 * GB18030, UTF-8 and UTF-16 suites pin which bytes each malformed sequence swallows into a
 * replacement character and which are read again.
 */
#include "text_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tallyvane {
namespace {

// One row of any suite: the label names the generated test, and bytes is the raw input.
struct DecodeCase {
  const char* label;
  std::string bytes;
  std::string expected;  // UTF-8
};

// Gives each generated test its row's label as its name suffix, so labels must be unique within a
// suite and use only letters, digits and underscores, as googletest requires.
std::string name_of(const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.label; }

// The UTF-8 form of U+FFFD, the replacement character every decoder here emits in place of bad
// input.
const std::string kReplacement = "\xEF\xBF\xBD";

class EntryNameDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(EntryNameDecoding, GivesTheExpectedText) {
  EXPECT_EQ(decode_entry_name(GetParam().bytes), GetParam().expected);
}

// Valid UTF-8 passes through unchanged. Otherwise the expected outputs show that a leading mark is
// no longer kept. In utf8_bom_then_invalid the mark vanishes and 0xFF becomes one replacement. In
// utf16le_odd_length the lone trailing byte becomes one replacement after "a".
INSTANTIATE_TEST_SUITE_P(
    Names, EntryNameDecoding,
    ::testing::Values(
        DecodeCase{"ascii", "invoices/a.pdf", "invoices/a.pdf"},
        DecodeCase{"utf8_kept", "发票/测试.pdf", "发票/测试.pdf"},
        // Valid UTF-8 is kept as it is, a leading byte-order mark included.
        DecodeCase{"utf8_with_bom_kept", "\xEF\xBB\xBF" "a.pdf", "\xEF\xBB\xBF" "a.pdf"},
        DecodeCase{"gbk", "\xB7\xA2\xC6\xB1/\xB2\xE2\xCA\xD4.pdf", "发票/测试.pdf"},
        DecodeCase{"gbk_with_ascii_and_euro", "\x80" "100\xD4\xAA.pdf", "€100元.pdf"},
        DecodeCase{"utf8_bom_then_invalid", "\xEF\xBB\xBF" "a\xFF.pdf", "a" + kReplacement + ".pdf"},
        DecodeCase{"utf16le_bom", std::string("\xFF\xFE\xD1\x53\x68\x79.\0p\0", 10), "发票.p"},
        DecodeCase{"utf16be_bom", std::string("\xFE\xFF\x53\xD1\x79\x68\0.\0p", 10), "发票.p"},
        DecodeCase{"utf16le_odd_length", std::string("\xFF\xFE" "a\0b", 5), "a" + kReplacement},
        DecodeCase{"neither_utf8_nor_gbk", "\xFF\xFF" "x", kReplacement + kReplacement + "x"}),
    name_of);

class Gb18030Decoding : public ::testing::TestWithParam<DecodeCase> {};

// Each row holds a complete input, so a decoder that emits too much or too little, or stops early,
// fails the comparison.
TEST_P(Gb18030Decoding, MatchesTheWebIndex) { EXPECT_EQ(decode_gb18030(GetParam().bytes), GetParam().expected); }

// In the malformed rows, a four-byte code cut short yields one replacement. The bytes after its
// lead are then decoded again, so "\x81\x30a" gives a replacement followed by "0a". A gap in the
// ranges table instead consumes all four bytes.
INSTANTIATE_TEST_SUITE_P(
    Codes, Gb18030Decoding,
    ::testing::Values(
        // Two-byte codes: the first pointer, ideographs, punctuation.
        DecodeCase{"first_pointer", "\x81\x40", "\u4E02"},
        DecodeCase{"last_pointer", "\xFE\xFE", "\uE4C5"},
        DecodeCase{"ideograph_zhong", "\xD6\xD0", "中"},
        DecodeCase{"ideographic_space", "\xA1\xA1", "\u3000"},
        // Where iconv and ICU differ from the web's index.
        DecodeCase{"single_byte_80_is_euro", "\x80", "€"},
        DecodeCase{"a3a0_is_ideographic_space", "\xA3\xA0", "\u3000"},
        DecodeCase{"a2e3_is_euro", "\xA2\xE3", "€"},
        DecodeCase{"a6d9_private_use", "\xA6\xD9", "\uE78D"},
        DecodeCase{"fe51_private_use", "\xFE\x51", "\uE816"},
        DecodeCase{"a8bc_m_acute", "\xA8\xBC", "\u1E3F"},
        // Four-byte codes through the ranges table and its special cases.
        DecodeCase{"four_byte_first", "\x81\x30\x81\x30", "\u0080"},
        DecodeCase{"four_byte_bmp_last", "\x84\x31\xA4\x39", "\uFFFF"},
        DecodeCase{"four_byte_pointer_7457", "\x81\x35\xF4\x37", "\uE7C7"},
        DecodeCase{"four_byte_supplementary_first", "\x90\x30\x81\x30", "\U00010000"},
        DecodeCase{"four_byte_supplementary_last", "\xE3\x32\x9A\x35", "\U0010FFFF"},
        DecodeCase{"four_byte_gap_is_error", "\x84\x31\xA5\x30", kReplacement},
        DecodeCase{"four_byte_past_the_end_is_error", "\xE3\x32\x9A\x36", kReplacement},
        DecodeCase{"four_byte_gap_consumes_all_four", "@\x8F\x39\x81\x30", "@" + kReplacement},
        // Malformed sequences: which bytes are read again after the error.
        DecodeCase{"lead_at_end", "a\x81", "a" + kReplacement},
        DecodeCase{"lead_then_ascii", "\x81 x", kReplacement + " x"},
        DecodeCase{"lead_then_del", "\x81\x7F", kReplacement + "\x7F"},
        DecodeCase{"lead_then_ff", "\x81\xFF" "a", kReplacement + "a"},
        DecodeCase{"lone_ff", "\xFF", kReplacement},
        DecodeCase{"second_then_ascii", "\x81\x30" "a", kReplacement + "0a"},
        // The restored 0x81 then pairs with "a" as a two-byte code.
        DecodeCase{"third_then_ascii", "\x81\x30\x81" "a", kReplacement + "0\u4E64"},
        DecodeCase{"three_of_four_at_end", "\x81\x30\x81", kReplacement},
        DecodeCase{"ascii_and_nul_pass_through", std::string("a\0b", 3), std::string("a\0b", 3)}),
    name_of);

class Utf8Decoding : public ::testing::TestWithParam<DecodeCase> {};

// Each maximal bad part gives one replacement. A truncated but well-begun sequence such as
// "\xE2\x82" gives one, while bytes that cannot begin or continue any valid sequence give one
// each, so the overlong "\xC0\xAF" gives two.
TEST_P(Utf8Decoding, ReplacesEachMaximalBadPart) {
  EXPECT_EQ(decode_utf8_lossy(GetParam().bytes), GetParam().expected);
  // The validity check must agree with the lossy decoder: a row is valid exactly when decoding
  // left its bytes unchanged, which here holds only for valid_mixed.
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().bytes == GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Decoding,
    ::testing::Values(DecodeCase{"valid_mixed", "a€𐀀中", "a€𐀀中"},
                      DecodeCase{"truncated_three_byte", "\xE2\x82", kReplacement},
                      DecodeCase{"truncated_then_ascii", "\xE2\x82" "a", kReplacement + "a"},
                      DecodeCase{"overlong", "\xC0\xAF", kReplacement + kReplacement},
                      DecodeCase{"overlong_four_byte", "\xF0\x80\x80", kReplacement + kReplacement + kReplacement},
                      DecodeCase{"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
                      DecodeCase{"above_max", "\xF4\x90\x80\x80",
                                 kReplacement + kReplacement + kReplacement + kReplacement},
                      DecodeCase{"lone_continuation", "\x80", kReplacement}),
    name_of);

class Utf16Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf16Decoding, PairsSurrogatesAndReplacesLoneOnes) {
  // With false, the rows below give each 16-bit unit low byte first, so the pair row reads as the
  // units D800 and DC00.
  EXPECT_EQ(decode_utf16_lossy(GetParam().bytes, false), GetParam().expected);
}

// A lead surrogate not followed by a trail becomes one replacement and the next unit is decoded
// afresh. That is why lead_then_lead_pair yields a replacement and then a paired code point.
INSTANTIATE_TEST_SUITE_P(
    Units, Utf16Decoding,
    ::testing::Values(DecodeCase{"pair", std::string("\x00\xD8\x00\xDC", 4), "\U00010000"},
                      DecodeCase{"lone_trail", std::string("\x00\xDC" "a\0", 4), kReplacement + "a"},
                      DecodeCase{"lead_then_bmp", std::string("\x00\xD8" "a\0", 4), kReplacement + "a"},
                      DecodeCase{"lead_then_lead_pair", std::string("\x00\xD8\x00\xD8\x00\xDC", 6),
                                 kReplacement + "\U00010000"},
                      DecodeCase{"lead_at_end", std::string("\x00\xD8", 2), kReplacement},
                      DecodeCase{"empty", "", ""}),
    name_of);

}  // namespace
}  // namespace tallyvane
