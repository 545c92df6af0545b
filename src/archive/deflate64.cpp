/*
 * Decodes a Deflate64 stream, pulling compressed bytes piece by piece from a ByteSource and
 * pushing output to a ByteSink. inflate64 reads each block header and sends the block to
 * inflate_stored or, with fixed or dynamic HuffmanTables, to inflate_codes. Symbols come off the
 * BitReader through decode_symbol. Decoded bytes go into a 64 KiB Window that also serves as the
 * history for back-references. The sink gets a span each time the window wraps and once after the
 * final block, and any error from the source, the sink or the data ends decoding.
 */
#include "deflate64.h"

#include <array>
#include <string>
#include <vector>

namespace tallyvane {
namespace {

constexpr std::size_t kWindowSize = 65536;
constexpr int kMaxCodeBits = 15;

Error damaged(const std::string& detail) { return fail("invalid Deflate64 data: " + detail); }

// Least-significant-bit-first reader over the source's pieces.
class BitReader {
 public:
  explicit BitReader(const ByteSource& source) : source_(source) {}

  // Takes `count` (at most 32) bits.
  Result<std::uint32_t> bits(int count) {
    TRY(fill(count));
    const std::uint32_t value = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << count) - 1));
    buffer_ >>= count;
    available_ -= count;
    return value;
  }

  // Looks at up to `count` bits without taking them; near the end of the
  // input fewer may be there (the missing ones read as zero).
  Result<std::uint32_t> peek(int count) {
    TRY(fill_up_to(count));
    return static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << count) - 1));
  }

  Result<void> drop(int count) {
    if (count > available_) return damaged("the data ends early");
    buffer_ >>= count;
    available_ -= count;
    return {};
  }

  // Drops the rest of a partly read byte. That is never more than the bits available, so the drop
  // cannot fail.
  void align_to_byte() { static_cast<void>(drop(available_ % 8)); }

 private:
  Result<void> fill(int count) {
    TRY(fill_up_to(count));
    if (available_ < count) return damaged("the data ends early");
    return {};
  }

  Result<void> fill_up_to(int count) {
    while (available_ < count) {
      // An empty piece from the source marks the end. Later calls return without reading, leaving
      // fill to report too few bits.
      if (next_ == piece_.size()) {
        if (ended_) return {};
        const auto piece = TRY(source_());
        piece_ = piece;
        next_ = 0;
        if (piece_.empty()) {
          ended_ = true;
          return {};
        }
      }
      buffer_ |= std::uint64_t{piece_[next_++]} << available_;
      available_ += 8;
    }
    return {};
  }

  const ByteSource& source_;
  std::span<const std::uint8_t> piece_;
  std::size_t next_ = 0;
  bool ended_ = false;
  std::uint64_t buffer_ = 0;
  int available_ = 0;
};

// A canonical prefix code as a lookup table indexed by the next `bits` input
// bits; entries of unused codes have length 0.
struct HuffmanTable {
  struct Slot {
    std::uint16_t symbol = 0;
    std::uint8_t length = 0;
  };
  std::vector<Slot> slots;
  int bits = 0;
};

std::uint32_t reverse_bits(std::uint32_t code, int length) {
  std::uint32_t reversed = 0;
  for (int i = 0; i < length; ++i) {
    reversed = (reversed << 1) | (code & 1);
    code >>= 1;
  }
  return reversed;
}

