/*
 * Reads ZIP archives straight from a file descriptor without loading them whole. open finds the
 * end record, and a ZIP64 one when a locator precedes it; it bounds-checks the central directory
 * and parses every central header into entries_. read_entry later finds the entry's local header
 * and feeds the compressed range through a RangeReader into the decoder for its method. An
 * EntryOutput checks size and CRC-32 while forwarding chunks to the caller's sink. Error texts
 * carry a fixed prefix that tells an I/O failure, a malformed archive and an unsupported feature
 * apart.
 */
#include "zip_reader.h"

#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "deflate64.h"
#include "little_endian.h"
#include "posix_file.h"

namespace tallyvane {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kReadBufferSize = 8192;
// The size of every decoder's output buffer and of each sink call.
constexpr std::size_t kOutputChunkSize = 65536;
// Largest memory the LZMA and XZ decoders may take; far above what real
// archives need, far below what a forged header could ask for.
constexpr std::uint64_t kLzmaMemoryLimit = std::uint64_t{512} << 20;
// The LZMA properties: one byte of lc/lp/pb, then a four-byte dictionary size.
constexpr std::size_t kLzmaPropertiesSize = 5;

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kMethodDeflate64 = 9;
constexpr std::uint16_t kMethodBzip2 = 12;
constexpr std::uint16_t kMethodLzma = 14;
constexpr std::uint16_t kMethodZstd = 93;
constexpr std::uint16_t kMethodXz = 95;
// Method 99 marks AES encryption, so read_central_header treats such entries as encrypted.
constexpr std::uint16_t kMethodAes = 99;

Error io_error(const std::string& cause) { return fail("i/o error: " + cause); }
Error invalid(const std::string& detail) { return fail("invalid Zip archive: " + detail); }
Error unsupported(const std::string& detail) { return fail("unsupported Zip archive: " + detail); }

// Reads exactly `size` bytes at `offset`; a short read is a truncated archive.
Result<void> read_at(int fd, std::uint64_t offset, void* into, std::size_t size) {
  const auto got = read_full_at(fd, offset, into, size);
  if (!got) return io_error(got.error());
  // A read that returns fewer bytes than asked means the file ended; it is reported as a malformed
  // archive rather than an I/O error.
  if (*got < size) return invalid("the archive ends early");
  return {};
}

// Sequential reads of the byte range [position, end) through one 8 KiB buffer.
class RangeReader {
 public:
  RangeReader(int fd, std::uint64_t position, std::uint64_t end) : fd_(fd), position_(position), end_(end) {}

  // The rest of the buffered piece of the range (read anew when used up);
  // empty at the range's end.
  Result<std::span<const unsigned char>> next_piece() {
    TRY(fill());
    // The span points into buffer_ and stays valid only until the next call that refills it.
    std::span<const unsigned char> piece(buffer_.data() + next_, filled_ - next_);
    next_ = filled_;
    return piece;
  }

  Result<void> read(void* into, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(into);
    while (size > 0) {
      TRY(fill());
      // fill found nothing left in the range, so the record is cut.
      if (next_ == filled_) return invalid("a record runs past its area");
      const std::size_t take = std::min(size, filled_ - next_);
      std::memcpy(bytes, buffer_.data() + next_, take);
      next_ += take;
      bytes += take;
      size -= take;
    }
    return {};
  }

  Result<void> skip(std::uint64_t size) {
    const std::uint64_t buffered = filled_ - next_;
    // Inside the buffer only the cursor moves. Beyond it, the rest of the buffer is dropped and
    // the file position jumps ahead, checked against the range end, without reading.
    if (size <= buffered) {
      next_ += static_cast<std::size_t>(size);
      return {};
    }
    size -= buffered;
    next_ = filled_;
    if (size > end_ - position_) return invalid("a record runs past its area");
    position_ += size;
    return {};
  }

 private:
  // Loads the next piece when the buffer is used up.
  Result<void> fill() {
    if (next_ < filled_) return {};
    // At the range end size is 0 and read_at reads nothing, so filled_ == next_ == 0 signals the
    // end to callers.
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBufferSize, end_ - position_));
    TRY(read_at(fd_, position_, buffer_.data(), size));
    position_ += size;
    filled_ = size;
    next_ = 0;
    return {};
  }

  int fd_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::array<unsigned char, kReadBufferSize> buffer_{};
  std::size_t filled_ = 0;
  std::size_t next_ = 0;
};

