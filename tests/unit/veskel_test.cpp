// The veskel program as a user runs it: a copy of it sits in a scratch
// folder beside the fake libpdfium, whose documents are text descriptions
// of characters and boxes (see tests/fake_pdfium).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "run_program.h"
#include "scratch_dir.h"
#include "text_util.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOutput;
using testing::ScratchDir;

// Both paths are fixed at build time through TALLYVANE_BINARY_DIR; the fixture copies each file
// into one scratch bin folder, so the program under test and the fake library sit side by side
// there.
const fs::path kVeskel = fs::path(TALLYVANE_BINARY_DIR) / "bin" / "veskel";
const fs::path kFakeLibrary = fs::path(TALLYVANE_BINARY_DIR) / "fake_pdfium" / "libpdfium.so";
// The 80-character rule of '=' that report_of puts above and below each file header.
const std::string kRule(80, '=');

// One line of text on a fake page: characters 6 points wide from x, with a
// line feed at its end, so that both the whole text and the characters
// carry it.
std::string fake_line(const std::string& text, double x, double y) {
  // Each character of the text, and then the appended line feed, becomes one "char" record: its
  // code point in hex, then the box x, y + 8, x + 6, y. For example, fake_line("ab", 5, 20) gives
  // "char 61 5 28 11 20", "char 62 11 28 17 20" and "char A 17 28 23 20".
  std::string out;
  for (const char32_t c : decode_utf8(text) + U"\n") {
    // One record fits in 96 bytes; snprintf cuts a longer one short rather than writing past the
    // buffer.
    char line[96];
    std::snprintf(line, sizeof line, "char %X %g %g %g %g\n", static_cast<unsigned>(c), x, y + 8, x + 6, y);
    out += line;
    x += 6;
  }
  return out;
}

// The page holds five lines. The buyer-name line and the code line both start at x 5 and sit at y
// 200 and y 180. The report tests below expect the buyer name and tax number to be found from
// these two lines.
const std::string kInvoice = "FAKEPDF\npage 400 300\n" + fake_line("电子发票（普通发票）", 100, 290) +
                             fake_line("发票号码：25110000000012345678", 220, 280) +
                             fake_line("购买方名称：北京星河科技有限公司", 5, 200) +
                             fake_line("统一社会信用代码：91110108MA01ABCD2X", 5, 180) +
                             fake_line("价税合计（小写）¥100.00", 5, 20);

// Removes the logger's "time level target: " prefix of every record.
std::string messages_of(const std::string& out) {
  // Matches a UTC timestamp with fractional seconds, two spaces and "info veskel: ". Records of
  // any other level or target keep their prefix, so they make the exact comparisons below fail.
  static const std::regex prefix(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z  info veskel: )");
  return std::regex_replace(out, prefix, "");
}

std::string report_of(const std::string& path, const std::string& sections) {
  // For example, report_of("/d/a.pdf", "S") is "\n", a rule, "\n文件: /d/a.pdf\n", a rule, "\n" and
  // "S".
  return "\n" + kRule + "\n文件: " + path + "\n" + kRule + "\n" + sections;
}

class Veskel : public ::testing::Test {
 protected:
  // Every test gets a fresh ScratchDir. copy_file throws if its target already exists, so copying
  // into it once per fixture always finds the target free.
  Veskel() {
    fs::create_directories(bin_);
    fs::copy_file(kVeskel, bin_ / "veskel");
    fs::copy_file(kFakeLibrary, bin_ / "libpdfium.so");
  }