// Builds the table of the code lengths; fails on an over-subscribed set. An
// incomplete set is accepted: its unused codes fail when they are read.
Result<HuffmanTable> build_table(std::span<const std::uint8_t> lengths) {
  std::array<int, kMaxCodeBits + 1> count{};
  for (const std::uint8_t length : lengths) ++count[length];
  count[0] = 0;
  // left counts the codes still free at each length, and going negative means the lengths ask for
  // more codes than exist. Example: three codes of length 1 give 2 - 3 = -1 and fail.
  int left = 1;
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    left = left * 2 - count[length];
    if (left < 0) return damaged("over-subscribed code lengths");
  }
  HuffmanTable table;
  // The table is indexed by as many bits as the longest code. A set with no codes leaves bits at 0
  // and a single slot, which decode_symbol rejects.
  for (int length = kMaxCodeBits; length > 0; --length) {
    if (count[length] != 0) {
      table.bits = length;
      break;
    }
  }
  table.slots.resize(std::size_t{1} << table.bits);
  std::array<std::uint32_t, kMaxCodeBits + 2> next_code{};
  for (int length = 1; length <= kMaxCodeBits; ++length) {
    // Canonical first codes: each length starts where the codes of the previous length end,
    // shifted left by one.
    next_code[length + 1] = (next_code[length] + count[length]) << 1;
  }
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const int length = lengths[symbol];
    if (length == 0) continue;
    // The code is reversed because the reader yields bits least-significant first. It is written
    // into every slot whose low bits match it: a length-2 code c in a 3-bit table fills slots c
    // and c + 4.
    const std::uint32_t code = reverse_bits(next_code[length]++, length);
    for (std::uint32_t slot = code; slot < table.slots.size(); slot += 1u << length) {
      table.slots[slot] = {static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(length)};
    }
  }
  return table;
}

Result<int> decode_symbol(BitReader& in, const HuffmanTable& table) {
  if (table.bits == 0) return damaged("a code of an empty table is used");
  // Peeking the longest length can run past the end of the data, where the missing bits read as
  // zero. The drop then fails only if the chosen code really needs them.
  const auto peeked = TRY(in.peek(table.bits));
  const HuffmanTable::Slot slot = table.slots[peeked];
  if (slot.length == 0) return damaged("an unused code is used");
  TRY(in.drop(slot.length));
  return static_cast<int>(slot.symbol);
}

// Length codes 257..285 and distance codes 0..31: base and extra bits.
constexpr std::array<std::uint16_t, 29> kLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Example: symbol 266 is length code 9, base 13 with one extra bit, so a length of 13 or 14. The
// last code adds 16 extra bits to base 3.
constexpr std::array<std::uint8_t, 29> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// The 64 KiB history; output leaves through the sink whenever it wraps.
class Window {
 public:
  explicit Window(const ByteSink& sink) : sink_(sink), bytes_(kWindowSize) {}

  Result<void> put(std::uint8_t byte) {
    bytes_[position_++] = byte;
    ++total_;
    if (position_ == kWindowSize) {
      TRY(flush());
      position_ = 0;
    }
    return {};
  }

  Result<void> copy(std::uint32_t distance, std::uint32_t length) {
    // total_ counts every byte put, so a distance may reach back at most that far. The largest
    // distance the tables allow, 49153 plus 14 extra bits, is 65536, the window's size.
    if (distance > total_) return damaged("a distance reaches before the start");
    for (std::uint32_t i = 0; i < length; ++i) {
      // Bytes are copied one at a time, so a copy may overlap its own output: distance 1 with
      // length 5 repeats the last byte five times.
      TRY(put(bytes_[(position_ + kWindowSize - distance) % kWindowSize]));
    }
    return {};
  }

  // Hands the bytes not yet given out to the sink.
  Result<void> flush() {
    if (position_ == flushed_) return {};
    auto given = sink_(std::span<const std::uint8_t>(bytes_.data() + flushed_, position_ - flushed_));
    // flushed_ moves on even when the sink fails; the failure goes back to the caller. A full
    // window wraps flushed_ to 0, matching put's reset of position_ right after.
    flushed_ = position_ == kWindowSize ? 0 : position_;
    return given;
  }

 private:
  const ByteSink& sink_;
  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::size_t flushed_ = 0;
  std::uint64_t total_ = 0;
};

Result<void> inflate_stored(BitReader& in, Window& out) {
  in.align_to_byte();
  const auto length = TRY(in.bits(16));
  const auto complement = TRY(in.bits(16));
  if ((length ^ 0xFFFF) != complement) return damaged("a stored block's length check fails");
  for (std::uint32_t i = 0; i < length; ++i) {
    const auto byte = TRY(in.bits(8));
    TRY(out.put(static_cast<std::uint8_t>(byte)));
  }
  return {};
}

