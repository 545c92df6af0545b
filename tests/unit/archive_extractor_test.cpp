#include "archive_extractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "private_tmpdir.h"
#include "rar_helper.h"
#include "rar_layout.h"
#include "rar_unpack.h"
#include "rar_writer.h"
#include "scratch_dir.h"
#include "unpack_paths.h"
#include "utf8_locale.h"
#include "zip_writer.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::PrivateTmpdir;
using testing::RarEntry;
using testing::RarFormat;
using testing::RarPacking;
using testing::ScratchDir;
using testing::ZipMethod;
using testing::ZipWriter;
using testing::ZipWriterEntry;

const bool utf8_ctype = use_utf8_ctype();

// Every path below `root`, relative to it, with "/" after folders and "@"
// after links, sorted.
std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      name += "@";
    } else if (it->is_directory()) {
      name += "/";
    }
    entries.push_back(name);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The refused entries of an unpack, as (name, reason) pairs.
std::vector<std::pair<std::string, std::string>> refused_of(const UnpackNames& names) {
  std::vector<std::pair<std::string, std::string>> refused;
  for (const auto& entry : names.refused) refused.emplace_back(entry.name, entry.reason);
  return refused;
}

// An archive's own "a (3).pdf", then entries all named "a.pdf" whose
// contents are their numbers from 1 on.
constexpr int kRepeats = 5000;
std::vector<std::pair<std::string, std::string>> repeated_name_entries() {
  std::vector<std::pair<std::string, std::string>> entries = {{"a (3).pdf", "own"}};
  for (int i = 1; i <= kRepeats; ++i) entries.emplace_back("a.pdf", std::to_string(i));
  return entries;
}

// Each repeat took the next free number, past the name the archive holds
// itself. Each used to be looked for from "(2)" on: the time grew with the
// square of the count, 8 s for a 200 KB ZIP of 4000 such entries, minutes
// for 1 MB, hours for 10 MB.
void expect_every_repeat_kept(const fs::path& folder) {
  EXPECT_EQ(testing::read_file(folder / "a.pdf"), "1");
  EXPECT_EQ(testing::read_file(folder / "a (2).pdf"), "2");
  EXPECT_EQ(testing::read_file(folder / "a (3).pdf"), "own");
  EXPECT_EQ(testing::read_file(folder / "a (4).pdf"), "3");
  EXPECT_EQ(testing::read_file(folder / ("a (" + std::to_string(kRepeats + 1) + ").pdf")),
            std::to_string(kRepeats));
  EXPECT_EQ(tree_of(folder).size(), static_cast<std::size_t>(kRepeats + 1));
}

// ---------------------------------------------------------------------------
// ZIP

class ZipExtraction : public ::testing::Test {
 protected:
  Result<UnpackedArchive> extract(const ZipWriter& writer) {
    return extract_zip_to_temp(writer.write(dir.path() / "a.zip").string());
  }

  ScratchDir dir;
  PrivateTmpdir tmp;
};

TEST_F(ZipExtraction, MirrorsTheArchiveWithoutClutter) {
  ZipWriter zip;
  zip.add("__MACOSX/", "")
      .add("__MACOSX/发票/._a.pdf", "x")
      .add(".DS_Store", "x")
      .add("发票/", "")
      .add("发票/a.pdf", "deflated invoice", ZipMethod::deflate)
      .add("sub/.DS_Store", "x")
      .add("empty/", "");
  const auto temp = extract(zip);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->folder.path()),
            (std::vector<std::string>{"empty/", "sub/", "sub/.DS_Store", "发票/", "发票/a.pdf"}));
  EXPECT_EQ(testing::read_file(fs::path(temp->folder.path()) / "发票/a.pdf"), "deflated invoice");
}

TEST_F(ZipExtraction, NamesUnderTheCurrentFolderAreNotClutter) {
  ZipWriter zip;
  zip.add("./", "")
      .add("./a.pdf", "x")
      .add("./sub/", "")
      .add("./sub/b.pdf", "y")
      .add("./.DS_Store", "x")
      .add("./__MACOSX/._a.pdf", "x");
  const auto temp = extract(zip);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->folder.path()), (std::vector<std::string>{"a.pdf", "sub/", "sub/b.pdf"}));
}

TEST_F(ZipExtraction, GbkNamesBecomeChinese) {
  ZipWriter zip;
  zip.add("\xB7\xA2\xC6\xB1/\xB7\xA2\xC6\xB1.pdf", "x");  // 发票/发票.pdf in GBK
  const auto temp = extract(zip);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->folder.path()), (std::vector<std::string>{"发票/", "发票/发票.pdf"}));
}

TEST_F(ZipExtraction, NothingLeavesTheFolder) {
  ZipWriter zip;
  zip.add("../x.pdf", "x")
      .add("/abs.pdf", "x")
      .add("a/../../y.pdf", "x")
      .add("..\\z.pdf", "x")
      .add(std::string("nul\0.pdf", 8), "x")
      .add("../up/", "")
      .add("kept.pdf", "x");
  const auto temp = extract(zip);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->folder.path()), std::vector<std::string>{"kept.pdf"});
  EXPECT_EQ(tmp.leftovers().size(), 3u);  // the folder, its lock and kept.pdf
  EXPECT_FALSE(fs::exists(dir.path() / "x.pdf"));
  // Each file entry is told; the folder entry is not.
  EXPECT_EQ(refused_of(temp->names), (std::vector<std::pair<std::string, std::string>>{
                                   {"../x.pdf", REFUSED_UNSAFE_PATH},
                                   {"/abs.pdf", REFUSED_UNSAFE_PATH},
                                   {"a/../../y.pdf", REFUSED_UNSAFE_PATH},
                                   {"..\\z.pdf", REFUSED_UNSAFE_PATH},
                                   {std::string("nul\0.pdf", 8), REFUSED_UNSAFE_PATH}}));
}