struct CentralDirectoryLocation {
  std::uint64_t entry_count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end_position = 0;  // where the records after the directory begin
};

Result<std::uint64_t> find_end_record(int fd, std::uint64_t file_size, std::array<unsigned char, kEndSize>& record) {
  if (file_size < kEndSize) return invalid("Could not find central directory end");
  // The end record sits in the last 22 bytes plus a comment of up to 65535 bytes, so only that
  // tail is searched.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndSize + kMaxCommentSize);
  const std::uint64_t tail_start = file_size - tail_size;
  std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
  TRY(read_at(fd, tail_start, tail.data(), tail.size()));
  // The record whose comment reaches the end of the file wins over one that
  // only fits (trailing bytes) and over look-alikes inside a comment.
  std::optional<std::size_t> found;
  // Scans backwards from the last position where a whole record fits. Bytes 20-21 of a record hold
  // its comment length.
  for (std::size_t at = tail.size() - kEndSize + 1; at-- > 0;) {
    if (load_le32(&tail[at]) != kEndSignature) continue;
    const std::size_t end = at + kEndSize + load_le16(&tail[at + 20]);
    if (end == tail.size()) {
      found = at;
      break;
    }
    // !found keeps the fitting candidate nearest the file's end, while the loop goes on looking
    // further back for an exact fit.
    if (end < tail.size() && !found) found = at;
  }
  if (found) {
    std::copy_n(tail.begin() + static_cast<std::ptrdiff_t>(*found), kEndSize, record.begin());
    return tail_start + *found;
  }
  return invalid("Could not find central directory end");
}

Result<CentralDirectoryLocation> locate_central_directory(int fd, std::uint64_t file_size) {
  std::array<unsigned char, kEndSize> end{};
  const auto end_position = TRY(find_end_record(fd, file_size, end));
  // Offsets in the end record: entry count at 10, directory size at 12, directory offset at 16.
  CentralDirectoryLocation location{load_le16(&end[10]), load_le32(&end[12]), load_le32(&end[16]), end_position};

  // A ZIP64 locator, when present, sits directly before the end record.
  if (end_position >= kZip64LocatorSize) {
    std::array<unsigned char, kZip64LocatorSize> locator{};
    const std::uint64_t locator_position = end_position - kZip64LocatorSize;
    TRY(read_at(fd, locator_position, locator.data(), locator.size()));
    if (load_le32(&locator[0]) == kZip64LocatorSignature) {
      const std::uint64_t record_position = load_le64(&locator[8]);
      // The ZIP64 end record must lie wholly before the locator; a locator at 1000 accepts a
      // record at 944 at most.
      if (record_position > locator_position || locator_position - record_position < kZip64EndSize) {
        return invalid("the ZIP64 end record lies outside the archive");
      }
      std::array<unsigned char, kZip64EndSize> record{};
      TRY(read_at(fd, record_position, record.data(), record.size()));
      if (load_le32(&record[0]) != kZip64EndSignature) return invalid("the ZIP64 end record is damaged");
      // The ZIP64 values replace the 16- and 32-bit ones, and end_position moves to the ZIP64
      // record, which the directory must end before.
      location = {load_le64(&record[32]), load_le64(&record[40]), load_le64(&record[48]), record_position};
    }
  }
  // Written so that no sum can overflow: the directory must fit between its offset and the end
  // records.
  if (location.offset > location.end_position || location.size > location.end_position - location.offset) {
    return invalid("the central directory lies outside the archive");
  }
  // Each central header takes at least 46 bytes, so an inflated count cannot make open reserve
  // memory or loop beyond what the directory could hold.
  if (location.entry_count > location.size / kCentralHeaderSize) {
    return invalid("the central directory is too small for its entry count");
  }
  return location;
}

