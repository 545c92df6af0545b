#include "archive_extractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "private_tmpdir.h"
#include "rar_writer.h"
#include "scratch_dir.h"
#include "utf8_locale.h"
#include "zip_writer.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::PrivateTmpdir;
using testing::RarEntry;
using testing::RarFormat;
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

// ---------------------------------------------------------------------------
// Temporary folders

TEST(TempDir, PrivateFolderNamedLikeATemporaryOne) {
  PrivateTmpdir tmp;
  auto made = TempDir::create();
  ASSERT_TRUE(made) << made.error();
  const fs::path path = made->path();
  EXPECT_EQ(path.parent_path(), tmp.path());
  const std::string name = path.filename().string();
  ASSERT_EQ(name.size(), 10u);
  EXPECT_TRUE(name.starts_with(".tmp"));
  EXPECT_TRUE(std::all_of(name.begin() + 4, name.end(), [](unsigned char c) { return std::isalnum(c); }));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(TempDir, OwnerTakesTheFolderAndItsContentsAlong) {
  PrivateTmpdir tmp;
  {
    auto first = TempDir::create();
    ASSERT_TRUE(first);
    fs::create_directories(fs::path(first->path()) / "a/b");
    std::ofstream(fs::path(first->path()) / "a/b/c.pdf") << "x";
    TempDir moved = std::move(first).value();
    auto second = TempDir::create();
    ASSERT_TRUE(second);
    moved = std::move(second).value();  // the first folder goes here
    EXPECT_EQ(tmp.leftovers().size(), 1u);
  }
  EXPECT_TRUE(tmp.leftovers().empty());
}

TEST(TempDir, FoldersStillOwnedAreRemovedWhenTheProcessEndsAbruptly) {
  PrivateTmpdir tmp;
  auto kept = TempDir::create();
  ASSERT_TRUE(kept);
  std::ofstream(fs::path(kept->path()) / "a.pdf") << "x";
  {
    auto released = TempDir::create();
    ASSERT_TRUE(released);
  }
  ASSERT_EQ(tmp.leftovers().size(), 1u);
  remove_live_temp_dirs();
  EXPECT_TRUE(tmp.leftovers().empty());
  remove_live_temp_dirs();  // nothing is left to remove, nothing fails
}

TEST(TempDir, MissingTemporaryDirectoryIsAnError) {
  PrivateTmpdir tmp;
  setenv("TMPDIR", (tmp.path() / "gone").c_str(), 1);
  const auto made = TempDir::create();
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("(os error 2)"), std::string::npos) << made.error();
}

// ---------------------------------------------------------------------------
// ZIP

class ZipExtraction : public ::testing::Test {
 protected:
  Result<TempDir> extract(const ZipWriter& writer) {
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
  EXPECT_EQ(tree_of(temp->path()),
            (std::vector<std::string>{"empty/", "sub/", "sub/.DS_Store", "发票/", "发票/a.pdf"}));
  EXPECT_EQ(testing::read_file(fs::path(temp->path()) / "发票/a.pdf"), "deflated invoice");
}

TEST_F(ZipExtraction, GbkNamesBecomeChinese) {
  ZipWriter zip;
  zip.add("\xB7\xA2\xC6\xB1/\xB7\xA2\xC6\xB1.pdf", "x");  // 发票/发票.pdf in GBK
  const auto temp = extract(zip);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->path()), (std::vector<std::string>{"发票/", "发票/发票.pdf"}));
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
  EXPECT_EQ(tree_of(temp->path()), std::vector<std::string>{"kept.pdf"});
  EXPECT_EQ(tree_of(tmp.path()).size(), 2u);  // the folder and kept.pdf
  EXPECT_FALSE(fs::exists(dir.path() / "x.pdf"));
}

TEST_F(ZipExtraction, RepeatedNameKeepsBothEntries) {
  ZipWriter zip;
  zip.add("a.pdf", "first").add("a.pdf", "second").add("a.pdf", "third");
  const auto temp = extract(zip);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(testing::read_file(fs::path(temp->path()) / "a.pdf"), "first");
  EXPECT_EQ(testing::read_file(fs::path(temp->path()) / "a (2).pdf"), "second");
  EXPECT_EQ(testing::read_file(fs::path(temp->path()) / "a (3).pdf"), "third");
}