TEST_F(ZipExtraction, RepeatedNameKeepsBothEntries) {
  ZipWriter zip;
  zip.add("a.pdf", "first").add("a.pdf", "second").add("a.pdf", "third");
  const auto temp = extract(zip);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(testing::read_file(fs::path(temp->folder.path()) / "a.pdf"), "first");
  EXPECT_EQ(testing::read_file(fs::path(temp->folder.path()) / "a (2).pdf"), "second");
  EXPECT_EQ(testing::read_file(fs::path(temp->folder.path()) / "a (3).pdf"), "third");
  EXPECT_EQ(temp->names.renamed, (std::map<std::string, std::string>{{"a (2).pdf", "a.pdf"}, {"a (3).pdf", "a.pdf"}}));
}

TEST_F(ZipExtraction, FileInTheWayOfAFolderKeepsBoth) {
  const auto temp = extract(ZipWriter().add("a", "file").add("a/b.pdf", "inside"));
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(testing::read_file(fs::path(temp->folder.path()) / "a"), "file");
  EXPECT_EQ(testing::read_file(fs::path(temp->folder.path()) / "a (2)/b.pdf"), "inside");
  EXPECT_EQ(temp->names.renamed, (std::map<std::string, std::string>{{"a (2)", "a"}}));
}

TEST_F(ZipExtraction, ManyEntriesOfOneNameAreAllKept) {
  ZipWriter zip;
  for (const auto& [name, data] : repeated_name_entries()) zip.add(name, data);
  const auto temp = extract(zip);
  ASSERT_TRUE(temp) << temp.error();
  expect_every_repeat_kept(temp->folder.path());
}

TEST_F(ZipExtraction, EmptyArchiveGivesAnEmptyFolder) {
  const auto temp = extract(ZipWriter{});
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_TRUE(tree_of(temp->folder.path()).empty());
}

TEST_F(ZipExtraction, ManyEntries) {
  ZipWriter zip;
  for (int i = 0; i < 3000; ++i) zip.add("d" + std::to_string(i % 5) + "/" + std::to_string(i) + ".pdf", "x");
  const auto temp = extract(zip);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->folder.path()).size(), 3005u);
}

struct ZipFailureCase {
  std::string label;
  std::vector<ZipWriterEntry> entries;
  std::string error_start;
};

void PrintTo(const ZipFailureCase& c, std::ostream* out) { *out << c.label; }

class ZipFailures : public ::testing::TestWithParam<ZipFailureCase> {};

TEST_P(ZipFailures, FailAsAWholeAndLeaveNothingBehind) {
  ScratchDir dir;
  PrivateTmpdir tmp;
  ZipWriter zip;
  for (const auto& entry : GetParam().entries) zip.add(entry);
  const auto temp = extract_zip_to_temp(zip.write(dir.path() / "a.zip").string());
  ASSERT_FALSE(temp);
  EXPECT_TRUE(temp.error().starts_with(GetParam().error_start)) << temp.error();
  EXPECT_TRUE(tmp.leftovers().empty());
}

ZipWriterEntry entry(std::string name, std::string data) {
  ZipWriterEntry made;
  made.name = std::move(name);
  made.data = std::move(data);
  return made;
}

ZipWriterEntry encrypted(std::string name) {
  ZipWriterEntry made = entry(std::move(name), "x");
  made.extra_flags = 1;
  return made;
}

ZipWriterEntry bad_crc(std::string name) {
  ZipWriterEntry made = entry(std::move(name), "payload");
  made.crc32 = 0x12345678;
  return made;
}

ZipWriterEntry unknown_method(std::string name) {
  ZipWriterEntry made = entry(std::move(name), "x");
  made.method_number = 7;
  return made;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ZipFailures,
    ::testing::Values(
        ZipFailureCase{"encrypted clutter", {entry("a.pdf", "x"), encrypted(".DS_Store")},
                       "无法读取 ZIP 内文件: unsupported Zip archive: Password required to decrypt file"},
        ZipFailureCase{"unknown method", {unknown_method("a.pdf")},
                       "无法读取 ZIP 内文件: unsupported Zip archive: Compression method not supported"},
        ZipFailureCase{"checksum", {entry("a.pdf", "x"), bad_crc("b.pdf")}, "无法写入文件: "}));

TEST(ZipOpening, UnreadableFiles) {
  ScratchDir dir;
  PrivateTmpdir tmp;
  const auto missing = extract_zip_to_temp((dir.path() / "none.zip").string());
  EXPECT_EQ(missing.error(), "无法打开 ZIP 文件: No such file or directory (os error 2)");
  const std::string whole = ZipWriter().add("a.pdf", "x").bytes();
  for (const std::string& bytes : {std::string("not a zip"), whole.substr(0, whole.size() - 8)}) {
    const auto temp = extract_zip_to_temp(dir.write("bad.zip", bytes).string());
    ASSERT_FALSE(temp);
    EXPECT_TRUE(temp.error().starts_with("无法读取 ZIP 文件: invalid Zip archive: ")) << temp.error();
  }
  EXPECT_TRUE(tmp.leftovers().empty());
}

// ---------------------------------------------------------------------------
// RAR

// A RAR archive's format and packing. The library reads a solid one through
// every entry, also those passed over.
struct RarKind {
  RarFormat format;
  RarPacking packing;

  std::string make(const std::vector<RarEntry>& entries) const { return testing::make_rar(format, entries, packing); }
};

void PrintTo(const RarKind& kind, std::ostream* out) {
  *out << (kind.format == RarFormat::rar4 ? "rar4" : "rar5")
       << (kind.packing == RarPacking::solid ? " solid" : "");
}

class RarExtraction : public ::testing::TestWithParam<RarKind> {
 protected:
  // Writes the archive and extracts it; the temporary folder lives in `tmp`.
  Result<UnpackedArchive> extract(const std::vector<RarEntry>& entries) {
    const auto archive = dir.write("a.rar", GetParam().make(entries));
    return extract_rar_to_temp(archive.string());
  }

  ScratchDir dir;
  PrivateTmpdir tmp;
};

