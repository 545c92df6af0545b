/*
 * Builds a ZIP archive in memory. Each entry is compressed by zip_compress and written as a local
 * header, its data and an optional data descriptor, while a Written record keeps its values and
 * offset for the central directory that follows. After the directory come, when zip64_end is set,
 * a ZIP64 end record and locator, then the classic end record and the comment. Entries can
 * override the CRC, the uncompressed size and the method number, so headers can disagree with the
 * data.
 */
#include "zip_writer.h"

#include <bzlib.h>
#include <lzma.h>
#include <sys/wait.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace tallyvane::testing {
namespace {

constexpr std::uint32_t kAllOnes32 = 0xFFFFFFFF;

// All fields are little-endian; put32 and put64 build on put16.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

std::string deflate_raw(std::string_view data) {
  z_stream stream{};
  // Negative window bits give raw deflate without zlib header or trailer, the form ZIP stores for
  // deflate.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  return out;
}

std::string bzip2(std::string_view data) {
  // Room for the input plus 1% plus 600 bytes; the call sets `size` to the bytes written, and the
  // buffer is cut to it.
  unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()),
                               static_cast<unsigned>(data.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2 failed");
  }
  out.resize(size);
  return out;
}

std::string lzma_encode(std::string_view data, const lzma_filter* filters, bool xz_stream) {
  // Raw LZMA of incompressible data grows by a few percent.
  std::string out(data.size() + data.size() / 4 + 1024, '\0');
  std::size_t written = 0;
  const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  auto* to = reinterpret_cast<std::uint8_t*>(out.data());
  const lzma_ret status =
      xz_stream ? lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in, data.size(), to, &written, out.size())
                : lzma_raw_buffer_encode(filters, nullptr, in, data.size(), to, &written, out.size());
  if (status != LZMA_OK) throw std::runtime_error("lzma encoding failed");
  out.resize(written);
  return out;
}

// The ZIP form of LZMA: version, properties size, properties, then raw
// LZMA data ending in the end marker.
std::string lzma_zip(std::string_view data) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  // A 64 KiB dictionary, recorded in the encoded properties that precede the data.
  options.dict_size = 1 << 16;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint32_t properties_size = 0;
  if (lzma_properties_size(&properties_size, &filters[0]) != LZMA_OK) throw std::runtime_error("lzma properties");
  std::string props(properties_size, '\0');
  if (lzma_properties_encode(&filters[0], reinterpret_cast<std::uint8_t*>(props.data())) != LZMA_OK) {
    throw std::runtime_error("lzma properties");
  }
  std::string out;
  put16(out, 0x0514);  // the version of the LZMA SDK that wrote it
  put16(out, properties_size);
  out += props;
  out += lzma_encode(data, filters, false);
  return out;
}

std::string zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(size)) throw std::runtime_error("zstd failed");
  out.resize(size);
  return out;
}

// One entry as written: its header fields and compressed data.
struct Written {
  // Points into entries_, so a Written value must not outlive the writer's entry list.
  const ZipWriterEntry* entry;
  std::string compressed;
  std::uint32_t crc;
  std::uint64_t size;
  std::uint64_t offset;
  std::uint16_t flags;
  std::uint16_t method;
};

// Extended-information field tag 1: uncompressed size, compressed size and, in the central header,
// the local header's offset; its data size is 16 or 24.
std::string zip64_extra(std::uint64_t size, std::uint64_t compressed, std::optional<std::uint64_t> offset) {
  std::string extra;
  put16(extra, 0x0001);
  put16(extra, offset ? 24 : 16);
  put64(extra, size);
  put64(extra, compressed);
  if (offset) put64(extra, *offset);
  return extra;
}

std::string local_header(const Written& w) {
  const ZipWriterEntry& e = *w.entry;
  const bool descriptor = e.data_descriptor;
  // With a descriptor the local header carries zero CRC and sizes, also in the ZIP64 field, and
  // the real values follow the data.
  std::string extra = e.zip64 ? zip64_extra(descriptor ? 0 : w.size, descriptor ? 0 : w.compressed.size(), {}) : "";
  std::string out;
  put32(out, 0x04034b50);
  put16(out, e.zip64 ? 45 : 20);
  put16(out, w.flags);
  put16(out, w.method);
  put16(out, 0);       // time
  put16(out, 0x5821);  // date
  put32(out, descriptor ? 0 : w.crc);
  // With ZIP64 both 32-bit sizes are all ones, sending readers to the extra field.
  put32(out, e.zip64 ? kAllOnes32 : descriptor ? 0 : static_cast<std::uint32_t>(w.compressed.size()));
  put32(out, e.zip64 ? kAllOnes32 : descriptor ? 0 : static_cast<std::uint32_t>(w.size));
  put16(out, static_cast<std::uint32_t>(e.name.size()));
  put16(out, static_cast<std::uint32_t>(extra.size()));
  out += e.name;
  out += extra;
  return out;
}