// Applies the ZIP64 extended-information field (id 1) of a central header:
// its values stand in for the header's fields that hold all ones.
Result<void> apply_zip64_extra(std::span<const unsigned char> extra, ZipEntry& entry) {
  while (extra.size() >= 4) {
    const std::uint16_t id = load_le16(&extra[0]);
    const std::size_t size = load_le16(&extra[2]);
    if (size > extra.size() - 4) return invalid("an extra field runs past its area");
    std::span<const unsigned char> data = extra.subspan(4, size);
    if (id == 0x0001) {
      // Values appear in this fixed order and only for fields that hold all ones, so each such
      // field consumes the next 8 bytes.
      for (std::uint64_t* field : {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
        if (*field != 0xFFFFFFFF) continue;
        if (data.size() < 8) return invalid("the ZIP64 extra field is too short");
        *field = load_le64(data.data());
        data = data.subspan(8);
      }
      // Only the first ZIP64 field found is applied.
      return {};
    }
    extra = extra.subspan(4 + size);
  }
  return {};
}

Result<ZipEntry> read_central_header(RangeReader& reader) {
  std::array<unsigned char, kCentralHeaderSize> header{};
  TRY(reader.read(header.data(), header.size()));
  if (load_le32(&header[0]) != kCentralHeaderSignature) return invalid("a central directory header is damaged");
  ZipEntry entry;
  // Central header offsets: flags 8, method 10, CRC 16, sizes 20 and 24, name/extra/comment
  // lengths 28/30/32, local header offset 42.
  entry.flags = load_le16(&header[8]);
  entry.method = load_le16(&header[10]);
  entry.crc32 = load_le32(&header[16]);
  entry.compressed_size = load_le32(&header[20]);
  entry.uncompressed_size = load_le32(&header[24]);
  entry.local_header_offset = load_le32(&header[42]);
  // Bit 0 of the flags is the traditional encryption flag.
  entry.encrypted = (entry.flags & 1) != 0 || entry.method == kMethodAes;

  entry.raw_name.resize(load_le16(&header[28]));
  TRY(reader.read(entry.raw_name.data(), entry.raw_name.size()));
  std::vector<unsigned char> extra(load_le16(&header[30]));
  TRY(reader.read(extra.data(), extra.size()));
  // The file comment is not needed and is skipped.
  TRY(reader.skip(load_le16(&header[32])));
  // Applied after the 32-bit fields are filled, since it only replaces those that hold all ones.
  TRY(apply_zip64_extra(extra, entry));
  entry.is_directory = !entry.raw_name.empty() && (entry.raw_name.back() == '/' || entry.raw_name.back() == '\\');
  return entry;
}

bool is_supported_method(std::uint16_t method) {
  switch (method) {
    case kMethodStored:
    case kMethodDeflate:
    case kMethodDeflate64:
    case kMethodBzip2:
    case kMethodLzma:
    case kMethodZstd:
    case kMethodXz:
      return true;
    default:
      return false;
  }
}

// Where the entry's compressed data begins, after its local header.
Result<std::uint64_t> data_offset(int fd, std::uint64_t file_size, const ZipEntry& entry) {
  if (entry.local_header_offset > file_size || file_size - entry.local_header_offset < kLocalHeaderSize) {
    return invalid("a local header lies outside the archive");
  }
  std::array<unsigned char, kLocalHeaderSize> header{};
  TRY(read_at(fd, entry.local_header_offset, header.data(), header.size()));
  if (load_le32(&header[0]) != kLocalHeaderSignature) return invalid("a local header is damaged");
  // Uses the local header's own name (26) and extra (28) lengths, which may differ from those in
  // the central header.
  const std::uint64_t offset =
      entry.local_header_offset + kLocalHeaderSize + load_le16(&header[26]) + load_le16(&header[28]);
  if (offset > file_size || file_size - offset < entry.compressed_size) {
    return invalid("an entry's data runs past the end of the archive");
  }
  return offset;
}

// The data offset of an entry that this reader can read.
Result<std::uint64_t> checked_data_offset(int fd, std::uint64_t file_size, const ZipEntry& entry) {
  if (entry.encrypted) return unsupported("Password required to decrypt file");
  if (!is_supported_method(entry.method)) return unsupported("Compression method not supported");
  return data_offset(fd, file_size, entry);
}

// The decompressed side of an entry: enforces the declared size, computes the
// CRC-32 and passes the data on in chunks.
class EntryOutput {
 public:
  EntryOutput(const ZipEntry& entry, const ZipDataSink& sink) : entry_(entry), sink_(sink) {}

  Result<void> put(std::span<const unsigned char> data) {
    if (data.empty()) return {};
    // Compared against the remaining room so no sum can overflow. A decoder producing more than
    // the declared size is stopped before the sink sees the excess.
    if (data.size() > entry_.uncompressed_size - written_) {
      return invalid("an entry holds more data than its declared size");
    }
    // The CRC covers all the data before chunking; crc32_z started from 0 gives the standard
    // CRC-32.
    crc_ = crc32_z(crc_, data.data(), data.size());
    written_ += data.size();
    while (!data.empty()) {
      const std::size_t take = std::min(data.size(), kOutputChunkSize);
      TRY(sink_(std::span<const char>(reinterpret_cast<const char*>(data.data()), take)));
      data = data.subspan(take);
    }
    return {};
  }

  Result<void> finish() const {
    // Run after the decoder reports its end; it catches short output as well as damaged content.
    if (written_ != entry_.uncompressed_size) return invalid("an entry holds less data than its declared size");
    if (crc_ != entry_.crc32) return invalid("Invalid checksum");
    return {};
  }

 private:
  // These are references only: the entry and the sink must outlive this object, as they do in
  // read_entry, where all three live on its stack.
  const ZipEntry& entry_;
  const ZipDataSink& sink_;
  std::uint64_t written_ = 0;
  std::uint32_t crc_ = 0;
};

Error truncated() { return invalid("an entry's compressed data ends early"); }

Result<void> copy_stored(RangeReader& in, EntryOutput& out) {
  for (;;) {
    const auto piece = TRY(in.next_piece());
    // An empty piece is the end of the range. decompress has already required the two sizes to
    // match, so finish's size check still applies.
    if (piece.empty()) return {};
    TRY(out.put(piece));
  }
}

Result<void> inflate_deflate(RangeReader& in, EntryOutput& out) {
  z_stream stream{};
  // Negative window bits select raw deflate, since ZIP stores no zlib header.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return invalid("cannot start the deflate decoder");
  const std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&stream, inflateEnd);
  std::vector<unsigned char> buffer(kOutputChunkSize);
  for (;;) {
    // New input is fetched only once the previous piece is consumed, because fetching refills the
    // buffer that stream.next_in still points into.
    if (stream.avail_in == 0) {
      const auto piece = TRY(in.next_piece());
      // The range ended before the deflate stream's end.
      if (piece.empty()) return truncated();
      stream.next_in = const_cast<unsigned char*>(piece.data());
      stream.avail_in = static_cast<uInt>(piece.size());
    }
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR only means no progress in this call. The loop then fetches more input or reports
    // truncation.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
      return invalid(std::string("damaged deflate data: ") + (stream.msg ? stream.msg : "unknown error"));
    }
    TRY(out.put(std::span(buffer.data(), buffer.size() - stream.avail_out)));
    if (status == Z_STREAM_END) return {};
  }
}