  // The default environment sets NO_COLOR, which keeps colour escapes out of the output. Tests
  // that check colour pass their own list. argv[0] is the copy's full path, and the program runs
  // in the scratch folder's root.
  ProgramOutput run(const std::vector<std::string>& args, std::vector<std::string> env = {"NO_COLOR=1"}) const {
    std::vector<std::string> argv = {(bin_ / "veskel").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::run_program(argv, dir_.path(), env);
  }

  // The file headers of a report, in order.
  static std::vector<std::string> files_in(const std::string& messages) {
    std::vector<std::string> files;
    // Only a header shaped as report_of makes it, with line feeds on both sides, is matched. The
    // capture holds the path as the report shows it.
    static const std::regex header("\n文件: ([^\n]*)\n");
    for (auto it = std::sregex_iterator(messages.begin(), messages.end(), header); it != std::sregex_iterator(); ++it) {
      files.push_back((*it)[1]);
    }
    return files;
  }

  // dir_ must stay declared before bin_ and data_. Members are initialised in declaration order,
  // and both of them read dir_.path().
  ScratchDir dir_;
  fs::path bin_ = dir_.path() / "bin";
  fs::path data_ = dir_.path() / "data";
};

TEST_F(Veskel, ReportsTheThreeMethodsForOneFile) {
  const auto path = dir_.write("data/invoice.pdf", kInvoice).string();
  // Arguments after the first path must not change the run. The report still covers that one file
  // only.
  const auto output = run({path, "ignored", "arguments"});
  EXPECT_EQ(output.exit_code, 0);
  EXPECT_EQ(output.err, "");
  const std::string found = "  购买方名称: 北京星河科技有限公司\n  购买方税号: 91110108MA01ABCD2X\n";
  // The unified entry section, the coordinate section and the plain-text section must each list
  // the same two lines.
  EXPECT_EQ(messages_of(output.out),
            report_of(path, "\n【统一入口函数】\n" + found + "\n【坐标方法】\n" + found + "\n【纯文本方法】\n" + found));
}

TEST_F(Veskel, EachRecordCarriesTimeLevelAndTarget) {
  const auto path = dir_.write("data/invoice.pdf", kInvoice).string();
  const auto plain = run({path});
  // Matches a header record with 6 to 9 fractional digits. At least one line of the output has to
  // be such a record.
  static const std::regex record(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6,9}Z  info veskel: 文件: )");
  bool seen = false;
  std::istringstream lines(plain.out);
  for (std::string line; std::getline(lines, line);) seen = seen || std::regex_search(line, record);
  EXPECT_TRUE(seen) << plain.out;
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  // Run with no environment at all, the output must contain an escape sequence.
  EXPECT_NE(run({path}, {}).out.find("\x1b["), std::string::npos) << "colours unless NO_COLOR is set";
  EXPECT_NE(run({path}, {"NO_COLOR="}).out.find("\x1b["), std::string::npos) << "an empty NO_COLOR counts as unset";
}

TEST_F(Veskel, FailuresShowInEachSectionAndTheRunGoesOn) {
  // The file is named .txt and given directly, so it is opened as a PDF anyway. Each of the three
  // methods must then report its own open failure.
  const auto path = dir_.write("data/scan.txt", "just some notes\n").string();
  const auto output = run({path});
  EXPECT_EQ(output.exit_code, 0);
  const std::string messages = messages_of(output.out);
  ASSERT_EQ(files_in(messages), std::vector<std::string>{path});
  size_t errors = 0;
  // Each search starts one byte past the last hit, so every occurrence is counted once. Exactly
  // three are expected, one per section.
  for (size_t at = messages.find("  错误: PDF打开失败: "); at != std::string::npos;
       at = messages.find("  错误: PDF打开失败: ", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 3u) << messages;
  EXPECT_EQ(messages.find("购买方名称"), std::string::npos);
}

TEST_F(Veskel, NothingFoundShowsThePlaceholder) {
  // The page's only line is "备注". None of the three methods finds either field, so each shows the
  // "(未提取)" placeholder.
  const auto path = dir_.write("data/blank.pdf", "FAKEPDF\npage 400 300\n" + fake_line("备注", 5, 100)).string();
  const std::string missing = "  购买方名称: (未提取)\n  购买方税号: (未提取)\n";
  EXPECT_EQ(messages_of(run({path}).out),
            report_of(path, "\n【统一入口函数】\n" + missing + "\n【坐标方法】\n" + missing + "\n【纯文本方法】\n" + missing));
}

// Names ending in ".pdf" in any case are kept. That includes the folder old.pdf (listed as well as
// its contents), the fifo, and the symlink to a file. notes.txt, c.pdf.txt and the bare ".pdf" are
// left out. So is linked_folder, since sub/c.Pdf is expected only once.
TEST_F(Veskel, WalksAFolderForPdfNamesOfAnyCase) {
  dir_.write("data/a.pdf", kInvoice);
  dir_.write("data/B.PDF", kInvoice);
  dir_.write("data/notes.txt", kInvoice);
  dir_.write("data/c.pdf.txt", kInvoice);
  dir_.write("data/.pdf", kInvoice);
  dir_.write("data/sub/c.Pdf", kInvoice);
  dir_.write("data/old.pdf/inner.pdf", kInvoice);
  const fs::path fifo = data_ / "pipe.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(data_ / "a.pdf", data_ / "link.pdf");
  fs::create_symlink(data_ / "sub", data_ / "linked_folder");

  const auto output = run({data_.string()});
  EXPECT_EQ(output.exit_code, 0);
  const auto files = files_in(messages_of(output.out));
  const std::string base = data_.string() + "/";
  std::vector<std::string> sorted = files;
  // Sorting is by bytes, so "B.PDF" comes before "a.pdf" in the expected list.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{base + "B.PDF", base + "a.pdf", base + "link.pdf", base + "old.pdf",
                                              base + "old.pdf/inner.pdf", base + "pipe.pdf", base + "sub/c.Pdf"}));
  const auto folder = std::find(files.begin(), files.end(), base + "old.pdf");
  const auto inner = std::find(files.begin(), files.end(), base + "old.pdf/inner.pdf");
  // If either name were absent, find would return end. The size check above already requires both.
  EXPECT_LT(folder, inner) << "a folder comes before its contents";
}

