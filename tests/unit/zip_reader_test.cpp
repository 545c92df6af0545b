/*
 * Tests ZipArchive on archives built in memory by ZipWriter, or written by 7zz. open finds the end
 * record and central directory. entry(i) gives each entry's metadata. open_entry checks an entry
 * before any data is read. read_entry streams decompressed data in chunks to a sink whose own
 * error ends the read. Several tests also run extract_zip_to_temp on the same file and compare its
 * results or errors with the reader's. Damaged archives are made by patching fields at offsets
 * computed from fixed record sizes.
 */
#include "zip_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "archive_extractor.h"
#include "private_tmpdir.h"
#include "scratch_dir.h"
#include "zip_writer.h"

namespace tallyvane {
namespace {

using testing::make_7zip_archive;
using testing::noise;
using testing::read_file;
using testing::ScratchDir;
using testing::ZipMethod;
using testing::ZipWriter;
using testing::ZipWriterEntry;

// Text that compresses well, with repeats near and far.
std::string repetitive(std::size_t size) {
  std::string out;
  const std::string words[] = {"发票号码 ", "价税合计 ", "amount 1234.56\n", std::string(300, 'x')};
  // The piece index (i * 7 + i / 5) % 4 keeps the order from repeating on a short period. For
  // example, i = 0, 1, 2 and 5 pick pieces 0, 3, 2 and 0. The 300-byte run of 'x' gives long
  // matches, and the words give repeats far apart.
  for (std::size_t i = 0; out.size() < size; ++i) out += words[(i * 7 + i / 5) % 4];
  // The last piece usually overshoots, so the string is cut to exactly `size`.
  out.resize(size);
  return out;
}

Result<ZipArchive> open_bytes(const ScratchDir& dir, const std::string& bytes) {
  // The file name is always archive.zip, so the extract tests can reach it as dir.path() /
  // "archive.zip".
  return ZipArchive::open(dir.write("archive.zip", bytes));
}

// The whole data of entry `index`, or the reader's error text.
std::string read_all(const ZipArchive& archive, std::size_t index, std::size_t* largest_chunk = nullptr) {
  std::string data;
  auto read = archive.read_entry(index, [&](std::span<const char> chunk) -> Result<void> {
    // The caller must start largest_chunk at zero; only the maximum over all chunks is kept.
    if (largest_chunk) *largest_chunk = std::max(*largest_chunk, chunk.size());
    data.append(chunk.data(), chunk.size());
    return {};
  });
  // On failure any data already received is dropped. Prefixing "error: " lets one string
  // comparison check both the content and the failure.
  return read ? data : "error: " + read.error();
}

std::string read_error(const ZipArchive& archive, std::size_t index) {
  auto read = archive.read_entry(index, [](std::span<const char>) -> Result<void> { return {}; });
  // Data is discarded. On success the text "no error" lets an EXPECT_EQ against an expected error
  // show the mismatch.
  return read ? "no error" : read.error();
}

struct MethodCase {
  const char* label;
  ZipMethod method;
};

class ZipMethodRoundTrip : public ::testing::TestWithParam<MethodCase> {};

TEST_P(ZipMethodRoundTrip, EveryContentComesBackByteExact) {
  // 128 KiB: the output ends exactly at a chunk boundary.
  const std::vector<std::string> contents = {"", "a", repetitive(300'000), noise(150'000, 7), repetitive(131'072)};
  ZipWriter writer;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    writer.add("file" + std::to_string(i) + ".bin", contents[i], GetParam().method);
  }
  ScratchDir dir;
  auto archive = open_bytes(dir, writer.bytes());
  ASSERT_TRUE(archive.ok()) << archive.error();
  ASSERT_EQ(archive->size(), contents.size());
  // The program's own unpack of the same archive.
  const auto unpacked = extract_zip_to_temp((dir.path() / "archive.zip").string());
  ASSERT_TRUE(unpacked.ok()) << unpacked.error();
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const ZipEntry& entry = archive->entry(i);
    // The entry's method field must equal the numeric value of the ZipMethod the writer was given.
    EXPECT_EQ(entry.method, static_cast<std::uint16_t>(GetParam().method));
    EXPECT_EQ(entry.uncompressed_size, contents[i].size());
    ASSERT_TRUE(archive->open_entry(i).ok());
    std::size_t largest_chunk = 0;
    EXPECT_EQ(read_all(*archive, i, &largest_chunk), contents[i]) << "entry " << i;
    // Each chunk handed to the sink is at most 64 KiB.
    EXPECT_LE(largest_chunk, 65536u);
    EXPECT_EQ(read_file(std::filesystem::path(unpacked->folder.path()) / ("file" + std::to_string(i) + ".bin")),
              contents[i]);
  }
}

// The label becomes the test name's suffix, for example
// ZipMethodRoundTrip.EveryContentComesBackByteExact/zstd under the Methods prefix.
INSTANTIATE_TEST_SUITE_P(Methods, ZipMethodRoundTrip,
                         ::testing::Values(MethodCase{"stored", ZipMethod::stored},
                                           MethodCase{"deflate", ZipMethod::deflate},
                                           MethodCase{"bzip2", ZipMethod::bzip2},
                                           MethodCase{"lzma", ZipMethod::lzma},
                                           MethodCase{"zstd", ZipMethod::zstd},
                                           MethodCase{"xz", ZipMethod::xz}),
                         [](const auto& info) { return std::string(info.param.label); });

struct LayoutCase {
  const char* label;
  // data_descriptor moves the sizes after each entry's data. zip64_entry gives each entry ZIP64
  // size fields. zip64_end adds the ZIP64 end record.
  bool data_descriptor;
  bool zip64_entry;
  bool zip64_end;
};

class ZipLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ZipLayout, SizesAndOffsetsAreFoundWhereverTheyAreStored) {
  const LayoutCase& layout = GetParam();
  ZipWriter writer;
  writer.zip64_end(layout.zip64_end).comment("made by a test");
  // The empty stored entry checks that a zero size is found in every layout, including when it
  // only appears in a data descriptor.
  const std::vector<std::pair<std::string, ZipMethod>> files = {
      {repetitive(70'000), ZipMethod::deflate}, {noise(5'000, 3), ZipMethod::stored}, {"", ZipMethod::stored}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    ZipWriterEntry entry;
    entry.name = "dir/f" + std::to_string(i);
    entry.data = files[i].first;
    entry.method = files[i].second;
    entry.data_descriptor = layout.data_descriptor;
    entry.zip64 = layout.zip64_entry;
    writer.add(entry);
  }
  ScratchDir dir;
  auto archive = open_bytes(dir, writer.bytes());
  ASSERT_TRUE(archive.ok()) << archive.error();
  ASSERT_EQ(archive->size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(archive->entry(i).raw_name, "dir/f" + std::to_string(i));
    EXPECT_EQ(archive->entry(i).uncompressed_size, files[i].first.size());
    EXPECT_EQ(read_all(*archive, i), files[i].first);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ZipLayout,
                         ::testing::Values(LayoutCase{"plain", false, false, false},
                                           LayoutCase{"data_descriptor", true, false, false},
                                           LayoutCase{"zip64_entries", false, true, false},
                                           LayoutCase{"zip64_end_record", false, false, true},
                                           LayoutCase{"all_of_them", true, true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ZipEntries, KeepRawNamesAndTellDirectoriesAndEncryption) {
  ZipWriterEntry encrypted;
  encrypted.name = "secret.pdf";
  encrypted.data = "x";
  // Setting bit 0 of the general-purpose flags marks the entry as encrypted. Only entry 4 has it.
  encrypted.extra_flags = 1;
  const std::string gbk_name = "\xB7\xA2\xC6\xB1/\xB2\xE2\xCA\xD4.pdf";  // 发票/测试.pdf
  ZipWriter writer;
  // Names are kept as raw bytes. A name ending in '/' or '\\' counts as a directory.
  writer.add(gbk_name, "gbk")
      .add("folder/", "")
      .add("windows\\", "")
      .add(std::string("nul\0name.pdf", 12), "n")
      .add(encrypted);
  ScratchDir dir;
  auto archive = open_bytes(dir, writer.bytes());
  ASSERT_TRUE(archive.ok()) << archive.error();
  ASSERT_EQ(archive->size(), 5u);
  EXPECT_EQ(archive->entry(0).raw_name, gbk_name);
  EXPECT_FALSE(archive->entry(0).is_directory);
  EXPECT_TRUE(archive->entry(1).is_directory);
  EXPECT_TRUE(archive->entry(2).is_directory);
  EXPECT_EQ(archive->entry(3).raw_name, std::string("nul\0name.pdf", 12));
  EXPECT_FALSE(archive->entry(3).encrypted);
  EXPECT_TRUE(archive->entry(4).encrypted);
}

TEST(ZipEntries, DuplicateNamesAreKeptInDirectoryOrder) {
  ZipWriter writer;
  // Entries are read by index, so the second "a.pdf" does not hide the first.
  writer.add("a.pdf", "first").add("a.pdf", "second", ZipMethod::deflate);
  ScratchDir dir;
  auto archive = open_bytes(dir, writer.bytes());
  ASSERT_TRUE(archive.ok());
  ASSERT_EQ(archive->size(), 2u);
  EXPECT_EQ(read_all(*archive, 0), "first");
  EXPECT_EQ(read_all(*archive, 1), "second");
}

TEST(ZipEntries, AnEmptyArchiveHasNoEntries) {
  ScratchDir dir;
  auto archive = open_bytes(dir, ZipWriter().bytes());
  ASSERT_TRUE(archive.ok()) << archive.error();
  EXPECT_EQ(archive->size(), 0u);
  // Index 0 is past the end of an empty archive. open_entry and read_entry give the same text for
  // it.
  EXPECT_EQ(archive->open_entry(0).error(), "specified file not found in archive");
  EXPECT_EQ(read_error(*archive, 0), "specified file not found in archive");
}

TEST(ZipOpen, ReportsTheSystemErrorForAMissingFile) {
  ScratchDir dir;
  auto archive = ZipArchive::open(dir.path() / "missing.zip");
  ASSERT_FALSE(archive.ok());
  // A system failure is reported as the OS message followed by "(os error N)".
  EXPECT_EQ(archive.error(), "i/o error: No such file or directory (os error 2)");
}

TEST(ZipOpen, ReadsOnlyRegularFiles) {
  ScratchDir dir;
  // Opening a folder fails with the system's EISDIR text.
  auto folder = ZipArchive::open(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "i/o error: Is a directory (os error 21)");
  const auto fifo = dir.path() / "pipe.zip";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto pipe = ZipArchive::open(fifo);  // must not wait for a writer
  ASSERT_FALSE(pipe.ok());
  // A fifo gets its own "not a regular file" text rather than an i/o error.
  EXPECT_EQ(pipe.error(), "invalid Zip archive: not a regular file");
}

TEST(ZipOpen, FindsTheEndRecordBehindACommentThatLooksLikeOne) {
  // The comment is a fake end record: the signature and 30 zero bytes, 34 bytes in all. Its
  // comment-length field is zero, which does not account for the 12 bytes after its 22. The
  // archive can open only if the reader does not take this record.
  std::string fake_end = "PK\x05\x06";
  fake_end += std::string(30, '\0');
  ZipWriter writer;
  writer.add("a.txt", "hello").comment(fake_end);
  ScratchDir dir;
  auto archive = open_bytes(dir, writer.bytes());
  ASSERT_TRUE(archive.ok()) << archive.error();
  ASSERT_EQ(archive->size(), 1u);
  EXPECT_EQ(read_all(*archive, 0), "hello");
}

// Returns `bytes` with the 32-bit little-endian value at `at` replaced.
std::string patch32(std::string bytes, std::size_t at, std::uint32_t value) {
  // Writes the low byte first. For example, patch32(b, 4, 0x12345678) sets bytes 4 to 7 to 78 56
  // 34 12. The argument is a copy, so the caller's string is unchanged.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}
std::string patch16(std::string bytes, std::size_t at, std::uint16_t value) {
  // The same for a 16-bit field: low byte, then high byte.
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
  return bytes;
}

struct DamageCase {
  const char* label;
  std::string bytes;
  std::string error_part;
};

class DamagedArchive : public ::testing::TestWithParam<DamageCase> {};

// A well-formed two-entry archive to damage; the end record is its last 22 bytes.
std::string sound_archive() {
  return ZipWriter().add("one.pdf", repetitive(20'000), ZipMethod::deflate).add("two.pdf", "two").bytes();
}
// The end record is the last 22 bytes only because sound_archive writes no comment and no ZIP64
// records. At end + 8 and + 10 are the entry counts, at + 12 the directory size, and at + 16 its
// offset.
std::size_t end_record(const std::string& bytes) { return bytes.size() - 22; }

std::vector<DamageCase> damage_cases() {
  const std::string sound = sound_archive();
  const std::size_t end = end_record(sound);
  return {
      {"empty_file", "", "invalid Zip archive: "},
      {"not_a_zip", "%PDF-1.7\n" + std::string(200, 'x'), "invalid Zip archive: "},
      {"only_the_start", sound.substr(0, 100), "invalid Zip archive: "},
      {"directory_offset_past_the_end", patch32(sound, end + 16, 0x7FFFFFF0), "invalid Zip archive: "},
      {"directory_size_past_the_end", patch32(sound, end + 12, 0x7FFFFFF0), "invalid Zip archive: "},
      {"more_entries_than_fit", patch16(patch16(sound, end + 8, 0xFFFF), end + 10, 0xFFFF),
       "invalid Zip archive: "},
      {"directory_offset_into_data", patch32(sound, end + 16, 10), "invalid Zip archive: "},
  };
}

TEST_P(DamagedArchive, FailsToOpenWithAReaderError) {
  ScratchDir dir;
  auto archive = open_bytes(dir, GetParam().bytes);
  ASSERT_FALSE(archive.ok());
  // rfind(prefix, 0) == 0 tests whether the error starts with the prefix. Only the "invalid Zip
  // archive: " part is fixed.
  EXPECT_EQ(archive.error().rfind(GetParam().error_part, 0), 0u) << archive.error();
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedArchive, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ZipOpen, TruncationAnywhereNeverCrashesAndNeverReadsGarbage) {
  const std::string sound = sound_archive();
  ScratchDir dir;
  // A step of 97 gives cuts that land at many points across the local headers, the data and the
  // directory.
  for (std::size_t size = 0; size < sound.size(); size += 97) {
    auto archive = open_bytes(dir, sound.substr(0, size));
    if (!archive.ok()) continue;
    for (std::size_t i = 0; i < archive->size(); ++i) {
      // Whatever opens must read either its true data or an error.
      const std::string data = read_all(*archive, i);
      // A truncated archive that still opens may fail per entry. It may never return data other
      // than the entry's real content.
      EXPECT_TRUE(data.starts_with("error: ") || data == (i == 0 ? repetitive(20'000) : "two"));
    }
  }
}

// An entry-level fault: the archive opens, reading the entry fails.
struct EntryFaultCase {
  const char* label;
  ZipWriterEntry entry;
  std::string error;
};

ZipWriterEntry make_entry(std::string data, ZipMethod method) {
  ZipWriterEntry entry;
  // Each fault case is a single entry named "bad.pdf".
  entry.name = "bad.pdf";
  entry.data = std::move(data);
  entry.method = method;
  return entry;
}

std::vector<EntryFaultCase> entry_fault_cases() {
  std::vector<EntryFaultCase> cases;
  // add takes the entry by value. Later changes to a reused entry such as garbage therefore do not
  // alter cases already added.
  auto add = [&](const char* label, ZipWriterEntry entry, std::string error) {
    cases.push_back({label, std::move(entry), std::move(error)});
  };
  for (const ZipMethod method : {ZipMethod::stored, ZipMethod::deflate, ZipMethod::zstd}) {
    auto bad_crc = make_entry(repetitive(5'000), method);
    // The stated CRC won't match the data, for stored and compressed entries alike.
    bad_crc.crc32 = 0x12345678;
    add("bad_crc", bad_crc, "invalid Zip archive: Invalid checksum");
  }
  auto huge = make_entry(repetitive(5'000), ZipMethod::deflate);
  // The declared size is far above 5 000, so the data ends before the declared size is reached.
  huge.declared_size = 0xFFFFFFF0;
  add("declared_size_too_large", huge, "invalid Zip archive: an entry holds less data than its declared size");
  for (const ZipMethod method : {ZipMethod::deflate, ZipMethod::bzip2, ZipMethod::lzma, ZipMethod::zstd,
                                 ZipMethod::xz}) {
    auto small = make_entry(repetitive(500'000), method);
    // 500 000 bytes against a declared 1000, so the decoder produces more than it was told.
    small.declared_size = 1000;
    // The LZMA decoder itself stops at the declared size and finds no end there.
    add("declared_size_too_small", small,
        method == ZipMethod::lzma ? "invalid Zip archive: damaged LZMA data"
                                  : "invalid Zip archive: an entry holds more data than its declared size");
  }
  auto stored_mismatch = make_entry("abc", ZipMethod::stored);
  stored_mismatch.declared_size = 2;
  // Three bytes stored with a declared size of 2.
  add("stored_sizes_differ", stored_mismatch, "invalid Zip archive: a stored entry's sizes differ");
  auto unknown = make_entry("ppmd", ZipMethod::stored);
  unknown.method_number = 98;
  add("unknown_method", unknown, "unsupported Zip archive: Compression method not supported");
  auto encrypted = make_entry("secret", ZipMethod::stored);
  encrypted.extra_flags = 1;
  add("encrypted_flag", encrypted, "unsupported Zip archive: Password required to decrypt file");
  auto encrypted_unknown = make_entry("secret", ZipMethod::stored);
  encrypted_unknown.extra_flags = 1;
  encrypted_unknown.method_number = 99;
  // With both the flag and the unknown method 99, the password error is expected. The encryption
  // check is therefore seen first.
  add("aes_method", encrypted_unknown, "unsupported Zip archive: Password required to decrypt file");
  auto garbage = make_entry(noise(3'000, 9), ZipMethod::stored);
  // The same 3 000 bytes of noise are declared under six method numbers. Each declared method is
  // given bytes it did not produce, and only the error prefix is fixed.
  for (const std::uint16_t method : {8, 9, 12, 14, 93, 95}) {
    garbage.method_number = method;
    add("garbage_data", garbage, "invalid Zip archive: ");
  }
  return cases;
}

class EntryFault : public ::testing::TestWithParam<EntryFaultCase> {};

TEST_P(EntryFault, FailsTheReadAndLeavesNoFileBehind) {
  ScratchDir dir;
  testing::PrivateTmpdir tmp;
  auto archive = open_bytes(dir, ZipWriter().add(GetParam().entry).bytes());
  ASSERT_TRUE(archive.ok()) << archive.error();
  const std::string error = read_error(*archive, 0);
  // The reader's error must start with the case's text; for the garbage cases only the prefix is
  // given.
  EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
  // The program's own unpack fails with the reader's error after its own
  // prefix, and leaves nothing behind.
  auto extracted = extract_zip_to_temp((dir.path() / "archive.zip").string());
  ASSERT_FALSE(extracted.ok());
  // extract_zip_to_temp adds its own text in front, then ": ", then the reader's exact error.
  EXPECT_TRUE(extracted.error().ends_with(": " + error)) << extracted.error();
  // The failed extraction must leave nothing in the private temporary folder.
  EXPECT_TRUE(tmp.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryFault, ::testing::ValuesIn(entry_fault_cases()),
                         [](const auto& info) {
                           // Labels repeat: bad_crc three times, declared_size_too_small five
                           // times, garbage_data six times. Adding the index makes each test name
                           // unique.
                           return std::string(info.param.label) + "_" + std::to_string(info.index);
                         });

TEST(ZipEntryOpen, ChecksMethodEncryptionAndLocalHeaderBeforeAnyData) {
  ZipWriterEntry unknown = make_entry("x", ZipMethod::stored);
  unknown.method_number = 98;
  std::string bytes = ZipWriter().add("ok.pdf", "fine").add(unknown).add("moved.pdf", "data").bytes();
  // Point the third entry's local header past the end of the file.
  const std::size_t directory = bytes.size() - 22 - (46 * 3 + 6 + 7 + 9);
  // The third header follows the first two: 46 + 6 and 46 + 7 bytes.
  const std::size_t third = directory + 46 + 6 + 46 + 7;
  // Offset 42 in a central header holds the local header's offset; 0x00FFFFFF lies past the end of
  // this small file.
  bytes = patch32(bytes, third + 42, 0x00FFFFFF);
  ScratchDir dir;
  auto archive = open_bytes(dir, bytes);
  // The archive still opens, because local header offsets are checked per entry by open_entry.
  ASSERT_TRUE(archive.ok()) << archive.error();
  ASSERT_EQ(archive->entry(2).raw_name, "moved.pdf");
  EXPECT_TRUE(archive->open_entry(0).ok());
  EXPECT_EQ(archive->open_entry(1).error(), "unsupported Zip archive: Compression method not supported");
  EXPECT_EQ(archive->open_entry(2).error(), "invalid Zip archive: a local header lies outside the archive");
}

TEST(ZipEntryOpen, RefusesDataThatRunsPastTheEndOfTheArchive) {
  std::string bytes = ZipWriter().add("a.pdf", "abcdef").bytes();
  // One central header of 46 bytes plus the 5-byte name "a.pdf" sits before the end record. At +
  // 20 is its compressed size.
  const std::size_t central = bytes.size() - 22 - (46 + 5);
  bytes = patch32(bytes, central + 20, 0x7FFFFFFF);  // compressed size
  ScratchDir dir;
  auto archive = open_bytes(dir, bytes);
  ASSERT_TRUE(archive.ok()) << archive.error();
  EXPECT_EQ(archive->open_entry(0).error(), "invalid Zip archive: an entry's data runs past the end of the archive");
}

TEST(ZipBomb, ManyEntriesAreReadInOnePass) {
  ZipWriter writer;
  // 200 000 entries are more than the end record's 16-bit count can hold, which is why the ZIP64
  // end record is written.
  constexpr std::size_t kEntries = 200'000;
  for (std::size_t i = 0; i < kEntries; ++i) writer.add("e" + std::to_string(i), "");
  ScratchDir dir;
  auto archive = open_bytes(dir, writer.zip64_end().bytes());
  ASSERT_TRUE(archive.ok()) << archive.error();
  ASSERT_EQ(archive->size(), kEntries);
  EXPECT_EQ(archive->entry(kEntries - 1).raw_name, "e" + std::to_string(kEntries - 1));
  EXPECT_EQ(read_all(*archive, kEntries - 1), "");
}

TEST(ZipBomb, AForgedEntryCountIsRefusedBeforeAnythingIsAllocated) {
  std::string bytes = ZipWriter().add("a", "a").zip64_end().bytes();
  // The ZIP64 end record sits before the 20-byte locator and the 22-byte end record.
  const std::size_t record = bytes.size() - 22 - 20 - 56;
  // At + 24 and + 32 lie the two 64-bit entry counts. Each is written as two 32-bit halves, giving
  // 0x3FFFFFFFFFFFFFFF, far more than one central header's worth of bytes can list.
  for (const std::size_t field : {record + 24, record + 32}) {
    bytes = patch32(bytes, field, 0xFFFFFFFF);
    bytes = patch32(bytes, field + 4, 0x3FFFFFFF);
  }
  ScratchDir dir;
  auto archive = open_bytes(dir, bytes);
  ASSERT_FALSE(archive.ok());
  EXPECT_EQ(archive.error(), "invalid Zip archive: the central directory is too small for its entry count");
}

TEST(ZipBomb, OutputStopsAtTheDeclaredSize) {
  // Fifty million zero bytes deflate to very little, but the entry claims only 100 000.
  auto entry = make_entry(std::string(50'000'000, '\0'), ZipMethod::deflate);
  entry.declared_size = 100'000;
  ScratchDir dir;
  auto archive = open_bytes(dir, ZipWriter().add(entry).bytes());
  ASSERT_TRUE(archive.ok());
  std::size_t received = 0;
  auto read = archive->read_entry(0, [&](std::span<const char> chunk) -> Result<void> {
    received += chunk.size();
    return {};
  });
  ASSERT_FALSE(read.ok());
  // The sink must never receive more than the declared size, and the read must still fail.
  EXPECT_LE(received, 100'000u);
}

TEST(ZipExtract, SinkErrorsArePassedOnUnchanged) {
  ScratchDir dir;
  auto archive = open_bytes(dir, ZipWriter().add("a", repetitive(200'000), ZipMethod::deflate).bytes());
  ASSERT_TRUE(archive.ok());
  // The sink fails on its first chunk, which ends the read with exactly that text.
  auto read = archive->read_entry(0, [](std::span<const char>) -> Result<void> { return fail("disk full"); });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "disk full");
}

// Archives written by 7-Zip: methods this test tree cannot encode itself.
class SevenZipArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without 7zz these tests are skipped, not failed.
    if (std::system("command -v 7zz >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz is not installed";
    // Far repeats (beyond 32 KiB) and long runs exercise Deflate64's own codes.
    const std::string block = noise(40'000, 11);
    // The 200 000-byte run of 'z' between copies of the 40 000-byte noise block puts the repeats
    // well over 32 KiB apart.
    content_ = block + std::string(200'000, 'z') + block + repetitive(100'000) + block;
    dir_.write("in/data.bin", content_);
    dir_.write("in/small.txt", "small");
  }

  Result<ZipArchive> make(const std::vector<std::string>& switches) {
    // Both files are packed from the "in" folder into out.zip, with the given switches added.
    auto path = make_7zip_archive(dir_.path() / "in", "out.zip", {"data.bin", "small.txt"}, switches);
    if (!path) return fail("7zz failed");
    return ZipArchive::open(*path);
  }

  ScratchDir dir_;
  std::string content_;
};

TEST_F(SevenZipArchive, Deflate64AndLzmaEntriesRoundTrip) {
  for (const std::string method : {"Deflate64", "LZMA"}) {
    // The old out.zip is removed first, so that each method's archive holds only that method's
    // entries.
    std::filesystem::remove(dir_.path() / "in" / "out.zip");
    auto archive = make({"-mm=" + method, "-mx=9"});
    ASSERT_TRUE(archive.ok()) << archive.error();
    ASSERT_EQ(archive->size(), 2u);
    // LZMA entries carry method number 14, Deflate64 entries 9.
    EXPECT_EQ(archive->entry(0).method, method == "LZMA" ? 14 : 9);
    EXPECT_EQ(read_all(*archive, 0), content_) << method;
    EXPECT_EQ(read_all(*archive, 1), "small") << method;
  }
}

TEST_F(SevenZipArchive, UnsupportedAndEncryptedEntriesFailWithTheirTexts) {
  const struct {
    std::vector<std::string> switches;
    const char* error;
  } cases[] = {
      {{"-mm=PPMd"}, "unsupported Zip archive: Compression method not supported"},
      {{"-psecret", "-mem=AES256"}, "unsupported Zip archive: Password required to decrypt file"},
      {{"-psecret", "-mem=ZipCrypto"}, "unsupported Zip archive: Password required to decrypt file"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_.path() / "in" / "out.zip");
    auto archive = make(c.switches);
    ASSERT_TRUE(archive.ok()) << archive.error();
    ASSERT_EQ(archive->size(), 2u);
    // open_entry must report the failure before any data is read, with the same text that
    // read_entry gives.
    EXPECT_EQ(archive->open_entry(0).error(), c.error);
    EXPECT_EQ(read_error(*archive, 0), c.error);
  }
}

}  // namespace
}  // namespace tallyvane