Result<void> inflate_deflate64(RangeReader& in, EntryOutput& out) {
  // inflate64 reports errors as plain text. Errors raised by the reader or by EntryOutput are kept
  // here so they keep their own prefix instead of gaining the invalid-archive one.
  std::optional<std::string> passed_on;  // an error of the archive or of the sink, kept unchanged
  const ByteSource source = [&]() -> Result<std::span<const std::uint8_t>> {
    auto piece = in.next_piece();
    if (!piece) passed_on = piece.error();
    return piece;
  };
  const ByteSink sink = [&](std::span<const std::uint8_t> data) -> Result<void> {
    auto put = out.put(data);
    if (!put) passed_on = put.error();
    return put;
  };
  auto inflated = inflate64(source, sink);
  if (inflated) return {};
  if (passed_on) return fail(*passed_on);
  return invalid(inflated.error());
}

Result<void> decompress_bzip2(RangeReader& in, EntryOutput& out) {
  bz_stream stream{};
  // The two zeros set no verbosity and select the regular, not the small-memory, decoding mode.
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return invalid("cannot start the bzip2 decoder");
  const std::unique_ptr<bz_stream, int (*)(bz_stream*)> guard(&stream, BZ2_bzDecompressEnd);
  std::vector<char> buffer(kOutputChunkSize);
  for (;;) {
    if (stream.avail_in == 0) {
      const auto piece = TRY(in.next_piece());
      if (piece.empty()) return truncated();
      stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(piece.data()));
      stream.avail_in = static_cast<unsigned>(piece.size());
    }
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<unsigned>(buffer.size());
    const int status = BZ2_bzDecompress(&stream);
    if (status != BZ_OK && status != BZ_STREAM_END) return invalid("damaged bzip2 data");
    const auto produced = std::span(reinterpret_cast<const unsigned char*>(buffer.data()), buffer.size() - stream.avail_out);
    TRY(out.put(produced));
    if (status == BZ_STREAM_END) return {};
  }
}