// A folder holding nothing that matches gives no header, no error and exit code 0.
TEST_F(Veskel, FolderWithoutPdfsWritesNothing) {
  fs::create_directories(data_ / "empty");
  dir_.write("data/notes/readme.txt", "x");
  for (const auto& folder : {data_ / "empty", data_ / "notes"}) {
    const auto output = run({folder.string()});
    EXPECT_EQ(output.exit_code, 0);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
  }
}

TEST_F(Veskel, RejectsMissingArgumentsAndPathsThatAreNeitherFileNorFolder) {
  const auto usage = run({});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err, "用法: veskel <pdf_file_or_directory>\n");

  // The link points at a name that does not exist, so the path is neither a file nor a folder.
  fs::create_symlink(dir_.path() / "nowhere", dir_.path() / "broken.pdf");
  const std::string missing = (dir_.path() / "missing.pdf").string();
  const std::string broken = (dir_.path() / "broken.pdf").string();
  const std::string bad_bytes = (dir_.path() / "bad\xff.pdf").string();
  const std::string bad_shown = (dir_.path() / "bad\uFFFD.pdf").string();
  // The four paths are: missing, a dangling link, a device, and a name with a byte that isn't
  // UTF-8. The error text shows that byte as U+FFFD, and nothing goes to stdout.
  for (const auto& [path, shown] : {std::pair{missing, missing}, std::pair{broken, broken},
                                    std::pair{std::string("/dev/null"), std::string("/dev/null")},
                                    std::pair{bad_bytes, bad_shown}}) {
    const auto output = run({path});
    EXPECT_EQ(output.exit_code, 1) << path;
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "无效的路径: " + shown + "\n");
  }
}

TEST_F(Veskel, ShowsUndecodablePathBytesAsReplacementCharacters) {
  // The same replacement applies to a name found while walking a folder. There, U+FFFD appears in
  // the report header.
  const std::string path = (data_ / "发票\xfe.pdf").string();
  dir_.write("data/发票\xfe.pdf", kInvoice);
  const auto files = files_in(messages_of(run({data_.string()}).out));
  EXPECT_EQ(files, std::vector<std::string>{data_.string() + "/发票\uFFFD.pdf"});
}

TEST_F(Veskel, RunsWhateverTheUsersLocale) {
  const auto path = dir_.write("data/invoice.pdf", kInvoice).string();
  // Under the C locale the output must still carry the Chinese text intact.
  const auto output = run({path}, {"NO_COLOR=1", "LC_ALL=C", "LANG=C"});
  EXPECT_NE(messages_of(output.out).find("购买方名称: 北京星河科技有限公司"), std::string::npos) << output.out;
}

// The buyer's name printed on one of a folder's samples, as its
// expected.json gives it.
std::string printed_buyer_name(const fs::path& folder, const std::string& file) {
  // nlohmann::json::parse throws if the file is missing or not JSON. A sample absent from
  // "invoices" yields an empty string, which the ASSERT_FALSE below turns into a failure.
  std::ifstream in(folder / "expected.json");
  const auto expected = nlohmann::json::parse(in);
  for (const auto& invoice : expected["invoices"]) {
    if (invoice["file"] == file) return invoice["buyer_name"].get<std::string>();
  }
  return {};
}

// The program where it was built, beside the real library, over the
// published sample invoices.
TEST(VeskelOnRealInvoices, ReportsEveryFileWithoutErrors) {
  // This test runs the built binary in place, not a copy, so the real library must sit beside it.
  if (!fs::exists(kVeskel.parent_path() / "libpdfium.so")) GTEST_SKIP() << "libpdfium.so has not been built";
  const fs::path folder = fs::path(TALLYVANE_FIXTURES_DIR) / "invoices";
  ScratchDir dir;
  const auto output = testing::run_program({kVeskel.string(), folder.string()}, dir.path(), {"NO_COLOR=1"});
  EXPECT_EQ(output.exit_code, 0);
  const std::string messages = messages_of(output.out);
  size_t files = 0;
  // Each header is counted once. The folder holds eight samples, and no section may contain "错误".
  for (size_t at = messages.find("\n文件: "); at != std::string::npos; at = messages.find("\n文件: ", at + 1)) ++files;
  EXPECT_EQ(files, 8u);
  EXPECT_EQ(messages.find("错误"), std::string::npos) << messages;
  const std::string buyer = printed_buyer_name(folder, "real-03.pdf");
  ASSERT_FALSE(buyer.empty());
  EXPECT_NE(messages.find("  购买方名称: " + buyer), std::string::npos) << messages;
}

}  // namespace
}  // namespace tallyvane