TEST_P(RarExtraction, MirrorsTheArchiveWithoutClutter) {
  const auto temp = extract({{"发票/报销 一月.pdf", "pdf bytes"},
                             {"empty", "", RarEntry::Kind::directory},
                             {"sub/.DS_Store", "x"},
                             {".DS_Store", "x"},
                             {"__MACOSX/._发票.pdf", "x"},
                             {"top.txt", "text"}});
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->folder.path()),
            (std::vector<std::string>{"empty/", "sub/", "sub/.DS_Store", "top.txt", "发票/",
                                      "发票/报销 一月.pdf"}));
  EXPECT_EQ(testing::read_file(fs::path(temp->folder.path()) / "发票/报销 一月.pdf"), "pdf bytes");
}

TEST_P(RarExtraction, NothingLeavesTheFolderAndNoLinkIsMade) {
  const auto temp = extract({{"../escape.pdf", "x"},
                             {"a/../../escape2.pdf", "x"},
                             {"/abs.pdf", "x"},
                             {"link.pdf", "/etc/passwd", RarEntry::Kind::symlink},
                             {"dirlink", "..", RarEntry::Kind::symlink},
                             {"kept.pdf", "x"}});
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->folder.path()), std::vector<std::string>{"kept.pdf"});
  EXPECT_EQ(tmp.leftovers().size(), 3u);  // the folder, its lock and kept.pdf
  EXPECT_FALSE(fs::exists(dir.path() / "escape.pdf"));
  EXPECT_FALSE(fs::exists("/abs.pdf"));
  // Every entry not unpacked is told, the links too.
  EXPECT_EQ(refused_of(temp->names), (std::vector<std::pair<std::string, std::string>>{
                                   {"../escape.pdf", REFUSED_UNSAFE_PATH},
                                   {"a/../../escape2.pdf", REFUSED_UNSAFE_PATH},
                                   {"/abs.pdf", REFUSED_UNSAFE_PATH},
                                   {"link.pdf", REFUSED_LINK},
                                   {"dirlink", REFUSED_LINK}}));
}

TEST_P(RarExtraction, RepeatedNameKeepsBothEntries) {
  const auto temp = extract({{"q/a.pdf", "first"}, {"q/a.pdf", "second"}});
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(testing::read_file(fs::path(temp->folder.path()) / "q/a.pdf"), "first");
  EXPECT_EQ(testing::read_file(fs::path(temp->folder.path()) / "q/a (2).pdf"), "second");
  EXPECT_EQ(temp->names.renamed, (std::map<std::string, std::string>{{"q/a (2).pdf", "a.pdf"}}));
}

// A file and a folder of one name (no file system makes such an archive,
// tools do): both are kept, whichever comes first, under the folder's name
// in the results.
TEST_P(RarExtraction, FileAndFolderOfOneNameAreBothKept) {
  for (const auto& entries : {std::vector<RarEntry>{{"q/a", "file"}, {"q/a/b.pdf", "inside"}},
                              std::vector<RarEntry>{{"q/a/b.pdf", "inside"}, {"q/a", "file"}}}) {
    const auto temp = extract(entries);
    ASSERT_TRUE(temp) << temp.error();
    const fs::path root = temp->folder.path();
    const bool file_first = entries.front().name == "q/a";
    EXPECT_EQ(testing::read_file(root / (file_first ? "q/a" : "q/a (2)")), "file");
    EXPECT_EQ(testing::read_file(root / (file_first ? "q/a (2)/b.pdf" : "q/a/b.pdf")), "inside");
    EXPECT_EQ(temp->names.renamed, (std::map<std::string, std::string>{{"q/a (2)", "a"}}));
  }
}

TEST_P(RarExtraction, ManyEntriesOfOneNameAreAllKept) {
  std::vector<RarEntry> entries;
  for (const auto& [name, data] : repeated_name_entries()) entries.push_back({name, data});
  const auto temp = extract(entries);
  ASSERT_TRUE(temp) << temp.error();
  expect_every_repeat_kept(temp->folder.path());
}

