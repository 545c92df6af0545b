/*
 * Checks the Deflate64 inflater against bit streams built by hand. BitWriter packs header fields,
 * stored blocks and fixed-code symbols; Match rows give each back-reference's codes, and apply
 * works out the bytes it should yield. inflate_all feeds a stream to inflate64 in 7-byte pieces,
 * so codes straddle pieces, and gathers what the sink receives. The tests cover matches reaching
 * back 65536 bytes, broken streams that must fail with the inflater's own message, and source and
 * sink errors that must come back unchanged.
 */
#include "deflate64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zip_writer.h"

namespace tallyvane {
namespace {

// Writes a deflate bit stream: plain values least-significant bit first,
// prefix codes most-significant bit first.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    // Emits bit 0 first, so a 16-bit field ends up as two little-endian bytes once aligned.
    for (int i = 0; i < count; ++i) put((value >> i) & 1);
  }
  void code(std::uint32_t value, int length) {
    // Emits the top bit first: code(1, 5) writes 0,0,0,0,1.
    for (int i = length - 1; i >= 0; --i) put((value >> i) & 1);
  }
  void align() {
    while (used_ != 0) put(0);
  }
  void bytes(const std::string& data) {
    align();
    out_ += data;
  }
  std::string finish() {
    align();
    return out_;
  }

  // A symbol of the fixed literal/length code.
  void fixed_literal(int symbol) {
    // The fixed literal/length code: 'Z' (90) becomes 0x30+90 = 0x8A in 8 bits, 285 becomes 0xC0+5
    // = 0xC5 in 8 bits.
    if (symbol < 144) code(0x30 + symbol, 8);
    else if (symbol < 256) code(0x190 + symbol - 144, 9);
    else if (symbol < 280) code(symbol - 256, 7);
    else code(0xC0 + symbol - 280, 8);
  }

 private:
  void put(std::uint32_t bit) {
    // A new zero byte starts each time used_ wraps to 0, and later bits are OR-ed into it.
    if (used_ == 0) out_ += '\0';
    out_.back() = static_cast<char>(out_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }

  std::string out_;
  int used_ = 0;
};

void stored_block(BitWriter& w, const std::string& data, bool final_block) {
  // BFINAL, then BTYPE 00, then padding to a byte before LEN and its one's complement NLEN.
  w.bits(final_block ? 1 : 0, 1);
  w.bits(0, 2);
  w.align();
  w.bits(static_cast<std::uint32_t>(data.size()), 16);
  w.bits(static_cast<std::uint32_t>(data.size()) ^ 0xFFFF, 16);
  w.bytes(data);
}

struct Match {
  int length_code;  // 257..285
  std::uint32_t length_extra;
  int length_extra_bits;
  int distance_code;  // 0..31
  std::uint32_t distance_extra;
  int distance_extra_bits;
  std::uint32_t length;
  std::uint32_t distance;
};

// Copies as the format does: byte by byte, so overlapping copies repeat.
void apply(std::string& out, const Match& m) {
  // With distance 1 and length 3, each copied byte is the one just appended, so the last byte
  // repeats three times.
  for (std::uint32_t i = 0; i < m.length; ++i) out += out[out.size() - m.distance];
}

struct Inflated {
  bool ok;
  std::string data;
  std::string error;
};

Inflated inflate_all(const std::string& compressed, std::size_t piece_size = 7) {
  std::size_t offset = 0;
  std::string out;
  auto result = inflate64(
      [&]() -> Result<std::span<const std::uint8_t>> {
        // Once all bytes are given, each call returns an empty span.
        const std::size_t size = std::min(piece_size, compressed.size() - offset);
        std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(compressed.data()) + offset, size);
        offset += size;
        return piece;
      },
      [&](std::span<const std::uint8_t> data) -> Result<void> {
        out.append(reinterpret_cast<const char*>(data.data()), data.size());
        return {};
      });
  return {result.ok(), out, result.ok() ? "" : result.error()};
}

