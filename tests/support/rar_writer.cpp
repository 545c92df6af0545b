#include "rar_writer.h"

#include <zlib.h>

#include <cstdint>

#include "text_util.h"

namespace tallyvane::testing {

namespace {

std::uint32_t crc32_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// --- format 4: fixed-layout blocks, each with the low half of a CRC-32 ----

constexpr std::uint16_t kLongBlock = 0x8000;
constexpr std::uint16_t kSolidArchive = 0x0008;
constexpr std::uint16_t kSolidFile = 0x0010;  // goes on from the file before
constexpr std::uint16_t kUnicodeName = 0x0200;
constexpr std::uint16_t kDirectoryFlags = 0x00E0;
constexpr std::uint8_t kHostUnix = 3;

// A block: CRC16, then `body`, which starts with the block type.
std::string rar4_block(const std::string& body) {
  std::string block;
  put_le(block, crc32_of(body) & 0xFFFF, 2);
  return block + body;
}

// The name field of a Unicode name: a "?" per character in the legacy form,
// a NUL, then the encoded form, here every character as two bytes (low,
// high) under flag bytes that say so for four characters each.
std::string rar4_unicode_name(const std::string& utf8) {
  const std::u32string name = decode_utf8(utf8);
  std::string field(name.size(), '?');
  field.push_back('\0');
  field.push_back('\0');  // the high byte that one-byte codes would add
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i % 4 == 0) field.push_back(static_cast<char>(0xAA));
    put_le(field, name[i], 2);
  }
  return field;
}

std::string rar4_file(const RarEntry& entry, bool continues) {
  const bool directory = entry.kind == RarEntry::Kind::directory;
  const std::uint32_t mode = entry.kind == RarEntry::Kind::symlink ? 0120777
                             : directory                           ? 040755
                                                                   : 0100644;
  const std::string& data = directory ? std::string() : entry.data;
  const std::string name = entry.unicode_name ? rar4_unicode_name(entry.name) : entry.name;
  std::string body;
  body.push_back(0x74);
  put_le(body,
         kLongBlock | (directory ? kDirectoryFlags : 0) | (entry.unicode_name ? kUnicodeName : 0) |
             (continues ? kSolidFile : 0),
         2);
  put_le(body, 32 + name.size(), 2);  // the header's whole size
  put_le(body, data.size(), 4);             // packed size
  put_le(body, data.size(), 4);             // unpacked size
  body.push_back(static_cast<char>(kHostUnix));
  put_le(body, crc32_of(data), 4);
  put_le(body, 0x00210000, 4);  // 1980-01-01 00:00 in DOS form
  body.push_back(20);           // version needed: 2.0
  body.push_back(0x30);         // stored
  put_le(body, name.size(), 2);
  put_le(body, mode, 4);
  body += name;
  return rar4_block(body) + data;
}

std::string make_rar4(const std::vector<RarEntry>& entries, bool solid) {
  std::string archive("Rar!\x1A\x07\x00", 7);
  std::string main_header;
  main_header.push_back(0x73);
  put_le(main_header, solid ? kSolidArchive : 0, 2);  // flags
  put_le(main_header, 13, 2);                         // size
  put_le(main_header, 0, 6);                          // reserved
  archive += rar4_block(main_header);
  for (std::size_t i = 0; i < entries.size(); ++i) archive += rar4_file(entries[i], solid && i > 0);
  std::string end;
  end.push_back(0x7B);
  put_le(end, 0x4000, 2);
  put_le(end, 7, 2);
  return archive + rar4_block(end);
}

// --- format 5: variable-length integers, CRC-32 over each header ---------

void put_vint(std::string& out, std::uint64_t value) {
  do {
    std::uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (value != 0);
}

// A header: CRC-32 and size before `body` (which starts with the type).
std::string rar5_header(const std::string& body) {
  std::string sized;
  put_vint(sized, body.size());
  sized += body;
  std::string header;
  put_le(header, crc32_of(sized), 4);
  return header + sized;
}

constexpr std::uint64_t kHasExtra = 0x01;
constexpr std::uint64_t kHasData = 0x02;
constexpr std::uint64_t kFileIsDirectory = 0x01;
constexpr std::uint64_t kFileHasCrc = 0x04;
constexpr std::uint64_t kHostUnix5 = 1;
constexpr std::uint64_t kSolidArchive5 = 0x04;
constexpr std::uint64_t kSolidFile5 = 0x40;  // in the compression field: goes on from the file before
constexpr int kDictionaryShift5 = 10;        // in the compression field: where the dictionary's size starts

std::string rar5_symlink_record(const std::string& target) {
  std::string record;
  put_vint(record, 5);  // file system redirection
  put_vint(record, 1);  // a Unix symbolic link
  put_vint(record, 0);  // flags
  put_vint(record, target.size());
  record += target;
  std::string sized;
  put_vint(sized, record.size());
  return sized + record;
}

std::string rar5_file(const RarEntry& entry, bool continues) {
  const bool directory = entry.kind == RarEntry::Kind::directory;
  const bool symlink = entry.kind == RarEntry::Kind::symlink;
  const std::string data = directory || symlink ? std::string() : entry.data;
  const std::string extra = symlink ? rar5_symlink_record(entry.data) : std::string();
  std::string body;
  put_vint(body, 2);  // file header
  put_vint(body, (extra.empty() ? 0 : kHasExtra) | (data.empty() ? 0 : kHasData));
  if (!extra.empty()) put_vint(body, extra.size());
  if (!data.empty()) put_vint(body, data.size());
  put_vint(body, directory ? kFileIsDirectory : kFileHasCrc);
  put_vint(body, data.size());
  put_vint(body, directory ? 040755 : symlink ? 0120777 : 0100644);
  if (!directory) put_le(body, crc32_of(data), 4);
  put_vint(body, (continues ? kSolidFile5 : 0) | std::uint64_t{entry.dictionary_shift} << kDictionaryShift5);  // stored
  put_vint(body, kHostUnix5);
  put_vint(body, entry.name.size());
  body += entry.name;
  body += extra;
  return rar5_header(body) + data;
}

std::string make_rar5(const std::vector<RarEntry>& entries, bool solid) {
  std::string archive("Rar!\x1A\x07\x01\x00", 8);
  std::string main_header;
  put_vint(main_header, 1);                           // main archive header
  put_vint(main_header, 0);                           // header flags
  put_vint(main_header, solid ? kSolidArchive5 : 0);  // archive flags
  archive += rar5_header(main_header);
  for (std::size_t i = 0; i < entries.size(); ++i) archive += rar5_file(entries[i], solid && i > 0);
  std::string end;
  put_vint(end, 5);  // end of archive
  put_vint(end, 0);
  put_vint(end, 0);
  return archive + rar5_header(end);
}

}  // namespace

std::string make_rar(RarFormat format, const std::vector<RarEntry>& entries, RarPacking packing) {
  const bool solid = packing == RarPacking::solid;
  return format == RarFormat::rar4 ? make_rar4(entries, solid) : make_rar5(entries, solid);
}

}  // namespace tallyvane::testing