TEST_P(RarExtraction, StoredModeIsNotApplied) {
  const auto temp = extract({{"a.pdf", "x"}});
  ASSERT_TRUE(temp);
  struct stat info {};
  ASSERT_EQ(stat((fs::path(temp->folder.path()) / "a.pdf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_P(RarExtraction, EmptyArchiveGivesAnEmptyFolder) {
  const auto temp = extract({});
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_TRUE(tree_of(temp->folder.path()).empty());
}

TEST_P(RarExtraction, DamageFailsAndLeavesNothingBehind) {
  const std::string whole = GetParam().make({{"a.pdf", "some invoice bytes"}});
  std::string corrupt = whole;
  corrupt[corrupt.find("some invoice")] ^= 0x20;
  const struct {
    std::string bytes;
    std::string error_start;
  } cases[] = {
      {"not a rar at all", "无法打开 RAR 文件: Not a RAR archive"},
      {whole.substr(0, whole.find("some invoice") + 4), "解压文件失败: "},
      {corrupt, "解压文件失败: File CRC error"},
  };
  for (const auto& c : cases) {
    const auto archive = dir.write("bad.rar", c.bytes);
    const auto temp = extract_rar_to_temp(archive.string());
    ASSERT_FALSE(temp);
    EXPECT_TRUE(temp.error().starts_with(c.error_start)) << temp.error();
    EXPECT_TRUE(tmp.leftovers().empty());
  }
}

// The library reads most headers cut short as the end of the archive; the
// others it reads as damaged data. In a solid archive it must read through
// the entry of such a header to pass it over (its name is none to unpack),
// and fails there.
TEST_P(RarExtraction, ArchiveCutInsideAHeaderIsDamaged) {
  const std::string whole = GetParam().make({{"a.pdf", "first invoice"}, {"b.pdf", "second"}});
  const std::size_t header = whole.find("first invoice") + std::string("first invoice").size();
  const std::size_t data = whole.find("second");
  for (std::size_t cut = header + 1; cut < data; ++cut) {
    SCOPED_TRACE(cut);
    const auto temp = extract_rar_to_temp(dir.write("cut.rar", whole.substr(0, cut)).string());
    ASSERT_FALSE(temp) << "a partial result";
    EXPECT_TRUE(temp.error() == "读取 RAR 文件头失败: File header damaged" ||
                temp.error() == "解压文件失败: File CRC error" ||
                (GetParam().packing == RarPacking::solid && temp.error() == "跳过文件失败: Unknown archive format"))
        << temp.error();
    EXPECT_TRUE(tmp.leftovers().empty());
  }
}

TEST_P(RarExtraction, ManyEntries) {
  std::vector<RarEntry> entries;
  for (int i = 0; i < 2000; ++i) entries.push_back({"d" + std::to_string(i % 7) + "/" + std::to_string(i) + ".pdf", "x"});
  const auto temp = extract(entries);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->folder.path()).size(), 2007u);
}

INSTANTIATE_TEST_SUITE_P(Formats, RarExtraction,
                         ::testing::Values(RarKind{RarFormat::rar4, RarPacking::separate},
                                           RarKind{RarFormat::rar5, RarPacking::separate},
                                           RarKind{RarFormat::rar4, RarPacking::solid},
                                           RarKind{RarFormat::rar5, RarPacking::solid}));

// In a solid archive the library decompresses every entry on its way to the
// next, clutter and entries that are not unpacked too. It did so without a
// word, and a helper grinding through gigabytes of them was killed as hung
// ("解压超时"). What is passed over is told as it goes, before the next
// entry, and counts towards the bound on what is decompressed, though it
// costs no disk: a small solid archive cannot keep the helper busy with
// endless clutter. An archive that is not solid is passed over without
// reading.
TEST(RarPassedOver, IsToldAsItGoesAndCountsTowardsTheBound) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  const std::vector<RarEntry> entries = {{".logs/trace.log", testing::noise(2 * MiB, 1)},
                                         {"__MACOSX/._a.pdf", testing::noise(MiB / 2, 2)},
                                         {"../outside.bin", testing::noise(MiB / 2, 3)},
                                         {"a.pdf", "invoice"}};
  for (const RarFormat format : {RarFormat::rar4, RarFormat::rar5}) {
    for (const RarPacking packing : {RarPacking::separate, RarPacking::solid}) {
      const RarKind kind{format, packing};
      SCOPED_TRACE(::testing::PrintToString(kind));
      ScratchDir dir;
      const auto archive = dir.write("a.rar", kind.make(entries));
      const fs::path folder = dir.path() / "unpacked";
      fs::create_directory(folder);
      std::vector<std::string> told;
      std::vector<std::uint64_t> passed;
      std::uint64_t unpacked = 0;
      const RarUnpackWatch watch{[&](const std::string& name) { told.push_back(name); },
                                 [&](std::uint64_t bytes) { unpacked = bytes; },
                                 [&](std::uint64_t bytes) {
                                   passed.push_back(bytes);
                                   told.push_back("passed");
                                 }};
      const auto names = unpack_rar(archive.string(), folder.string(), {4 * MiB, 0}, watch);
      ASSERT_TRUE(names) << names.error();
      EXPECT_EQ(tree_of(folder), std::vector<std::string>{"a.pdf"});
      EXPECT_EQ(unpacked, 7u);
      const fs::path bounded = dir.path() / "bounded";
      fs::create_directory(bounded);
      const RarUnpackWatch silent{[](const std::string&) {}, [](std::uint64_t) {}, [](std::uint64_t) {}};
      const auto within = unpack_rar(archive.string(), bounded.string(), {2 * MiB, 0}, silent);
      if (packing == RarPacking::separate) {
        EXPECT_TRUE(within) << within.error();
        EXPECT_TRUE(passed.empty());
        continue;
      }
      ASSERT_FALSE(within);
      EXPECT_EQ(within.error(), "解压文件失败: 解压后的内容超过上限 2 MiB，已停止解压");
      EXPECT_TRUE(std::is_sorted(passed.begin(), passed.end()));
      ASSERT_FALSE(passed.empty());
      EXPECT_EQ(passed.back(), 3 * MiB);
      // Each entry passed over is told while the library reads it.
      for (const std::string& name : {".logs/trace.log", "__MACOSX/._a.pdf", "../outside.bin"}) {
        const auto at = std::find(told.begin(), told.end(), name);
        ASSERT_NE(at, told.end()) << name;
        EXPECT_EQ(*std::next(at), "passed") << name;
      }
    }
  }
}

// The library takes and clears the whole dictionary an entry asks for: a
// header of a few bytes asking for 2 GiB or more is refused before it, and
// a dictionary of 1 GiB, the most the usual tools write, is read.
TEST(RarDictionary, OverOneGibibyteIsRefused) {
  for (const RarPacking packing : {RarPacking::separate, RarPacking::solid}) {
    for (const unsigned shift : {13u, 14u, 15u}) {
      SCOPED_TRACE(::testing::Message() << (packing == RarPacking::solid ? "solid" : "separate") << " shift "
                                        << shift);
      RarEntry invoice{"a.pdf", "invoice"};
      invoice.dictionary_shift = shift;
      ScratchDir dir;
      const auto archive =
          dir.write("a.rar", testing::make_rar(RarFormat::rar5, {{"b.pdf", "first"}, invoice}, packing));
      const fs::path folder = dir.path() / "unpacked";
      fs::create_directory(folder);
      const RarUnpackWatch watch{[](const std::string&) {}, [](std::uint64_t) {}, [](std::uint64_t) {}};
      const auto names = unpack_rar(archive.string(), folder.string(), {1 << 20, 0}, watch);
      if (shift == 13) {
        EXPECT_TRUE(names) << names.error();
        continue;
      }
      ASSERT_FALSE(names);
      EXPECT_EQ(names.error(), "解压文件失败: 压缩字典过大 (" + std::to_string(128u << (shift - 10)) + " MiB)，已停止解压");
    }
  }
}