std::string data_descriptor(const Written& w) {
  std::string out;
  put32(out, 0x08074b50);
  put32(out, w.crc);
  // A ZIP64 entry's descriptor holds 8-byte sizes, others 4-byte ones.
  if (w.entry->zip64) {
    put64(out, w.compressed.size());
    put64(out, w.size);
  } else {
    put32(out, static_cast<std::uint32_t>(w.compressed.size()));
    put32(out, static_cast<std::uint32_t>(w.size));
  }
  return out;
}

std::string central_header(const Written& w) {
  const ZipWriterEntry& e = *w.entry;
  std::string extra = e.zip64 ? zip64_extra(w.size, w.compressed.size(), w.offset) : "";
  std::string out;
  put32(out, 0x02014b50);
  put16(out, 0x031E);  // made by: Unix, 3.0
  put16(out, e.zip64 ? 45 : 20);
  put16(out, w.flags);
  put16(out, w.method);
  put16(out, 0);
  put16(out, 0x5821);
  put32(out, w.crc);
  put32(out, e.zip64 ? kAllOnes32 : static_cast<std::uint32_t>(w.compressed.size()));
  put32(out, e.zip64 ? kAllOnes32 : static_cast<std::uint32_t>(w.size));
  put16(out, static_cast<std::uint32_t>(e.name.size()));
  put16(out, static_cast<std::uint32_t>(extra.size()));
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  // External attributes: Unix mode 0100644, a regular file readable by all and writable by its
  // owner, in the high 16 bits.
  put32(out, 0100644u << 16);
  // With ZIP64 the offset lives in the extra field instead.
  put32(out, e.zip64 ? kAllOnes32 : static_cast<std::uint32_t>(w.offset));
  out += e.name;
  out += extra;
  return out;
}

}  // namespace

// Wraps the three values in an entry whose other fields keep their defaults, and returns the
// writer so calls chain.
ZipWriter& ZipWriter::add(std::string name, std::string data, ZipMethod method) {
  ZipWriterEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  entry.method = method;
  return add(std::move(entry));
}

ZipWriter& ZipWriter::add(ZipWriterEntry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

// Adds the ZIP64 end record and locator and fills the classic end record's counts, size and offset
// with all ones.
ZipWriter& ZipWriter::zip64_end(bool on) {
  zip64_end_ = on;
  return *this;
}

ZipWriter& ZipWriter::comment(std::string text) {
  comment_ = std::move(text);
  return *this;
}

std::string ZipWriter::bytes() const {
  std::string out;
  std::vector<Written> written;
  written.reserve(entries_.size());
  for (const ZipWriterEntry& e : entries_) {
    // Compresses under e.method, but crc32, declared_size and method_number override what the
    // headers state; the offset is the archive size before this entry's header. Flags: 0x0800
    // UTF-8 name, 0x0008 data descriptor, 0x0002 LZMA end marker present.
    Written w{&e, zip_compress(e.method, e.data), e.crc32.value_or(zip_crc32(e.data)),
              e.declared_size.value_or(e.data.size()), out.size(),
              static_cast<std::uint16_t>(e.extra_flags | (e.utf8_flag ? 0x0800 : 0) |
                                         (e.data_descriptor ? 0x0008 : 0) |
                                         (e.method == ZipMethod::lzma ? 0x0002 : 0)),
              e.method_number.value_or(static_cast<std::uint16_t>(e.method))};
    out += local_header(w);
    out += w.compressed;
    if (e.data_descriptor) out += data_descriptor(w);
    written.push_back(std::move(w));
  }
  const std::uint64_t directory_offset = out.size();
  for (const Written& w : written) out += central_header(w);
  const std::uint64_t directory_size = out.size() - directory_offset;
  // ZIP64 end record: 44 bytes follow its size field, versions 45, disk numbers 0, entry counts on
  // this disk and in all, directory size and offset. The locator then gives disk 0, the record's
  // offset and one disk in all.
  if (zip64_end_) {
    const std::uint64_t record_offset = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);  // size of the rest of the record
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, written.size());
    put64(out, written.size());
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // 0xFFFF and all ones tell readers to take these values from the ZIP64 record.
  put16(out, zip64_end_ ? 0xFFFF : static_cast<std::uint32_t>(written.size()));
  put16(out, zip64_end_ ? 0xFFFF : static_cast<std::uint32_t>(written.size()));
  put32(out, zip64_end_ ? kAllOnes32 : static_cast<std::uint32_t>(directory_size));
  put32(out, zip64_end_ ? kAllOnes32 : static_cast<std::uint32_t>(directory_offset));
  put16(out, static_cast<std::uint32_t>(comment_.size()));
  out += comment_;
  return out;
}