// Runs an initialised liblzma decoder to its stream end.
Result<void> run_lzma(lzma_stream& stream, RangeReader& in, EntryOutput& out, const char* what) {
  std::vector<unsigned char> buffer(kOutputChunkSize);
  bool input_ended = false;
  for (;;) {
    // Once the range is empty, input_ended switches to LZMA_FINISH, so the decoder reports an end
    // or a buffer error instead of waiting for more.
    if (stream.avail_in == 0 && !input_ended) {
      const auto piece = TRY(in.next_piece());
      input_ended = piece.empty();
      stream.next_in = piece.data();
      stream.avail_in = piece.size();
    }
    stream.next_out = buffer.data();
    stream.avail_out = buffer.size();
    const lzma_ret status = lzma_code(&stream, input_ended ? LZMA_FINISH : LZMA_RUN);
    // Output is forwarded before the status is judged, so data decoded in the same call as an
    // error still passes the size check and reaches the sink.
    TRY(out.put(std::span(buffer.data(), buffer.size() - stream.avail_out)));
    if (status == LZMA_STREAM_END) return {};
    if (status == LZMA_MEMLIMIT_ERROR || status == LZMA_MEM_ERROR) {
      return unsupported(std::string(what) + " data needs too much memory");
    }
    // With no more input, a buffer error means the data stopped before its end.
    if (status == LZMA_BUF_ERROR && input_ended) return truncated();
    if (status != LZMA_OK) return invalid(std::string("damaged ") + what + " data");
  }
}

Result<void> decompress_lzma(RangeReader& in, EntryOutput& out, const ZipEntry& entry) {
  // The ZIP LZMA header: version (2 bytes), properties size (2), properties.
  std::array<unsigned char, 4> header{};
  // Any failure to read the header here is reported as truncated data.
  if (auto read = in.read(header.data(), header.size()); !read) return truncated();
  if (load_le16(&header[2]) != kLzmaPropertiesSize) return invalid("the LZMA header is damaged");
  std::array<unsigned char, kLzmaPropertiesSize> properties{};
  if (auto read = in.read(properties.data(), properties.size()); !read) return truncated();

  // LZMA1EXT is the raw LZMA1 decoder that accepts the known uncompressed size set below and an
  // end marker.
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, properties.data(), properties.size()) != LZMA_OK) {
    return invalid("the LZMA properties are damaged");
  }
  const std::unique_ptr<void, void (*)(void*)> options_guard(filters[0].options, free);
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // No entry needs a dictionary larger than itself.
  const std::uint64_t needed = std::max<std::uint64_t>(entry.uncompressed_size, LZMA_DICT_SIZE_MIN);
  options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(options->dict_size, needed));
  // Raises a dictionary that the properties declare below LZMA_DICT_SIZE_MIN to that minimum.
  options->dict_size = std::max<std::uint32_t>(options->dict_size, LZMA_DICT_SIZE_MIN);
  // The data may end with an end-of-payload marker or simply at the declared size.
  options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options->ext_size_low = static_cast<std::uint32_t>(entry.uncompressed_size);
  options->ext_size_high = static_cast<std::uint32_t>(entry.uncompressed_size >> 32);
  // Memory is checked before the decoder is built, since lzma_raw_decoder takes no memory limit of
  // its own.
  if (lzma_raw_decoder_memusage(filters) > kLzmaMemoryLimit) {
    return unsupported("LZMA data needs too much memory");
  }
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return invalid("the LZMA properties are damaged");
  const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&stream, lzma_end);
  return run_lzma(stream, in, out, "LZMA");
}

Result<void> decompress_xz(RangeReader& in, EntryOutput& out) {
  lzma_stream stream = LZMA_STREAM_INIT;
  // Flags 0: the decoder stops at the end of the first XZ stream.
  if (lzma_stream_decoder(&stream, kLzmaMemoryLimit, 0) != LZMA_OK) return invalid("cannot start the XZ decoder");
  const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> guard(&stream, lzma_end);
  return run_lzma(stream, in, out, "XZ");
}

