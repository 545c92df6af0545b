/*
 * Builds each 512-byte ustar header in a zeroed block with put and put_octal, then checksums it.
 * tar_gz appends header, data and padding for each entry, ends with two zero blocks and gzips the
 * whole; names over 100 bytes get a GNU long-name entry before them.
 */
#include "tar_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tallyvane::testing {
namespace {

constexpr std::size_t BLOCK = 512;

// Copies at most `size` bytes and adds no terminator: the zeroed block ends shorter text in NUL,
// while a 100-byte name fills its field completely.
void put(std::string& block, std::size_t offset, std::size_t size, const std::string& text) {
  std::memcpy(block.data() + offset, text.data(), std::min(size, text.size()));
}

void put_octal(std::string& block, std::size_t offset, std::size_t size, unsigned long long value) {
  char digits[32];
  // Octal in size-1 digits with the last byte left NUL: mode 0644 in an 8-byte field becomes
  // "0000644".
  std::snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(size - 1), value);
  put(block, offset, size - 1, digits);
}

void pad(std::string& tar) { tar.append((BLOCK - tar.size() % BLOCK) % BLOCK, '\0'); }

void append_entry(std::string& tar, const std::string& name, char type, const std::string& data,
                  const std::string& link, unsigned mode, bool gnu_header) {
  std::string header(BLOCK, '\0');
  put(header, 0, 100, name);
  put_octal(header, 100, 8, mode);
  put_octal(header, 108, 8, 0);
  put_octal(header, 116, 8, 0);
  put_octal(header, 124, 12, data.size());
  put_octal(header, 136, 12, 1700000000);
  header[156] = type;
  put(header, 157, 100, link);
  if (gnu_header) {
    put(header, 257, 8, std::string("ustar  \0", 8));
    put_octal(header, 345, 12, 1700000000);
    put_octal(header, 357, 12, 1700000000);
  } else {
    put(header, 257, 6, std::string("ustar\0", 6));
    put(header, 263, 2, "00");
  }
  put(header, 265, 32, "root");
  put(header, 297, 32, "root");
  // The sum counts the checksum field as eight spaces; its last byte stays a space.
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  std::memcpy(header.data() + 148, checksum, 7);  // six digits and a NUL, then the space
  tar += header;
  tar += data;
  pad(tar);
}

std::string gzip(const std::string& bytes) {
  z_stream stream{};
  // Window bits 15 + 16 make zlib add the gzip header and trailer.
  if (deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

std::string tar_gz(const std::vector<TarEntry>& entries) {
  std::string tar;
  for (const auto& entry : entries) {
    if (entry.name.size() > 100) {
      // Its data is the name plus a NUL, so the recorded size counts the NUL; the real header then
      // holds only the first 100 bytes.
      append_entry(tar, "././@LongLink", 'L', entry.name + '\0', "", 0644, entry.gnu_header);
    }
    // Every other type gets size 0 and no data, whatever `data` holds.
    const bool has_data = entry.type == '0' || entry.type == 'x' || entry.type == 'g';
    append_entry(tar, entry.name.substr(0, 100), entry.type, has_data ? entry.data : "", entry.link,
                 entry.mode, entry.gnu_header);
  }
  tar.append(2 * BLOCK, '\0');
  return gzip(tar);
}

std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

}  // namespace tallyvane::testing