TEST(RarEnding, TellsAWholeChainFromACutOne) {
  using testing::make_rar;
  const std::vector<RarEntry> entries = {{"a.pdf", "first"}, {"b.pdf", "second"}};
  const std::string rar4 = make_rar(RarFormat::rar4, entries);
  const std::string rar5 = make_rar(RarFormat::rar5, entries);
  const std::size_t end4 = 7, end5 = 8;  // the end-of-archive blocks' sizes
  const std::string between4 = rar4.substr(0, rar4.find("second"));
  std::string encrypted4 = rar4;
  encrypted4[7 + 3] = static_cast<char>(0x80);  // the main header's "headers encrypted" flag
  const struct {
    const char* label;
    std::string bytes;
    RarEnding ending;
  } cases[] = {
      {"format 4", rar4, RarEnding::complete},
      {"format 5", rar5, RarEnding::complete},
      {"format 4 after a program", "MZ" + std::string(5000, 'x') + rar4, RarEnding::complete},
      {"format 5 after a program", "MZ" + std::string(5000, 'x') + rar5, RarEnding::complete},
      {"format 4 with garbage after its end", rar4 + "garbage", RarEnding::complete},
      {"format 4 without its end block", rar4.substr(0, rar4.size() - end4), RarEnding::complete},
      {"format 5 without its end block", rar5.substr(0, rar5.size() - end5), RarEnding::cut},
      {"format 4 inside its end block", rar4.substr(0, rar4.size() - 3), RarEnding::cut},
      {"format 5 inside its end block", rar5.substr(0, rar5.size() - 3), RarEnding::cut},
      {"format 4 inside a file header", between4.substr(0, between4.size() - 3), RarEnding::cut},
      {"format 4 inside a file's data", rar4.substr(0, between4.size() + 3), RarEnding::cut},
      {"format 5 inside a file's data", rar5.substr(0, rar5.find("second") + 3), RarEnding::cut},
      {"format 4 with encrypted headers", encrypted4, RarEnding::unknown},
      {"not a RAR archive", "PK\x03\x04 whatever", RarEnding::unknown},
      {"empty", "", RarEnding::unknown},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(read_rar_layout(dir.write("a.rar", c.bytes).string()).ending, c.ending);
  }
  EXPECT_EQ(read_rar_layout((dir.path() / "missing.rar").string()).ending, RarEnding::unknown);
}

TEST(RarExtraction, MissingArchiveCannotBeOpened) {
  PrivateTmpdir tmp;
  const auto temp = extract_rar_to_temp((tmp.path() / "none.rar").string());
  ASSERT_FALSE(temp);
  EXPECT_EQ(temp.error(), "无法打开 RAR 文件: Could not open archive");
  EXPECT_TRUE(tmp.leftovers().empty());
}

// ---------------------------------------------------------------------------
// Names, in both kinds of archive

TEST(EntryNames, RefusedForWhatTheyAre) {
  const std::string longest(LONGEST_ENTRY_NAME, 'd');
  const struct {
    std::string name;
    std::optional<std::string> refusal;
  } cases[] = {
      {"a.pdf", std::nullopt},
      {"./sub/./a.pdf", std::nullopt},
      {"..a/b..pdf", std::nullopt},
      {longest, std::nullopt},
      {"发" + longest.substr(1), std::nullopt},  // characters, not bytes
      {longest + "d", REFUSED_NAME_TOO_LONG},
      {"../" + longest, REFUSED_NAME_TOO_LONG},
      {"/a.pdf", REFUSED_UNSAFE_PATH},
      {"\\a.pdf", REFUSED_UNSAFE_PATH},
      {"a/../../b.pdf", REFUSED_UNSAFE_PATH},
      {"a\\..\\b.pdf", REFUSED_UNSAFE_PATH},
      {"a/..", REFUSED_UNSAFE_PATH},
      {std::string("a\0.pdf", 6), REFUSED_UNSAFE_PATH},
      {"", REFUSED_UNREADABLE_NAME},
      {"./", REFUSED_UNREADABLE_NAME},
      {".//.", REFUSED_UNREADABLE_NAME},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_of(c.name), c.refusal) << c.name;
}

// One kind of archive, for what both kinds must do alike.
struct ArchiveFormat {
  const char* label;
  std::string (*make)(const std::vector<RarEntry>& entries);
  Result<UnpackedArchive> (*extract)(const std::string& path);
};

void PrintTo(const ArchiveFormat& format, std::ostream* out) { *out << format.label; }

std::string zip_of(const std::vector<RarEntry>& entries) {
  ZipWriter zip;
  for (const RarEntry& entry : entries) zip.add(entry.name, entry.data);
  return zip.bytes();
}

template <RarFormat format>
std::string rar_of(const std::vector<RarEntry>& entries) {
  return testing::make_rar(format, entries);
}

std::string repeated(std::string_view text, int times) {
  std::string made;
  for (int i = 0; i < times; ++i) made += text;
  return made;
}

class LongNames : public ::testing::TestWithParam<ArchiveFormat> {};