Result<void> inflate_codes(BitReader& in, Window& out, const HuffmanTable& literals,
                           const HuffmanTable& distances) {
  for (;;) {
    const auto symbol = TRY(decode_symbol(in, literals));
    if (symbol < 256) {
      TRY(out.put(static_cast<std::uint8_t>(symbol)));
      continue;
    }
    if (symbol == 256) return {};
    const int length_code = symbol - 257;
    // Symbols 286 and 287, which the fixed table gives codes to, land here and are rejected.
    if (length_code >= static_cast<int>(kLengthBase.size())) return damaged("an invalid length code");
    const auto length_extra = TRY(in.bits(kLengthExtra[length_code]));
    const std::uint32_t length = kLengthBase[length_code] + length_extra;
    const auto distance_code = TRY(decode_symbol(in, distances));
    const auto distance_extra = TRY(in.bits(kDistanceExtra[distance_code]));
    TRY(out.copy(kDistanceBase[distance_code] + distance_extra, length));
  }
}

struct CodeTables {
  HuffmanTable literals;
  HuffmanTable distances;
};

Result<CodeTables> make_tables(std::span<const std::uint8_t> lengths, std::size_t literal_count) {
  auto literals = TRY(build_table(lengths.first(literal_count)));
  auto distances = TRY(build_table(lengths.subspan(literal_count)));
  return CodeTables{std::move(literals), std::move(distances)};
}

Result<CodeTables> fixed_tables() {
  std::array<std::uint8_t, 288 + 32> lengths{};
  for (std::size_t symbol = 0; symbol < 288; ++symbol) {
    lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
  }
  for (std::size_t symbol = 288; symbol < lengths.size(); ++symbol) lengths[symbol] = 5;
  return make_tables(lengths, 288);
}

Result<CodeTables> read_dynamic_tables(BitReader& in) {
  // Fourteen header bits: five for the literal count less 257, five for the distance count less 1,
  // and four for the number of code-length codes less 4.
  const auto header = TRY(in.bits(14));
  const std::size_t literal_count = (header & 0x1F) + 257;
  const std::size_t distance_count = ((header >> 5) & 0x1F) + 1;
  const std::size_t length_code_count = (header >> 10) + 4;
  if (literal_count > 286) return damaged("too many literal codes");

  constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                   11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 19> code_lengths{};
  for (std::size_t i = 0; i < length_code_count; ++i) {
    const auto length = TRY(in.bits(3));
    code_lengths[kOrder[i]] = static_cast<std::uint8_t>(length);
  }
  // A header whose code-length codes are all zero builds an empty table, so the first
  // decode_symbol call fails.
  const auto length_table = TRY(build_table(code_lengths));

  std::vector<std::uint8_t> lengths;
  const std::size_t total = literal_count + distance_count;
  while (lengths.size() < total) {
    const auto symbol = TRY(decode_symbol(in, length_table));
    if (symbol < 16) {
      lengths.push_back(static_cast<std::uint8_t>(symbol));
      continue;
    }
    std::uint8_t repeated = 0;
    std::uint32_t times = 0;
    // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes 11
    // to 138 zeros. A run may cross from the literal lengths into the distance lengths.
    if (symbol == 16) {
      if (lengths.empty()) return damaged("a repeat without a previous length");
      repeated = lengths.back();
      const auto extra = TRY(in.bits(2));
      times = 3 + extra;
    } else {
      const auto extra = TRY(in.bits(symbol == 17 ? 3 : 7));
      times = (symbol == 17 ? 3 : 11) + extra;
    }
    if (lengths.size() + times > total) return damaged("code lengths overrun their count");
    lengths.insert(lengths.end(), times, repeated);
  }
  // lengths holds at least 258 entries here, so index 256, the end-of-block symbol, always exists.
  if (lengths[256] == 0) return damaged("no end-of-block code");
  return make_tables(lengths, literal_count);
}

}  // namespace

Result<void> inflate64(const ByteSource& source, const ByteSink& sink) {
  BitReader in(source);
  Window out(sink);
  for (;;) {
    // Three header bits: the lowest marks the final block and the next two give the type.
    const auto header = TRY(in.bits(3));
    const bool final_block = (header & 1) != 0;
    const std::uint32_t type = header >> 1;
    if (type == 0) {
      TRY(inflate_stored(in, out));
    } else if (type == 1 || type == 2) {
      const auto tables = TRY(type == 1 ? fixed_tables() : read_dynamic_tables(in));
      TRY(inflate_codes(in, out, tables.literals, tables.distances));
    } else {
      return damaged("an invalid block type");
    }
    if (final_block) return out.flush();
  }
}

}  // namespace tallyvane