std::filesystem::path ZipWriter::write(const std::filesystem::path& path) const {
  std::ofstream(path, std::ios::binary) << bytes();
  return path;
}

std::string zip_compress(ZipMethod method, std::string_view data) {
  switch (method) {
    case ZipMethod::stored:
      return std::string(data);
    case ZipMethod::deflate:
      return deflate_raw(data);
    case ZipMethod::bzip2:
      return bzip2(data);
    case ZipMethod::lzma:
      return lzma_zip(data);
    case ZipMethod::zstd:
      return zstd(data);
    case ZipMethod::xz:
      return lzma_encode(data, nullptr, true);
  }
  throw std::invalid_argument("unknown ZIP method");
}

std::uint32_t zip_crc32(std::string_view data) {
  // CRC-32 with 0 as the starting value, as ZIP records it.
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

ZipWriterEntry zeros_entry(std::string name, std::uint64_t mebibytes) {
  // Builds an entry whose data is already a raw deflate stream of `mebibytes` MiB of zeros, while
  // its size and CRC describe the inflated data; the headers name deflate through method_number.
  const std::string mebibyte(1 << 20, '\0');
  // Fully flushed, each MiB compresses on its own to the same bytes, and
  // the copies follow one another as one stream; an empty final block ends it.
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string block(deflateBound(&stream, mebibyte.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(mebibyte.data()));
  stream.avail_in = static_cast<uInt>(mebibyte.size());
  stream.next_out = reinterpret_cast<Bytef*>(block.data());
  stream.avail_out = static_cast<uInt>(block.size());
  // Z_FULL_FLUSH ends the output on a byte boundary and resets the compressor's history, so no
  // copy refers back into the one before.
  deflate(&stream, Z_FULL_FLUSH);
  block.resize(block.size() - stream.avail_out);
  deflateEnd(&stream);

  ZipWriterEntry entry;
  entry.name = std::move(name);
  uLong crc = 0;
  const uLong block_crc = crc32_z(0, reinterpret_cast<const Bytef*>(mebibyte.data()), mebibyte.size());
  for (std::uint64_t i = 0; i < mebibytes; ++i) {
    entry.data += block;
    // crc32_combine extends the CRC by one MiB each pass without hashing the zeros again; for 0
    // MiB the CRC stays 0.
    crc = crc32_combine(crc, block_crc, static_cast<z_off_t>(mebibyte.size()));
  }
  entry.data += std::string("\x03\x00", 2);  // the final, empty, fixed-Huffman block
  entry.crc32 = static_cast<std::uint32_t>(crc);
  // The uncompressed size in bytes: 1024 MiB gives 1073741824.
  entry.declared_size = mebibytes << 20;
  entry.method_number = static_cast<std::uint16_t>(ZipMethod::deflate);
  return entry;
}

std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // The same seed always gives the same bytes: xorshift steps, each byte taken from the state's
  // top 8 bits.
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return out;
}

std::optional<std::filesystem::path> make_7zip_archive(const std::filesystem::path& folder,
                                                       const std::string& archive_name,
                                                       const std::vector<std::string>& files,
                                                       const std::vector<std::string>& switches) {
  // Wraps text in single quotes and turns each ' into '\'' so the shell passes it unchanged: it's
  // becomes 'it'\''s'.
  auto quote = [](const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  };
  // Runs in `folder`, so archive and file names are relative to it; 7zz adds the files to a ZIP
  // archive with its output and progress silenced.
  std::string command = "cd " + quote(folder.string()) + " && 7zz a -tzip -bso0 -bsp0";
  for (const std::string& s : switches) command += " " + quote(s);
  command += " " + quote(archive_name);
  for (const std::string& f : files) command += " " + quote(f);
  command += " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  // No path when the shell could not run, the command ended abnormally, or it exited non-zero, as
  // it does when 7zz is missing.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return folder / archive_name;
}

}  // namespace tallyvane::testing