// A component longer than the file system takes (255 bytes) is written
// shorter, keeping its extension, and never where another entry lies; a
// folder too deep for the longest path (4-byte characters reach it within
// the 1,023 characters of a name) goes to the top. Each renamed path is told
// with its name in the archive. The names used to fail the whole archive
// ("File name too long").
TEST_P(LongNames, AreWrittenShorterAndTold) {
  const std::string invoice = repeated("发票", 52) + ".pdf";    // 104 characters, 316 bytes
  const std::string in_folder = repeated("票", 90) + ".pdf";    // 274 bytes
  const std::string folder = repeated("文件夹", 30);            // 270 bytes
  const std::string deep_folder = repeated("\U0002000B", 60);  // 240 bytes
  std::string deep = repeated(deep_folder + "/", 16) + "deep.pdf";
  testing::ScratchDir dir;
  PrivateTmpdir tmp;
  const auto archive = dir.write("a.archive", GetParam().make({{invoice, "first"},
                                                               {invoice, "second"},
                                                               {"发票/" + in_folder, "in a folder"},
                                                               {folder + "/a.pdf", "a"},
                                                               {folder + "/b.pdf", "b"},
                                                               {deep, "deep"},
                                                               {"ok.pdf", "ok"}}));
  const auto temp = GetParam().extract(archive.string());
  ASSERT_TRUE(temp) << temp.error();
  const fs::path root = temp->folder.path();

  std::map<std::string, std::vector<std::string>> by_name;  // name in the archive → contents
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    EXPECT_LE(it->path().filename().native().size(), 255u) << it->path();
    EXPECT_LT(it->path().native().size(), 4096u);
    if (!it->is_regular_file()) continue;
    const std::string relative = it->path().lexically_relative(root).string();
    const auto renamed = temp->names.renamed.find(relative);
    const std::string name = renamed == temp->names.renamed.end() ? it->path().filename().string() : renamed->second;
    EXPECT_EQ(it->path().extension(), ".pdf") << relative;
    by_name[name].push_back(testing::read_file(it->path()));
  }
  for (auto& [name, contents] : by_name) std::sort(contents.begin(), contents.end());
  EXPECT_EQ(by_name, (std::map<std::string, std::vector<std::string>>{{invoice, {"first", "second"}},
                                                                     {in_folder, {"in a folder"}},
                                                                     {"a.pdf", {"a"}},
                                                                     {"b.pdf", {"b"}},
                                                                     {"deep.pdf", {"deep"}},
                                                                     {"ok.pdf", {"ok"}}}));
  // The long folder is one folder, told by its name; the deepest folder is
  // at the top, beside the first of its name there.
  std::vector<std::string> folders_told;
  for (const auto& [path, name] : temp->names.renamed) {
    if (fs::is_directory(root / path)) folders_told.push_back(name);
  }
  std::sort(folders_told.begin(), folders_told.end());
  EXPECT_EQ(folders_told, (std::vector<std::string>{folder, deep_folder}));
  for (const auto& [path, name] : temp->names.renamed) {
    if (name == deep_folder) EXPECT_TRUE(fs::exists(root / path / "deep.pdf")) << "not at the top";
  }
  EXPECT_TRUE(temp->names.refused.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, LongNames,
                         ::testing::Values(ArchiveFormat{"zip", zip_of, extract_zip_to_temp},
                                           ArchiveFormat{"rar4", rar_of<RarFormat::rar4>, extract_rar_to_temp},
                                           ArchiveFormat{"rar5", rar_of<RarFormat::rar5>, extract_rar_to_temp}));

// The library hands over a name that is not UTF-8 empty, or cut where it
// stops being UTF-8 ("ab" for the second below: a different file without
// an extension); one in format 4's legacy form garbled; one longer than
// 1,023 characters cut, so that two such names would merge. Names are read
// from what the archive stores where the library falls short, with format
// 4's "\\" between folders, but not where it ends a GBK character (淺).
TEST(RarNames, EachStoredFormReadsAsTheZipReaderWould) {
  testing::ScratchDir dir;
  PrivateTmpdir tmp;
  const std::string cut = repeated("长", 1100);
  RarEntry legacy_gbk{"\xB7\xA2\xC6\xB1.pdf", "gbk"};                  // 发票.pdf
  RarEntry legacy_folder{"\xB7\xA2\xC6\xB1\\\x9C\\.pdf", "in a folder"};  // 发票\淺.pdf
  RarEntry unicode{"发票/报销.pdf", "unicode", RarEntry::Kind::file, true};
  RarEntry long_one{cut + "1.pdf", "x", RarEntry::Kind::file, true};
  RarEntry long_two{cut + "2.pdf", "x", RarEntry::Kind::file, true};
  const auto rar4 = extract_rar_to_temp(
      dir.write("4.rar", testing::make_rar(RarFormat::rar4, {legacy_gbk, legacy_folder, unicode, long_one, long_two,
                                                             {"ok.pdf", "ok"}}))
          .string());
  ASSERT_TRUE(rar4) << rar4.error();
  EXPECT_EQ(tree_of(rar4->folder.path()),
            (std::vector<std::string>{"ok.pdf", "发票.pdf", "发票/", "发票/报销.pdf", "发票/淺.pdf"}));
  EXPECT_EQ(testing::read_file(fs::path(rar4->folder.path()) / "发票.pdf"), "gbk");
  // The library's own Unicode names reach only as far as it keeps them.
  const std::string kept = repeated("长", LONGEST_ENTRY_NAME);
  EXPECT_EQ(refused_of(rar4->names), (std::vector<std::pair<std::string, std::string>>{
                                   {kept, REFUSED_NAME_TOO_LONG}, {kept, REFUSED_NAME_TOO_LONG}}));

  const auto rar5 = extract_rar_to_temp(
      dir.write("5.rar", testing::make_rar(RarFormat::rar5, {{"\xFF\xFE\xC0\xAF.pdf", "x"},
                                                             {"ab\xFF.pdf", "x"},
                                                             {cut + ".pdf", "x"},
                                                             {repeated("长", 3000) + ".pdf", "x"},
                                                             {"ok.pdf", "ok"}}))
          .string());
  ASSERT_TRUE(rar5) << rar5.error();
  EXPECT_EQ(tree_of(rar5->folder.path()), std::vector<std::string>{"ok.pdf"});
  // A name of more bytes than are kept is shown as far as it is kept, here
  // to the middle of a character.
  const std::string longest_kept = repeated("长", RAR_LONGEST_STORED_NAME / 3) + "\uFFFD";
  EXPECT_EQ(refused_of(rar5->names), (std::vector<std::pair<std::string, std::string>>{
                                   {"\uFFFD\uFFFD\uFFFD\uFFFD.pdf", REFUSED_UNREADABLE_NAME},
                                   {"ab\uFFFD.pdf", REFUSED_UNREADABLE_NAME},
                                   {cut + ".pdf", REFUSED_NAME_TOO_LONG},
                                   {longest_kept, REFUSED_NAME_TOO_LONG}}));
}

// ---------------------------------------------------------------------------
// What an archive may unpack