Result<void> decompress_zstd(RangeReader& in, EntryOutput& out) {
  const std::unique_ptr<ZSTD_DStream, std::size_t (*)(ZSTD_DStream*)> stream(ZSTD_createDStream(), ZSTD_freeDStream);
  if (!stream) return invalid("cannot start the Zstandard decoder");
  std::vector<unsigned char> buffer(kOutputChunkSize);
  // Whether the last call that did anything finished a frame: a later call
  // without input already waits for the next frame's header.
  bool frame_finished = false;
  for (;;) {
    const auto piece = TRY(in.next_piece());
    // The range ended: complete only when the last call that consumed input or produced output
    // returned 0. A frame cut midway is truncated.
    if (piece.empty()) return frame_finished ? Result<void>() : truncated();
    ZSTD_inBuffer input{piece.data(), piece.size(), 0};
    // A full output buffer may leave data inside the decoder: call again.
    bool output_full = false;
    // Keeps calling while input remains or the buffer came back full; otherwise the next piece is
    // fetched.
    while (input.pos < input.size || output_full) {
      ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
      const std::size_t consumed_before = input.pos;
      const std::size_t hint = ZSTD_decompressStream(stream.get(), &output, &input);
      if (ZSTD_isError(hint)) return invalid(std::string("damaged Zstandard data: ") + ZSTD_getErrorName(hint));
      TRY(out.put(std::span(buffer.data(), output.pos)));
      // A return of 0 means a frame was fully decoded and flushed. Calls that did nothing leave
      // the flag as it was.
      if (output.pos > 0 || input.pos > consumed_before) frame_finished = hint == 0;
      output_full = output.pos == output.size;
    }
  }
}

Result<void> decompress(std::uint16_t method, RangeReader& in, EntryOutput& out, const ZipEntry& entry) {
  switch (method) {
    case kMethodStored:
      // Stored data is copied verbatim, so both sizes must match. This also keeps copy_stored
      // within the declared size.
      if (entry.compressed_size != entry.uncompressed_size) return invalid("a stored entry's sizes differ");
      return copy_stored(in, out);
    case kMethodDeflate:
      return inflate_deflate(in, out);
    case kMethodDeflate64:
      return inflate_deflate64(in, out);
    case kMethodBzip2:
      return decompress_bzip2(in, out);
    case kMethodLzma:
      return decompress_lzma(in, out, entry);
    case kMethodZstd:
      return decompress_zstd(in, out);
    case kMethodXz:
      return decompress_xz(in, out);
    default:
      return unsupported("Compression method not supported");
  }
}

}  // namespace

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO in place of the archive cannot stall the
  // open; only regular files are read.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return io_error(os_error_text(errno));
  const int fd = file.get();
  // The archive owns the descriptor from here on, so every early return closes it.
  ZipArchive archive(std::move(file));
  struct stat status {};
  if (::fstat(fd, &status) != 0) return io_error(os_error_text(errno));
  if (S_ISDIR(status.st_mode)) return io_error(os_error_text(EISDIR));
  if (!S_ISREG(status.st_mode)) return invalid("not a regular file");
  archive.file_size_ = static_cast<std::uint64_t>(status.st_size);

  const auto location = TRY(locate_central_directory(fd, archive.file_size_));
  // The count is already bounded by the directory's size, which the file's size bounds, so this
  // reservation stays proportionate.
  archive.entries_.reserve(static_cast<std::size_t>(location.entry_count));
  // All headers are read in sequence through one reader confined to the directory's range.
  RangeReader reader(fd, location.offset, location.offset + location.size);
  for (std::uint64_t i = 0; i < location.entry_count; ++i) {
    archive.entries_.push_back(TRY(read_central_header(reader)));
  }
  return archive;
}

Result<void> ZipArchive::open_entry(std::size_t index) const {
  if (index >= entries_.size()) return fail("specified file not found in archive");
  // Checks only that the entry can be read (encryption, method, local header placement); nothing
  // is decompressed.
  TRY(checked_data_offset(fd_.get(), file_size_, entries_[index]));
  return {};
}

Result<void> ZipArchive::read_entry(std::size_t index, const ZipDataSink& sink) const {
  if (index >= entries_.size()) return fail("specified file not found in archive");
  const ZipEntry& entry = entries_[index];
  const auto offset = TRY(checked_data_offset(fd_.get(), file_size_, entry));
  RangeReader in(fd_.get(), offset, offset + entry.compressed_size);
  EntryOutput out(entry, sink);
  TRY(decompress(entry.method, in, out, entry));
  // Size and CRC-32 are checked only after the decoder reached its end, so a failure here comes
  // after the sink has received the data.
  return out.finish();
}

}  // namespace tallyvane