TEST(Inflate64, DecodesItsOwnLengthAndDistanceCodesAcrossTheWholeWindow) {
  const std::string history = testing::noise(65535, 5) + "Q";
  BitWriter w;
  std::string expected;
  // Stored blocks hold at most 65535 bytes, the most their 16-bit LEN can say, so the history is
  // cut into such blocks.
  for (std::size_t at = 0; at < history.size(); at += 65535) {
    stored_block(w, history.substr(at, 65535), false);
  }
  expected = history;
  const std::vector<Match> matches = {
      // Code 285: base 3 with 16 extra bits; code 31: base 49153, 14 extra bits.
      {285, 65535, 16, 31, 16383, 14, 65538, 65536},
      // Code 30: base 32769; code 285 with no extra length.
      {285, 0, 16, 30, 7231, 14, 3, 40000},
      // Ordinary deflate codes still mean what they mean there.
      {284, 30, 5, 29, 8191, 13, 257, 32768},
      {257, 0, 0, 0, 0, 0, 3, 1},
  };
  w.bits(1, 1);  // final
  w.bits(1, 2);  // fixed codes
  for (const Match& m : matches) {
    w.fixed_literal(m.length_code);
    w.bits(m.length_extra, m.length_extra_bits);
    // Distance codes are 5-bit fixed codes sent top bit first; their extra bits, like the
    // length's, go low bit first.
    w.code(m.distance_code, 5);
    w.bits(m.distance_extra, m.distance_extra_bits);
    apply(expected, m);
  }
  w.fixed_literal('Z');
  expected += 'Z';
  w.fixed_literal(256);
  const Inflated inflated = inflate_all(w.finish());
  ASSERT_TRUE(inflated.ok) << inflated.error;
  EXPECT_EQ(inflated.data.size(), expected.size());
  EXPECT_TRUE(inflated.data == expected);
}

struct BadStream {
  const char* label;
  std::string bytes;
};

std::vector<BadStream> bad_streams() {
  BitWriter too_far;
  too_far.bits(1, 1);
  too_far.bits(1, 2);
  too_far.fixed_literal('a');
  too_far.fixed_literal(257);
  // Code 257 is length 3 and distance code 1 is distance 2, but only 'a' precedes it.
  too_far.code(1, 5);  // distance 2, one byte of history
  too_far.fixed_literal(256);

  BitWriter block_type_3;
  block_type_3.bits(1, 1);
  // BTYPE 11 is reserved.
  block_type_3.bits(3, 2);

  BitWriter stored_check;
  stored_check.bits(1, 1);
  stored_check.bits(0, 2);
  stored_check.align();
  stored_check.bits(4, 16);
  // NLEN equals LEN instead of its complement.
  stored_check.bits(4, 16);
  stored_check.bytes("abcd");

  BitWriter unfinished;
  // BFINAL is 0 and the stream ends after this block.
  stored_block(unfinished, "abc", false);

  BitWriter unused_length;
  unused_length.bits(1, 1);
  unused_length.bits(1, 2);
  // 286 has a fixed code (0xC6) but no length.
  unused_length.fixed_literal(286);

  return {{"distance_before_the_start", too_far.finish()},
          {"block_type_3", block_type_3.finish()},
          {"stored_length_check", stored_check.finish()},
          {"no_final_block", unfinished.finish()},
          {"length_code_286", unused_length.finish()},
          {"empty", ""},
          {"dynamic_header_cut_short", std::string("\x05\x00", 2)}};
}

class Inflate64Damage : public ::testing::TestWithParam<BadStream> {};

TEST_P(Inflate64Damage, FailsWithAnInflaterError) {
  const Inflated inflated = inflate_all(GetParam().bytes);
  ASSERT_FALSE(inflated.ok);
  // rfind(…, 0) == 0 holds only when the message starts with the prefix.
  EXPECT_EQ(inflated.error.rfind("invalid Deflate64 data: ", 0), 0u) << inflated.error;
}

INSTANTIATE_TEST_SUITE_P(Streams, Inflate64Damage, ::testing::ValuesIn(bad_streams()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Inflate64, PassesSourceAndSinkErrorsOnUnchanged) {
  BitWriter w;
  stored_block(w, "abc", true);
  const std::string stream = w.finish();
  bool given = false;
  auto source = [&]() -> Result<std::span<const std::uint8_t>> {
    if (given) return fail("read failed");
    given = true;
    // These 3 bytes are the stored header byte and LEN; reading NLEN asks the source again, which
    // then fails.
    return std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), 3);
  };
  auto result = inflate64(source, [](std::span<const std::uint8_t>) -> Result<void> { return {}; });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "read failed");

  // The writer is already aligned, so finish returns the same bytes again.
  const std::string whole = w.finish();
  std::size_t offset = 0;
  auto whole_source = [&]() -> Result<std::span<const std::uint8_t>> {
    std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(whole.data()) + offset,
                                        whole.size() - offset);
    offset = whole.size();
    return piece;
  };
  auto refused = inflate64(whole_source, [](std::span<const std::uint8_t>) -> Result<void> {
    return fail("disk full");
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "disk full");
}

}  // namespace
}  // namespace tallyvane