TEST(UnpackLimits, HundredTimesTheArchiveAtLeast512MiB) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  EXPECT_EQ(unpack_limits_for(0).max_bytes, 512 * MiB);
  EXPECT_EQ(unpack_limits_for(206 * 1024).max_bytes, 512 * MiB);
  EXPECT_EQ(unpack_limits_for(10 * MiB).max_bytes, 1000 * MiB);
  EXPECT_EQ(unpack_limits_for(UINT64_MAX / 10).max_bytes, UINT64_MAX);
  EXPECT_EQ(unpack_limits_for(1).min_free_bytes, 128 * MiB);
}

// Each archive kind unpacks a.pdf, then 3 MiB of zeros.
struct BoundedKind {
  const char* label;
  const char* error_prefix;
  std::string (*make)();
  Result<UnpackedArchive> (*extract)(const std::string&, const UnpackLimits&);
};

void PrintTo(const BoundedKind& kind, std::ostream* out) { *out << kind.label; }

std::string zip_bomb() { return ZipWriter().add("a.pdf", "x").add(testing::zeros_entry("big.bin", 3)).bytes(); }

template <RarFormat format>
std::string rar_bomb() {
  return testing::make_rar(format, {{"a.pdf", "x"}, {"big.bin", std::string(3 << 20, '\0')}});
}

class UnpackBound : public ::testing::TestWithParam<BoundedKind> {
 protected:
  Result<UnpackedArchive> extract(const UnpackLimits& limits) {
    return GetParam().extract(dir.write("bomb.archive", GetParam().make()).string(), limits);
  }

  ScratchDir dir;
  PrivateTmpdir tmp;
};

TEST_P(UnpackBound, StopsWhenTheTotalPassesTheBound) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  const auto stopped = extract({1 * MiB, 0});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), GetParam().error_prefix + std::string("解压后的内容超过上限 1 MiB，已停止解压"));
  EXPECT_TRUE(tmp.leftovers().empty());

  const auto within = extract({4 * MiB, 0});
  ASSERT_TRUE(within) << within.error();
  EXPECT_EQ(fs::file_size(fs::path(within->folder.path()) / "big.bin"), 3 * MiB);
}

TEST_P(UnpackBound, StopsWhenTheDiskRunsLow) {
  const auto stopped = extract({UINT64_MAX, UINT64_MAX / 2});
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().starts_with(GetParam().error_prefix + std::string("磁盘剩余空间不足")))
      << stopped.error();
  EXPECT_TRUE(tmp.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UnpackBound,
    ::testing::Values(
        BoundedKind{"zip", "无法写入文件: ", zip_bomb, extract_zip_to_temp},
        BoundedKind{"rar4", "解压文件失败: ", rar_bomb<RarFormat::rar4>, extract_rar_to_temp},
        BoundedKind{"rar5", "解压文件失败: ", rar_bomb<RarFormat::rar5>, extract_rar_to_temp}));

// ---------------------------------------------------------------------------
// The RAR helper

// The library dereferences NULL while it opens this archive.
TEST(RarHelper, ACrashOfTheLibraryIsTheArchivesErrorAndLeavesNothing) {
  PrivateTmpdir tmp;
  const auto temp = extract_rar_to_temp(TALLYVANE_FIXTURES_DIR "/hostile/unrar_open_segv.rar");
  ASSERT_FALSE(temp);
  EXPECT_EQ(temp.error(), "解压文件失败: 解压进程异常终止 (信号 11: Segmentation fault)");
  EXPECT_TRUE(tmp.leftovers().empty());
}

// A stand-in for the helper: a shell script of `body`.
std::string write_helper(const ScratchDir& dir, const std::string& body) {
  const fs::path helper = dir.write("helper", "#!/bin/sh\n" + body + "\n");
  fs::permissions(helper, fs::perms::owner_all);
  return helper.string();
}

// Stand-ins for the helper, as shell scripts: what the program makes of
// each way a helper can end.
TEST(RarHelper, OnlyASoundReportAndExitCountAsTheHelpersWord) {
  ScratchDir dir;
  const struct {
    const char* label;
    std::string script;  // none: no helper there at all
    Result<void> expected;
  } cases[] = {
      {"done", R"(echo '{"entry":"a.pdf"}' >&3; echo '{"done":true}' >&3)", {}},
      {"progress, then done", R"(echo '{"unpacked":7}' >&3; echo '{"passed":3145728}' >&3; echo '{"done":true}' >&3)",
       {}},
      {"progress of no number", R"(echo '{"passed":"many"}' >&3; echo '{"done":true}' >&3)",
       fail("解压文件失败: 解压进程的报告无法识别")},
      {"its error", R"(echo '{"error":"解压文件失败: File CRC error"}' >&3; exit 1)",
       fail("解压文件失败: File CRC error")},
      {"killed", "kill -KILL $$", fail("解压文件失败: 解压进程异常终止 (信号 9: Killed)")},
      {"crash after an entry", R"(echo '{"entry":"发票/a.pdf"}' >&3; kill -SEGV $$)",
       fail("解压文件失败: 解压进程异常终止 (信号 11: Segmentation fault)，最后一项: 发票/a.pdf")},
      {"no report", "exit 0", fail("解压文件失败: 解压进程的报告无法识别")},
      {"done but failed", R"(echo '{"done":true}' >&3; exit 1)", fail("解压文件失败: 解压进程的报告无法识别")},
      {"error but succeeded", R"(echo '{"error":"x"}' >&3)", fail("解压文件失败: 解压进程的报告无法识别")},
      {"more after done", R"(echo '{"done":true}' >&3; echo '{"entry":"b"}' >&3)",
       fail("解压文件失败: 解压进程的报告无法识别")},
      {"unfinished line", R"(printf '{"done":true}' >&3)", fail("解压文件失败: 解压进程的报告无法识别")},
      {"two keys", R"(echo '{"done":true,"entry":"a"}' >&3)", fail("解压文件失败: 解压进程的报告无法识别")},
      {"renamed without its name", R"(echo '{"renamed":["a (2).pdf"]}' >&3; echo '{"done":true}' >&3)",
       fail("解压文件失败: 解压进程的报告无法识别")},
      {"refused without a text", R"(echo '{"refused":["a.pdf",1]}' >&3; echo '{"done":true}' >&3)",
       fail("解压文件失败: 解压进程的报告无法识别")},
      {"not JSON", "echo hello >&3", fail("解压文件失败: 解压进程的报告无法识别")},
      {"endless nonsense", "yes >&3", fail("解压文件失败: 解压进程的报告无法识别")},
      {"missing", "", fail("解压文件失败: 无法启动解压进程: No such file or directory (os error 2)")},
  };
  int never_readable[2];
  ASSERT_EQ(pipe(never_readable), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path helper = dir.path() / "helper";
    fs::remove(helper);
    if (!c.script.empty()) write_helper(dir, c.script);
    const auto outcome = unpack_rar_in_helper(helper.string(), "a.rar", dir.path().string(),
                                              unpack_limits_for(0), never_readable[0]);
    ASSERT_EQ(outcome.ok(), c.expected.ok()) << (outcome ? "" : outcome.error());
    if (!outcome) EXPECT_EQ(outcome.error(), c.expected.error());
  }
  // What the helper tells of the names comes back with its word.
  const std::string helper = write_helper(
      dir, R"(echo '{"renamed":["a (2).pdf","a.pdf"]}' >&3; echo '{"refused":["../x.pdf","路径不安全，未解压"]}' >&3)"
           R"(; echo '{"done":true}' >&3)");
  const auto told =
      unpack_rar_in_helper(helper, "a.rar", dir.path().string(), unpack_limits_for(0), never_readable[0]);
  ASSERT_TRUE(told) << told.error();
  EXPECT_EQ(told->renamed, (std::map<std::string, std::string>{{"a (2).pdf", "a.pdf"}}));
  EXPECT_EQ(refused_of(*told),
            (std::vector<std::pair<std::string, std::string>>{{"../x.pdf", "路径不安全，未解压"}}));
  close(never_readable[0]);
  close(never_readable[1]);
}

