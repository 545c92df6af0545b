/*
 * Tests the changelog reader. parse_changelog turns Markdown text into version entries,
 * changelog_to_json renders them, and get_changelog reads CHANGELOG.md from a folder and reports
 * failures as text, quoting paths with quote_text. The parameterised table pins down the parser's
 * line rules by comparing compact JSON output. The file tests each build their own ScratchDir, so
 * no case depends on another's files.
 */
#include "changelog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace tallyvane {
namespace {

using testing::ScratchDir;

struct ParseCase {
  // Becomes the gtest case name through the lambda at instantiation, so it may hold only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  std::string expected;  // compact JSON of the answer
};

class ChangelogParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ChangelogParse, AnswersTheExpectedEntries) {
  // The whole dump is compared, so any change in rendering or spacing fails every case, not just
  // the parser rules.
  EXPECT_EQ(changelog_to_json(parse_changelog(GetParam().text)).dump(), GetParam().expected);
}

// Version headings need the form "## [v] - YYYY-MM-DD" with two-digit month and day, so
// "2025-1-02" gives no entry. The version capture is lazy: in "## [1] - [2] - 2025-01-02" it takes
// "1] - [2". Sections before the first dated heading are dropped, while an undated "## Notes" does
// not close the current version. Items need "- " at the line start under a named "###" section. An
// empty "### " heading is ignored, so later items stay with the previous section. Only CRLF pairs
// are folded, and a lone trailing CR stays in the item.
INSTANTIATE_TEST_SUITE_P(
    Lines, ChangelogParse,
    ::testing::Values(
        ParseCase{"Empty", "", "[]"},
        ParseCase{"TitleAndProse", "# Change log\n\nAll notable changes.\n", "[]"},
        ParseCase{"OneEntry", "## [1.6.3] - 2025-01-02\n### Added\n- a\n",
                  R"([{"version":"1.6.3","date":"2025-01-02","sections":[{"category":"Added","items":["a"]}]}])"},
        ParseCase{"TrailingTextAfterDate", "## [2.0] - 2025-01-02 (yanked)\n",
                  R"([{"version":"2.0","date":"2025-01-02","sections":[]}])"},
        ParseCase{"OneDigitMonthIsNoVersion", "## [2.0] - 2025-1-02\n### Added\n- a\n", "[]"},
        ParseCase{"LazyVersionCapture", "## [1] - [2] - 2025-01-02\n",
                  R"([{"version":"1] - [2","date":"2025-01-02","sections":[]}])"},
        ParseCase{"UnreleasedHeadingDropsItsSections",
                  "## [Unreleased]\n### Added\n- x\n## [1.0.0] - 2024-05-06\n### Fixed\n- y\n",
                  R"([{"version":"1.0.0","date":"2024-05-06","sections":[{"category":"Fixed","items":["y"]}]}])"},
        ParseCase{"UndatedHeadingBetweenVersions",
                  "## [2.0.0] - 2024-06-01\n### Added\n- a\n## Notes\n### Fixed\n- b\n## [1.0.0] - 2024-05-06\n",
                  R"([{"version":"2.0.0","date":"2024-06-01","sections":[{"category":"Added","items":["a"]},)"
                  R"({"category":"Fixed","items":["b"]}]},{"version":"1.0.0","date":"2024-05-06","sections":[]}])"},
        ParseCase{"ItemsBeforeAnySectionDropped", "## [1.0.0] - 2024-05-06\n- lost\n### Added\n- kept\n",
                  R"([{"version":"1.0.0","date":"2024-05-06","sections":[{"category":"Added","items":["kept"]}]}])"},
        ParseCase{"MalformedItemsIgnored",
                  "## [1.0.0] - 2024-05-06\n### Added\n  - indented\n* star\n-nospace\n### \n- a\n",
                  R"([{"version":"1.0.0","date":"2024-05-06","sections":[{"category":"Added","items":["a"]}]}])"},
        ParseCase{"RepeatedHeadingsStaySeparate",
                  "## [1.0.0] - 2024-05-06\n### Added\n- a\n### Added\n- b\n",
                  R"([{"version":"1.0.0","date":"2024-05-06","sections":[{"category":"Added","items":["a"]},)"
                  R"({"category":"Added","items":["b"]}]}])"},
        ParseCase{"FileOrderKept", "## [1.0.0] - 2024-05-06\n## [2.0.0] - 2024-06-01\n",
                  R"([{"version":"1.0.0","date":"2024-05-06","sections":[]},{"version":"2.0.0","date":"2024-06-01","sections":[]}])"},
        ParseCase{"CrlfAsLf", "## [1.6.3] - 2025-01-02\r\n### Added\r\n- a\r\n",
                  R"([{"version":"1.6.3","date":"2025-01-02","sections":[{"category":"Added","items":["a"]}]}])"},
        ParseCase{"LoneCarriageReturnKept", "## [1.6.3] - 2025-01-02\n### Added\n- a\r",
                  R"([{"version":"1.6.3","date":"2025-01-02","sections":[{"category":"Added","items":["a\r"]}]}])"},
        ParseCase{"UnicodeText", "## [1.0.0] - 2024-05-06\n### 新增\n- 支持 RAR 压缩包\n",
                  R"([{"version":"1.0.0","date":"2024-05-06","sections":[{"category":"新增","items":["支持 RAR 压缩包"]}]}])"}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder passed is the one holding CHANGELOG.md, and the result is a status-or-value whose
// error() carries the message.
TEST(ChangelogFile, ReadsTheFileOfTheResourceFolder) {
  ScratchDir dir;
  dir.write("CHANGELOG.md", "## [1.6.3] - 2025-01-02\n### Added\n- a\n");
  const auto versions = get_changelog(dir.path());
  ASSERT_TRUE(versions.ok()) << versions.error();
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_EQ((*versions)[0].sections[0].items, std::vector<std::string>{"a"});
}

// The folder does not exist. The expected message is built with quote_text, and the raw search
// checks that the quote and backslash in the path come out escaped.
TEST(ChangelogFile, MissingFileNamesTheQuotedPath) {
  ScratchDir dir;
  const auto folder = dir.path() / "a \"b\\c";
  const auto versions = get_changelog(folder);
  ASSERT_FALSE(versions.ok());
  EXPECT_EQ(versions.error(), "CHANGELOG.md not found at " + quote_text((folder / "CHANGELOG.md").string()));
  EXPECT_NE(versions.error().find(R"(a \"b\\c/CHANGELOG.md")"), std::string::npos) << versions.error();
}

// A dangling symlink gives the not-found error rather than a read error.
TEST(ChangelogFile, BrokenLinkCountsAsMissing) {
  ScratchDir dir;
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "CHANGELOG.md");
  const auto versions = get_changelog(dir.path());
  ASSERT_FALSE(versions.ok());
  EXPECT_EQ(versions.error().rfind("CHANGELOG.md not found at \"", 0), 0u) << versions.error();
}

// Both a directory named CHANGELOG.md and a file with bytes that are not UTF-8 must give the
// read-error prefix, not the not-found one.
TEST(ChangelogFile, UnreadableFilesFailWithTheReadError) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "folder" / "CHANGELOG.md");
  dir.write("bytes/CHANGELOG.md", "## [1.0.0] - 2024-05-06\n\xff\xfe\n");
  for (const auto* folder : {"folder", "bytes"}) {
    const auto versions = get_changelog(dir.path() / folder);
    ASSERT_FALSE(versions.ok()) << folder;
    EXPECT_EQ(versions.error().rfind("Failed to read CHANGELOG.md: ", 0), 0u) << versions.error();
  }
}

// Rewriting the file between calls must change the answer, so the reader keeps nothing from one
// call to the next.
TEST(ChangelogFile, EditedFileShowsOnTheNextCall) {
  ScratchDir dir;
  dir.write("CHANGELOG.md", "## [1.0.0] - 2024-05-06\n");
  ASSERT_EQ(get_changelog(dir.path())->size(), 1u);
  dir.write("CHANGELOG.md", "## [1.0.0] - 2024-05-06\n## [1.0.1] - 2024-05-07\n");
  EXPECT_EQ(get_changelog(dir.path())->size(), 2u);
}

TEST(ChangelogQuoting, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quote_text("a\"b\\c\nd\x01"), R"("a\"b\\c\nd\u{1}")");
}

}  // namespace
}  // namespace tallyvane
