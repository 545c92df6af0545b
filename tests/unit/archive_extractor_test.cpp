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

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::PrivateTmpdir;
using testing::RarEntry;
using testing::RarFormat;
using testing::ScratchDir;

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

TEST(TempDir, MissingTemporaryDirectoryIsAnError) {
  PrivateTmpdir tmp;
  setenv("TMPDIR", (tmp.path() / "gone").c_str(), 1);
  const auto made = TempDir::create();
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("(os error 2)"), std::string::npos) << made.error();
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