TEST_F(ZipExtraction, EmptyArchiveGivesAnEmptyFolder) {
  const auto temp = extract(ZipWriter{});
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_TRUE(tree_of(temp->path()).empty());
}

TEST_F(ZipExtraction, ManyEntries) {
  ZipWriter zip;
  for (int i = 0; i < 3000; ++i) zip.add("d" + std::to_string(i % 5) + "/" + std::to_string(i) + ".pdf", "x");
  const auto temp = extract(zip);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->path()).size(), 3005u);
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
        ZipFailureCase{"checksum", {entry("a.pdf", "x"), bad_crc("b.pdf")}, "无法写入文件: "},
        ZipFailureCase{"file in the way of a folder", {entry("a", "x"), entry("a/b.pdf", "x")},
                       "无法创建父目录: "}));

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

class RarExtraction : public ::testing::TestWithParam<RarFormat> {
 protected:
  // Writes the archive and extracts it; the temporary folder lives in `tmp`.
  Result<TempDir> extract(const std::vector<RarEntry>& entries) {
    const auto archive = dir.write("a.rar", testing::make_rar(GetParam(), entries));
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
  EXPECT_EQ(tree_of(temp->path()),
            (std::vector<std::string>{"empty/", "sub/", "sub/.DS_Store", "top.txt", "发票/",
                                      "发票/报销 一月.pdf"}));
  EXPECT_EQ(testing::read_file(fs::path(temp->path()) / "发票/报销 一月.pdf"), "pdf bytes");
}

TEST_P(RarExtraction, NothingLeavesTheFolderAndNoLinkIsMade) {
  const auto temp = extract({{"../escape.pdf", "x"},
                             {"a/../../escape2.pdf", "x"},
                             {"/abs.pdf", "x"},
                             {"link.pdf", "/etc/passwd", RarEntry::Kind::symlink},
                             {"dirlink", "..", RarEntry::Kind::symlink},
                             {"kept.pdf", "x"}});
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->path()), std::vector<std::string>{"kept.pdf"});
  EXPECT_EQ(tree_of(tmp.path()).size(), 2u);  // the folder and kept.pdf
  EXPECT_FALSE(fs::exists(dir.path() / "escape.pdf"));
  EXPECT_FALSE(fs::exists("/abs.pdf"));
}

TEST_P(RarExtraction, RepeatedNameKeepsBothEntries) {
  const auto temp = extract({{"q/a.pdf", "first"}, {"q/a.pdf", "second"}});
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(testing::read_file(fs::path(temp->path()) / "q/a.pdf"), "first");
  EXPECT_EQ(testing::read_file(fs::path(temp->path()) / "q/a (2).pdf"), "second");
}

TEST_P(RarExtraction, StoredModeIsNotApplied) {
  const auto temp = extract({{"a.pdf", "x"}});
  ASSERT_TRUE(temp);
  struct stat info {};
  ASSERT_EQ(stat((fs::path(temp->path()) / "a.pdf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_P(RarExtraction, EmptyArchiveGivesAnEmptyFolder) {
  const auto temp = extract({});
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_TRUE(tree_of(temp->path()).empty());
}

TEST_P(RarExtraction, DamageFailsAndLeavesNothingBehind) {
  const std::string whole = testing::make_rar(GetParam(), {{"a.pdf", "some invoice bytes"}});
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

TEST_P(RarExtraction, ManyEntries) {
  std::vector<RarEntry> entries;
  for (int i = 0; i < 2000; ++i) entries.push_back({"d" + std::to_string(i % 7) + "/" + std::to_string(i) + ".pdf", "x"});
  const auto temp = extract(entries);
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(tree_of(temp->path()).size(), 2007u);
}

INSTANTIATE_TEST_SUITE_P(Formats, RarExtraction, ::testing::Values(RarFormat::rar4, RarFormat::rar5));

TEST(RarExtraction, MissingArchiveCannotBeOpened) {
  PrivateTmpdir tmp;
  const auto temp = extract_rar_to_temp((tmp.path() / "none.rar").string());
  ASSERT_FALSE(temp);
  EXPECT_EQ(temp.error(), "无法打开 RAR 文件: Could not open archive");
  EXPECT_TRUE(tmp.leftovers().empty());
}

}  // namespace
}  // namespace tallyvane
