// The build's asset table generator: every file of the built page becomes
// one entry under its path from the page's root, and the table is
// rewritten only when a name or a content changes.
#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "scratch_dir.h"

namespace tallyvane {
namespace {

using testing::ScratchDir;
using testing::read_file;

// Runs embed_assets.cmake in CMake's script mode with the page folder and output file as defines,
// expects exit status 0, and returns the written table; TALLYVANE_SOURCE_DIR joins the literal at
// compile time.
std::string generate(const std::filesystem::path& dist, const std::filesystem::path& output) {
  const std::string command = "cmake -DDIST_DIR=\"" + dist.string() + "\" -DOUTPUT=\"" +
                              output.string() + "\" -P \"" TALLYVANE_SOURCE_DIR "/host/embed_assets.cmake\"";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(output);
}

// First capture group of every match of pattern, in text order.
std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

TEST(AssetTable, EveryFileBecomesOneEntryUnderItsPagePath) {
  ScratchDir dir;
  dir.write("dist/index.html", "<!doctype html>");
  dir.write("dist/assets/index-DDqCpfyn.js", "export {}");
  dir.write("dist/assets/index-DqcIhj8t.css", "body{}");
  dir.write("dist/a \"quoted\" name.svg", "<svg/>");
  const auto text = generate(dir.path() / "dist", dir.path() / "assets.S");
  const std::vector<std::string> paths{R"(/a \"quoted\" name.svg)", "/assets/index-DDqCpfyn.js",
                                       "/assets/index-DqcIhj8t.css", "/index.html"};
  // Quotes in a name come out backslash-escaped, and the entries are expected in byte order of
  // their page paths.
  EXPECT_EQ(matches(text, R"re(\.asciz "(.*)"\n)re"), paths);
  // Each file is pulled in by its path under dist, one directive per file.
  EXPECT_EQ(matches(text, R"re(\.incbin "(.*)/dist/)re").size(), 4u);
  EXPECT_EQ(matches(text, R"(tallyvane_asset_count:\n  \.quad (\d+))"), std::vector<std::string>{"4"});
}

TEST(AssetTable, MissingPageGivesAnEmptyTable) {
  ScratchDir dir;
  const auto text = generate(dir.path() / "no-dist", dir.path() / "assets.S");
  EXPECT_EQ(matches(text, R"(tallyvane_asset_count:\n  \.quad (\d+))"), std::vector<std::string>{"0"});
}

TEST(AssetTable, RewrittenOnlyWhenTheContentChanges) {
  ScratchDir dir;
  dir.write("dist/index.html", "one");
  const auto output = dir.path() / "assets.S";
  const auto first = generate(dir.path() / "dist", output);
  const auto stamp = std::filesystem::last_write_time(output);
  // Moving the time an hour back lets the next check tell whether the generator wrote the file
  // again.
  std::filesystem::last_write_time(output, stamp - std::chrono::hours(1));
  EXPECT_EQ(generate(dir.path() / "dist", output), first);
  EXPECT_EQ(std::filesystem::last_write_time(output), stamp - std::chrono::hours(1));
  // Same length as before, so only the bytes differ, not the size.
  dir.write("dist/index.html", "two");  // same name, new content
  EXPECT_NE(generate(dir.path() / "dist", output), first);
}

}  // namespace
}  // namespace tallyvane