// The watchdog, with a silence limit of 300 ms. A helper that is silent and
// idle for the limit is taken to hang, and is killed and reaped: one that
// sleeps, one stopped by SIGSTOP, one that worked for a while and then
// sleeps, and the real helper waiting on an archive that never comes (a FIFO
// nobody writes to); the analysis used to wait for ever. A helper that keeps
// reporting, or that is silent but busy (as one is while the library
// decompresses a long stretch of data without a word), is waited for however
// long it takes; such a helper used to be killed after the limit.
TEST(RarHelper, OnlyAHelperSilentAndIdleForTheLimitIsKilled) {
  using namespace std::chrono_literals;
  ScratchDir dir;
  const fs::path fifo = dir.path() / "never-written.rar";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int never_readable[2];
  ASSERT_EQ(pipe(never_readable), 0);
  // A stand-in that stays one process, under bash (whose clock needs no
  // other program): busy for `time`, then running `then`.
  const auto busy_for = [](std::chrono::microseconds time, const std::string& then) {
    return R"(exec /bin/bash -c 'end=$(( ${EPOCHREALTIME/[.,]/} + )" + std::to_string(time.count()) +
           R"( )); while (( ${EPOCHREALTIME/[.,]/} < end )); do :; done; )" + then + "'";
  };
  const std::string entry = R"(echo '{"entry":"发票/a.pdf"}' >&3; )";
  const struct {
    const char* label;
    std::string script;  // none: the real helper over the FIFO
    Result<void> expected;
  } cases[] = {
      {"sleeping", entry + "exec sleep 30", fail("解压文件失败: 解压超时，最后一项: 发票/a.pdf")},
      {"stopped", entry + "kill -STOP $$", fail("解压文件失败: 解压超时，最后一项: 发票/a.pdf")},
      {"waiting for the archive", "", fail("解压文件失败: 解压超时")},
      {"busy, then sleeping", entry + busy_for(600ms, "exec sleep 30"),
       fail("解压文件失败: 解压超时，最后一项: 发票/a.pdf")},
      {"reporting", R"(for n in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15; do echo "{\"unpacked\":$n}" >&3; sleep 0.1; done)"
                    R"(; echo '{"done":true}' >&3)",
       {}},
      {"silent but busy", entry + busy_for(1500ms, R"(echo {\"done\":true} >&3)"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string helper = c.script.empty() ? rar_helper_path() : write_helper(dir, c.script);
    const std::string archive = c.script.empty() ? fifo.string() : "a.rar";
    const auto outcome =
        unpack_rar_in_helper(helper, archive, dir.path().string(), unpack_limits_for(0), never_readable[0], 300ms);
    ASSERT_EQ(outcome.ok(), c.expected.ok()) << (outcome ? "" : outcome.error());
    if (!outcome) EXPECT_EQ(outcome.error(), c.expected.error());
    EXPECT_TRUE(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) << "a helper was left unreaped";
  }
  close(never_readable[0]);
  close(never_readable[1]);
}

// The end of the program runs in a process of its own. The archive is a
// FIFO nobody writes to: the helper waits in the library until killed.
TEST(RarHelperDeathTest, ClosingKillsTheHelperThenDeletesItsFolder) {
  ScratchDir dir;
  PrivateTmpdir tmp;
  const fs::path fifo = dir.path() / "never-written.rar";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        Result<UnpackedArchive> outcome = fail("not run");
        std::thread unpack([&] { outcome = extract_rar_to_temp(fifo.string()); });
        while (tmp.leftovers().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the helper starts
        close_temp_dirs();
        unpack.join();
        const bool stopped = !outcome && outcome.error() == "解压文件失败: 程序正在退出";
        const bool gone = tmp.leftovers().empty();
        const bool reaped = waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
        std::fprintf(stderr, "stopped %d, gone %d, reaped %d\n", stopped, gone, reaped);
        std::_Exit(stopped && gone && reaped ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tallyvane
