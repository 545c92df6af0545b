// PDF text access. Most cases run the small pdf_text_dump program next to a
// fake libpdfium whose documents are text descriptions, so that page walk,
// character filtering, release order and library search can be steered
// exactly; the rest read PDFs made by the fixture writer with the real
// library of the build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <utility>

#include "invoice_fixtures.h"
#include "pdf_parser.h"
#include "pdf_writer.h"
#include "run_program.h"
#include "scratch_dir.h"
#include "text_decoding.h"
#include "text_util.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::PdfPage;
using testing::ProgramOutput;
using testing::ScratchDir;

const fs::path kFakeFolder = fs::path(TALLYVANE_BINARY_DIR) / "fake_pdfium";
const fs::path kDump = kFakeFolder / "pdf_text_dump";
const fs::path kFakeLibrary = kFakeFolder / "libpdfium.so";
const fs::path kFakeWithoutUnicode = kFakeFolder / "without_unicode" / "libpdfium.so";

// Lines without their line break (PDFium ends lines with CR LF).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Runs pdf_text_dump, which sits beside the fake library, on documents
// written into a scratch folder.
class FakeLibrary : public ::testing::Test {
 protected:
  fs::path document(const std::string& body) const { return dir_.write("doc.pdf", "FAKEPDF\n" + body); }
  fs::path log_path() const { return dir_.path() / "calls.log"; }

  ProgramOutput run(const std::string& mode, const fs::path& path,
                    std::vector<std::string> env = {}) const {
    env.push_back("FAKE_PDFIUM_LOG=" + log_path().string());
    return testing::run_program({kDump.string(), mode, path.string()}, dir_.path(), env);
  }

  std::vector<std::string> calls() const { return lines_of(testing::read_file(log_path())); }

  ScratchDir dir_;
};

struct TextCase {
  const char* name;
  const char* body;
  const char* expected;  // the program's whole output
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class WholeText : public FakeLibrary, public ::testing::WithParamInterface<TextCase> {};

TEST_P(WholeText, GivesEveryPageFollowedByALineFeed) {
  const auto output = run("text", document(GetParam().body));
  EXPECT_EQ(output.out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    PageWalkAndDecoding, WholeText,
    ::testing::Values(
        TextCase{"two_pages", "page 10 10\nchar 41 1 2 2 1\npage 10 10\nchar 42 1 2 2 1\n", "OK\nA\nB\n"},
        TextCase{"no_pages", "", "OK\n"},
        TextCase{"pages_without_text", "page 10 10\npage 10 10\n", "OK\n\n\n"},
        TextCase{"unloadable_page_ends_the_walk",
                 "page 9 9\nchar 41 1 2 2 1\npage 9 9\nchar 42 1 2 2 1\nbadpage\n"
                 "page 9 9\nchar 43 1 2 2 1\npage 9 9\nchar 44 1 2 2 1\n",
                 "OK\nA\nB\n"},
        // Page coordinates need not start at 0,0 nor lie within the page's
        // width and height (rotated pages, offset boxes).
        TextCase{"text_outside_width_and_height",
                 "page 100 50\nchar 41 -60 2 -40 1\nchar 42 10 400 20 380\nchar 43 150 30 160 20\n",
                 "OK\nABC\n"},
        TextCase{"negative_page_size", "page -100 -50\nchar 41 10 20 20 10\n", "OK\nA\n"},
        TextCase{"surrogate_pair", "page 10 10\nchar 1F600 1 2 2 1\n", "OK\n\U0001F600\n"},
        TextCase{"unpaired_high_half", "page 10 10\nchar D800 1 2 2 1\nchar 41 1 2 2 1\n", "OK\n\uFFFDA\n"},
        TextCase{"unpaired_low_half", "page 10 10\nchar DC00 1 2 2 1\nchar 41 1 2 2 1\n", "OK\n\uFFFDA\n"},
        TextCase{"characters_outside_the_bmp",
                 "page 10 10\nchar 20000 1 2 2 1\nchar 20001 1 2 2 1\nchar 4E2D 1 2 2 1\nchar 41 1 2 2 1\n",
                 "OK\n\U00020000\U00020001中A\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeLibrary, TextPageFailureNamesThePageAndDropsEarlierText) {
  const auto output = run("text", document("page 9 9\nchar 41 1 2 2 1\nbadtext 9 9\n"));
  EXPECT_EQ(output.out.rfind("ERROR 提取第2页文本失败: ", 0), 0u) << output.out;
}

struct CoordsCase {
  const char* name;
  const char* body;
  std::vector<std::string> expected;  // output lines after the "OK w h" line
};

void PrintTo(const CoordsCase& c, std::ostream* os) { *os << c.name; }

class Characters : public FakeLibrary, public ::testing::WithParamInterface<CoordsCase> {};

TEST_P(Characters, KeepsBoxedPrintableCharactersInPdfiumOrder) {
  const auto lines = lines_of(run("coords", document(GetParam().body)).out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "OK 200 100");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    FirstPage, Characters,
    ::testing::Values(
        CoordsCase{"box_as_reported", "page 200 100\nchar 53D1 10 40 20 30\n", {"发 10 40 10 10"}},
        CoordsCase{"box_with_left_above_right_and_bottom_above_top",
                   "page 200 100\nchar 41 30 10 20 40\n", {"A 20 40 10 30"}},
        CoordsCase{"white_space_leaves_no_entry",
                   "page 200 100\nchar 53D1 1 2 2 1\nchar 20 1 2 2 1\nchar 3000 1 2 2 1\nchar D 1 2 2 1\n"
                   "char A 1 2 2 1\nchar A0 1 2 2 1\nchar 9 1 2 2 1\nchar 7968 1 2 2 1\n",
                   {"发 1 2 1 1", "票 1 2 1 1"}},
        CoordsCase{"invalid_code_points_leave_no_entry",
                   "page 200 100\nchar 110000 1 2 2 1\nchar D800 1 2 2 1\nchar 41 1 2 2 1\n"
                   "char DC00 1 2 2 1\n",
                   {"A 1 2 1 1"}},
        CoordsCase{"character_without_box_leaves_no_entry",
                   "page 200 100\nnobox 41\nchar 42 1 2 2 1\n", {"B 1 2 1 1"}},
        CoordsCase{"surrogate_halves_become_one_character_with_both_boxes",
                   "page 200 100\nchar D83D 10 20 15 10\nchar DE00 15 22 20 9\n",
                   {"\U0001F600 10 22 10 13"}},
        CoordsCase{"surrogate_pair_with_one_box",
                   "page 200 100\nchar D83D 10 20 15 10\nnobox DE00\nchar 41 1 2 2 1\n",
                   {"\U0001F600 10 20 5 10", "A 1 2 1 1"}},
        CoordsCase{"page_order_not_reading_order",
                   "page 200 100\nchar 42 50 20 60 10\nchar 41 10 20 20 10\n",
                   {"B 50 20 10 10", "A 10 20 10 10"}},
        CoordsCase{"only_the_first_page", "page 200 100\nchar 41 1 2 2 1\npage 9 9\nchar 42 1 2 2 1\n",
                   {"A 1 2 1 1"}},
        CoordsCase{"empty_first_page", "page 200 100\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
  const char* name;
  const char* mode;
  const char* body;
  const char* prefix;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PageFailures : public FakeLibrary, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PageFailures, ReportTheFixedText) {
  const auto output = run(GetParam().mode, document(GetParam().body));
  EXPECT_EQ(output.out.rfind(std::string("ERROR ") + GetParam().prefix, 0), 0u) << output.out;
}

INSTANTIATE_TEST_SUITE_P(
    FirstPage, PageFailures,
    ::testing::Values(FailureCase{"no_pages", "coords", "", "获取第一页失败: "},
                      FailureCase{"unloadable_first_page", "coords", "badpage\n", "获取第一页失败: "},
                      FailureCase{"first_text_page_fails", "coords", "badtext 9 9\n", "获取页面文本失败: "},
                      FailureCase{"password_text", "text", "open-error 4\n", "PDF打开失败: "},
                      FailureCase{"password_coords", "coords", "open-error 4\n", "PDF打开失败: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Paths that are no PDF at all, including ones that would block a plain
// open or read: each gives the open error and returns.
TEST_F(FakeLibrary, PathsThatAreNotReadableDocumentsGiveTheOpenError) {
  const fs::path fifo = dir_.path() / "pipe.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_.path() / "folder.pdf");
  const std::vector<fs::path> paths = {dir_.path() / "missing.pdf", dir_.write("notes.pdf", "plain text\n"),
                                       dir_.write("empty.pdf", ""), dir_.path() / "folder.pdf", fifo,
                                       "/dev/zero"};
  for (const auto& path : paths) {
    for (const char* mode : {"text", "coords"}) {
      const auto output = run(mode, path);
      EXPECT_EQ(output.out.rfind("ERROR PDF打开失败: ", 0), 0u) << path << " " << mode << ": " << output.out;
    }
  }
}

TEST_F(FakeLibrary, ClosesInReverseOrderOfOpening) {
  struct Case {
    const char* mode;
    std::string body;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"text",
       "page 9 9\nchar 41 1 2 2 1\npage 9 9\n",
       {"Init", "LoadDocument", "LoadPage 0", "TextLoadPage", "TextClosePage", "ClosePage", "LoadPage 1",
        "TextLoadPage", "TextClosePage", "ClosePage", "CloseDocument", "Destroy"}},
      {"text",
       "page 9 9\nbadtext 9 9\n",
       {"Init", "LoadDocument", "LoadPage 0", "TextLoadPage", "TextClosePage", "ClosePage", "LoadPage 1",
        "TextLoadPage", "ClosePage", "CloseDocument", "Destroy"}},
      {"coords",
       "page 9 9\nchar 41 1 2 2 1\n",
       {"Init", "LoadDocument", "LoadPage 0", "TextLoadPage", "TextClosePage", "ClosePage", "CloseDocument",
        "Destroy"}},
      {"coords", "badpage\n", {"Init", "LoadDocument", "LoadPage 0", "CloseDocument", "Destroy"}},
      {"coords", "open-error 3\n", {"Init", "LoadDocument", "Destroy"}},
  };
  for (const auto& c : cases) {
    fs::remove(log_path());
    run(c.mode, document(c.body));
    EXPECT_EQ(calls(), c.calls) << c.mode << " on " << c.body;
  }
}

// A fake document of `pages` pages, page i showing the character U+4E00 + i;
// with `objects`, the object headers of a file that defines one per page.
std::string numbered_pages(int pages, bool objects) {
  std::string body;
  for (int i = 0; i < pages; ++i) {
    char page[64];
    std::snprintf(page, sizeof page, "page 9 9\nchar %X 1 2 2 1\n", 0x4E00 + i);
    body += page;
    if (objects) body += std::to_string(i + 1) + " 0 obj\n";
  }
  return body;
}

// The whole text is that of the first pages, up to kMaxPagesRead; a page
// tree that lists more pages than those and than the file has objects is
// refused in both modes.
TEST_F(FakeLibrary, ReadsTheFirstPagesAndRefusesATreeTheFileCannotHold) {
  const int listed = kMaxPagesRead + 10;
  const auto output = run("text", document(numbered_pages(listed, true)));
  std::string expected = "OK\n";
  for (int i = 0; i < kMaxPagesRead; ++i) expected += encode_utf8(std::u32string(1, U'\u4E00' + i)) + "\n";
  EXPECT_EQ(output.out, expected);
  int pages_loaded = 0;
  for (const auto& call : calls()) pages_loaded += call.starts_with("LoadPage ");
  EXPECT_EQ(pages_loaded, kMaxPagesRead);

  const std::string refused = "ERROR PDF打开失败: 页面树异常 (列出 " + std::to_string(listed) + " 页，文件只含 0 个对象)\n";
  for (const char* mode : {"text", "coords"}) {
    EXPECT_EQ(run(mode, document(numbered_pages(listed, false))).out, refused) << mode;
  }
  // Up to the pages read nothing is judged.
  EXPECT_TRUE(run("text", document(numbered_pages(kMaxPagesRead, false))).out.starts_with("OK\n"));
}

// The whole text is cut after kMaxTextRead bytes, at a character's
// boundary, and no page after the cut is loaded: three-byte characters on
// pages that together hold more than that.
TEST_F(FakeLibrary, CutsTheTextAtItsLimitOnACharactersBoundary) {
  constexpr int kPerPage = 40'000;  // 120 KB of text a page
  std::string body;
  std::string whole;
  for (const char32_t glyph : {U'一', U'二', U'三', U'四'}) {
    body += "page 9 9\n";
    char line[64];
    std::snprintf(line, sizeof line, "char %X 1 2 2 1\n", static_cast<unsigned>(glyph));
    for (int i = 0; i < kPerPage; ++i) body += line;
    whole += encode_utf8(std::u32string(kPerPage, glyph)) + "\n";
  }
  const auto output = run("text", document(body));
  ASSERT_TRUE(output.out.starts_with("OK\n")) << output.out.substr(0, 200);
  const std::string text = output.out.substr(3);
  EXPECT_LE(text.size(), kMaxTextRead);
  EXPECT_GT(text.size(), kMaxTextRead - 3);
  EXPECT_TRUE(whole.starts_with(text));
  EXPECT_TRUE(is_valid_utf8(text));
  const std::vector<std::string> log = calls();
  EXPECT_EQ(std::count(log.begin(), log.end(), "LoadPage 3"), 0);
}

TEST_F(FakeLibrary, OneInstanceAtATimeAcrossThreads) {
  const auto path = document("page 9 9\nchar 41 1 2 2 1\n");
  const auto output = testing::run_program(
      {kDump.string(), "parallel", "6", path.string()}, dir_.path(),
      {"FAKE_PDFIUM_LOG=" + log_path().string(), "FAKE_PDFIUM_OPEN_DELAY_MS=20"});
  EXPECT_EQ(output.out, "OK\n");
  const auto log = calls();
  std::vector<std::string> lifecycle;
  std::copy_if(log.begin(), log.end(), std::back_inserter(lifecycle),
               [](const std::string& call) { return call.starts_with("Init") || call == "Destroy"; });
  ASSERT_EQ(lifecycle.size(), 12u);
  for (size_t i = 0; i < lifecycle.size(); ++i) {
    EXPECT_EQ(lifecycle[i], i % 2 == 0 ? "Init" : "Destroy") << "call " << i;
  }
}

// A PdfReader over the fake library as the program's own build behaves (an
// engine per thread, which reports when a document stopped it) and as a
// library of another make does (one state for the process): a copy of
// pdf_text_dump sits beside the chosen library.
class Reader : public FakeLibrary {
 protected:
  ProgramOutput read_all(const fs::path& library, const std::vector<fs::path>& paths) const {
    const fs::path bin = dir_.path() / "bin";
    fs::create_directories(bin);
    fs::copy_file(kDump, bin / "pdf_text_dump", fs::copy_options::overwrite_existing);
    fs::copy_file(library, bin / "libpdfium.so", fs::copy_options::overwrite_existing);
    std::vector<std::string> argv = {(bin / "pdf_text_dump").string(), "reader"};
    for (const auto& path : paths) argv.push_back(path.string());
    return testing::run_program(argv, dir_.path(), {"FAKE_PDFIUM_LOG=" + log_path().string()});
  }
  fs::path file(const std::string& name, const std::string& body) const {
    return dir_.write(name, "FAKEPDF\n" + body);
  }
  // The calls that start and end an instance, and the document loads.
  std::vector<std::string> lifecycle() const {
    std::vector<std::string> kept;
    for (const auto& call : calls()) {
      if (call.starts_with("Init") || call == "Destroy" || call == "LoadDocument") kept.push_back(call);
    }
    return kept;
  }
};

TEST_F(Reader, KeepsOneInstanceUntilADocumentFailsOrStopsTheEngine) {
  const auto good = file("good.pdf", "page 9 9\nchar 41 1 2 2 1\npage 9 9\nchar 42 1 2 2 1\n");
  const auto unopenable = file("unopenable.pdf", "open-error 3\n");
  const auto stopper = file("stopper.pdf", "stop-engine\n");
  const auto hungry = file("hungry.pdf", "stop-engine-memory\n");
  const auto output = read_all(kFakeFolder / "per_thread" / "libpdfium.so",
                               {good, good, unopenable, good, stopper, good, hungry, good});
  const std::string read = "OK\nA\nB\nfirst page OK 1\n";
  EXPECT_EQ(output.out, read + read +
                            "ERROR PDF打开失败: 文件不是 PDF 或已损坏\n"
                            "first page ERROR PDF打开失败: 文件不是 PDF 或已损坏\n" +
                            read +
                            "ERROR PDF打开失败: PDFium 处理该文件时出错\n"
                            "first page ERROR PDF打开失败: PDFium 处理该文件时出错\n" +
                            read +
                            "ERROR PDF打开失败: 该文件所需内存超过上限\n"
                            "first page ERROR PDF打开失败: 该文件所需内存超过上限\n" +
                            read);
  // A document that stops a kept engine is tried once more in a fresh one.
  const std::string L = "LoadDocument";
  EXPECT_EQ(lifecycle(), (std::vector<std::string>{"Init", L, L, L, "Destroy",  // two good, one failed
                                                   "Init", L, L, "Destroy",     // good, stopper
                                                   "Init", L, "Destroy",        // stopper again
                                                   "Init", L, L, "Destroy",     // good, hungry
                                                   "Init", L, "Destroy",        // hungry again
                                                   "Init", L, "Destroy"}));
}

// What earlier documents left in a kept engine cannot fail a document that
// a fresh engine reads.
TEST_F(Reader, ADocumentThatStopsAKeptEngineIsReadByAFreshOne) {
  const auto good = file("good.pdf", "page 9 9\nchar 41 1 2 2 1\n");
  const auto needs_fresh = file("needs-fresh.pdf", "stop-used-engine\npage 9 9\nchar 42 1 2 2 1\n");
  const auto output = read_all(kFakeFolder / "per_thread" / "libpdfium.so", {good, needs_fresh, good});
  EXPECT_EQ(output.out, "OK\nA\nfirst page OK 1\nOK\nB\nfirst page OK 1\nOK\nA\nfirst page OK 1\n");
  const std::string L = "LoadDocument";
  EXPECT_EQ(lifecycle(), (std::vector<std::string>{"Init", L, L, "Destroy", "Init", L, L, "Destroy"}));
}

// A document that stops a kept engine in a way a fresh engine would repeat
// fails, alone, without being read again: one that kept it busy past its
// time budget (a fresh engine would only spend the time again), and one
// that asked for more memory than the ceiling beyond all the engine held.
// Every load runs under the time left of the document's budget, lifted
// after it.
TEST_F(Reader, StopsAFreshEngineWouldRepeatAreNotReadAgain) {
  const auto good = file("good.pdf", "page 9 9\nchar 41 1 2 2 1\n");
  const std::string read = "OK\nA\nfirst page OK 1\n";
  const std::string L = "LoadDocument";
  for (const auto& [stop, error] : {std::pair{"stop-engine-time", "该文件处理超时"},
                                    std::pair{"stop-engine-memory-alone", "PDF打开失败: 该文件所需内存超过上限"}}) {
    SCOPED_TRACE(stop);
    fs::remove(log_path());
    const auto stopper = file("stopper.pdf", std::string(stop) + "\n");
    const auto output = read_all(kFakeFolder / "per_thread" / "libpdfium.so", {good, stopper, good});
    EXPECT_EQ(output.out, read + "ERROR " + error + "\nfirst page ERROR " + error + "\n" + read);
    EXPECT_EQ(lifecycle(), (std::vector<std::string>{"Init", L, L, "Destroy", "Init", L, "Destroy"}));
  }

  int limited_loads = 0;
  std::optional<long> limit;  // the time limit in force
  for (const auto& call : calls()) {
    if (call.starts_with("TimeLimit ")) {
      const long milliseconds = std::stol(call.substr(10));
      limit = milliseconds > 0 ? std::optional<long>(milliseconds) : std::nullopt;
    } else if (call == L) {
      ASSERT_TRUE(limit) << "a load without a time limit";
      EXPECT_LE(*limit, kDocumentTimeBudget.count());
      ++limited_loads;
    } else if (call == "Destroy" || call.starts_with("Init")) {
      EXPECT_FALSE(limit) << "a time limit left in force after its document";
    }
  }
  EXPECT_EQ(limited_loads, 3);
}

TEST_F(Reader, ReleasesAProcessWideLibraryAfterEveryDocument) {
  const auto good = file("good.pdf", "page 9 9\nchar 41 1 2 2 1\n");
  const auto output = read_all(kFakeLibrary, {good, good});
  EXPECT_EQ(output.out, "OK\nA\nfirst page OK 1\nOK\nA\nfirst page OK 1\n");
  EXPECT_EQ(lifecycle(),
            (std::vector<std::string>{"Init", "LoadDocument", "Destroy", "Init", "LoadDocument", "Destroy"}));
}

TEST_F(Reader, GivesEachPartAsTheExtractionFunctionsDo) {
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"two_pages", "page 200 100\nchar 41 1 2 2 1\npage 9 9\nchar 42 1 2 2 1\n"},
      {"no_pages", ""},
      {"unloadable_first_page", "badpage\n"},
      {"first_text_page_fails", "badtext 9 9\n"},
      {"second_text_page_fails", "page 9 9\nchar 41 1 2 2 1\nbadtext 9 9\n"},
      {"unloadable_second_page", "page 9 9\nchar 41 1 2 2 1\nbadpage\npage 9 9\n"},
  };
  for (const auto& [name, body] : bodies) {
    SCOPED_TRACE(name);
    const auto path = file(std::string(name) + ".pdf", body);
    const std::string text = run("text", path).out;
    const auto coords = lines_of(run("coords", path).out);
    ASSERT_FALSE(coords.empty());
    const std::string first_page =
        coords[0].starts_with("OK") ? "first page OK " + std::to_string(coords.size() - 1)
                                    : "first page " + coords[0];
    EXPECT_EQ(read_all(kFakeLibrary, {path}).out, text + first_page + "\n");
  }
}

// A text that stops at a read limit while more of the document is left
// is marked cut, so that no one takes it for the whole: past kMaxPagesRead
// pages or kMaxTextRead bytes. Reaching a limit with nothing after it, or
// a page that cannot be loaded, ends a whole text.
TEST_F(Reader, MarksATextCutAtAReadLimit) {
  std::string long_pages;
  for (const char32_t glyph : {U'一', U'二', U'三'}) {
    long_pages += "page 9 9\n";
    char line[64];
    std::snprintf(line, sizeof line, "char %X 1 2 2 1\n", static_cast<unsigned>(glyph));
    for (int i = 0; i < 50'000; ++i) long_pages += line;  // 150 KB of text a page
  }
  const std::string unloadable = numbered_pages(10, true) + "badpage\n0 0 obj\n" + numbered_pages(kMaxPagesRead, true);
  const std::pair<std::string, bool> cases[] = {
      {numbered_pages(kMaxPagesRead, true), false},
      {numbered_pages(kMaxPagesRead + 1, true), true},
      {long_pages, true},
      {unloadable, false},
  };
  for (const auto& [body, cut] : cases) {
    const auto path = file("doc.pdf", body);
    const std::string output = read_all(kFakeLibrary, {path}).out;
    ASSERT_TRUE(output.starts_with("OK\n")) << output.substr(0, 120);
    EXPECT_EQ(output.find("text cut\nfirst page OK ") != std::string::npos, cut)
        << output.substr(0, 120);
  }
}

// Where the library is looked for: a copy of pdf_text_dump is placed in
// app/bin of a scratch folder, with libraries arranged around it.
class LibrarySearch : public ::testing::Test {
 protected:
  LibrarySearch() {
    fs::create_directories(bin_);
    fs::create_directories(cwd_);
    fs::create_directories(loader_path_);
    fs::copy_file(kDump, bin_ / "pdf_text_dump");
    document_ = dir_.write("doc.pdf", "FAKEPDF\npage 9 9\nchar 41 1 2 2 1\n");
  }

  void place(const fs::path& library, const fs::path& folder) const {
    fs::create_directories(folder);
    fs::copy_file(library, folder / "libpdfium.so", fs::copy_options::overwrite_existing);
  }
  void place_damaged(const fs::path& folder) const {
    fs::create_directories(folder);
    std::ofstream(folder / "libpdfium.so") << "not a shared library";
  }

  ProgramOutput run() const {
    return testing::run_program({(bin_ / "pdf_text_dump").string(), "text", document_.string()}, cwd_,
                                {"LD_LIBRARY_PATH=" + loader_path_.string()});
  }

  static void expect_load_error(const ProgramOutput& output) {
    const std::string& out = output.out;
    EXPECT_EQ(out.rfind("ERROR 无法加载 PDFium 库: ", 0), 0u) << out;
    EXPECT_TRUE(out.ends_with("。请确保 PDFium 库已正确安装。\n")) << out;
  }

  ScratchDir dir_;
  fs::path bin_ = dir_.path() / "app" / "bin";
  fs::path cwd_ = dir_.path() / "work";
  fs::path loader_path_ = dir_.path() / "system";
  fs::path document_;
};

TEST_F(LibrarySearch, FindsTheLibraryBesideOrNextToTheExecutable) {
  for (const fs::path folder : {bin_, bin_ / ".." / "Frameworks", bin_ / ".." / "Resources", loader_path_}) {
    place(kFakeLibrary, folder);
    EXPECT_EQ(run().out, "OK\nA\n") << folder;
    fs::remove(folder / "libpdfium.so");
  }
}

TEST_F(LibrarySearch, PrefersTheCopyBesideTheExecutable) {
  place(kFakeLibrary, bin_);
  place_damaged(bin_ / ".." / "Frameworks");
  place_damaged(cwd_);
  EXPECT_EQ(run().out, "OK\nA\n");
}

TEST_F(LibrarySearch, IgnoresALibraryInTheCurrentFolder) {
  place(kFakeLibrary, cwd_);
  expect_load_error(run());
}

TEST_F(LibrarySearch, UnusableFirstCandidateFallsBackToTheLoaderSearch) {
  for (const bool damaged : {true, false}) {
    if (damaged) {
      place_damaged(bin_);
    } else {
      place(kFakeWithoutUnicode, bin_);
    }
    place(kFakeLibrary, bin_ / ".." / "Frameworks");  // later candidates are not tried
    place(kFakeLibrary, loader_path_);
    EXPECT_EQ(run().out, "OK\nA\n") << (damaged ? "damaged" : "missing entry point");
    fs::remove(loader_path_ / "libpdfium.so");
    expect_load_error(run());
  }
}

TEST_F(LibrarySearch, ErrorDescribesTheLoaderSearchNotTheCandidate) {
  place_damaged(bin_);
  place(kFakeWithoutUnicode, loader_path_);
  const auto output = run();
  expect_load_error(output);
  EXPECT_NE(output.out.find("FPDFText_GetUnicode"), std::string::npos) << output.out;
}

TEST_F(LibrarySearch, NoLibraryAnywhere) { expect_load_error(run()); }

// The real library of the build, on PDFs made by the fixture writer.
class RealLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(TALLYVANE_BINARY_DIR) / "bin" / "libpdfium.so")) {
      GTEST_SKIP() << "libpdfium.so has not been built in this build folder";
    }
  }
  fs::path pdf(const std::string& name, const std::vector<PdfPage>& pages) const {
    return dir_.write(name, testing::write_pdf(pages));
  }
  ScratchDir dir_;
};

PdfPage page_with(std::string text, double x, double y) {
  PdfPage page;
  page.runs.push_back({std::move(text), x, y, 12});
  return page;
}

TEST_F(RealLibrary, ReadsTheStandardInvoice) {
  const auto path = pdf("invoice.pdf", {testing::standard_invoice_page()});
  const auto text = extract_text_from_pdf(path);
  ASSERT_TRUE(text.ok()) << text.error();
  for (const char* part : {"发票号码：25110000000012345678", "北京星河科技有限公司", "91110108MA01ABCD2X",
                           "*餐饮服务*餐费", "价税合计（大写）"}) {
    EXPECT_NE(text->find(part), std::string::npos) << part << " in " << *text;
  }
  const auto page = extract_text_with_coords(path);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_NEAR(page->page_width, 595.28, 0.01);
  EXPECT_NEAR(page->page_height, 841.89, 0.01);
  const auto first = std::find_if(page->texts.begin(), page->texts.end(),
                                  [](const TextWithCoords& c) { return c.text == "票"; });
  ASSERT_NE(first, page->texts.end());
  EXPECT_NEAR(first->x, 268, 0.5);  // 电子发票 starts at 220 in 16 pt
  EXPECT_GT(first->y, 780);
  EXPECT_GT(first->width, 0);
  EXPECT_GT(first->height, 0);
}

TEST_F(RealLibrary, ReadsEveryFixtureLayoutLineByLine) {
  testing::InvoiceFields older;
  older.code = "037002000211";
  older.number = "52913407";
  const std::vector<std::tuple<const char*, PdfPage, std::vector<std::string>>> layouts = {
      {"older", testing::older_invoice_page(older),
       {"发票代码：037002000211", "发票号码：52913407", "购 名称：北京星河科技有限公司",
        "价税合计（大写） 壹佰圆整 （小写）¥100.00"}},
      {"railway", testing::railway_ticket_page(),
       {"电子发票（铁路电子客票）", "票价：￥100.00",
        "购买方名称：北京星河科技有限公司 统一社会信用代码：91110108MA01ABCD2X"}},
      {"mixed_fonts", testing::mixed_font_page(), {"发票号码：12345678", "价税合计（小写）Total 1,234.50"}},
  };
  for (const auto& [name, page, expected_lines] : layouts) {
    const auto text = extract_text_from_pdf(pdf(std::string(name) + ".pdf", {page}));
    ASSERT_TRUE(text.ok()) << name << ": " << text.error();
    const auto lines = lines_of(*text);
    for (const auto& line : expected_lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << name << ": " << line << " in\n" << *text;
    }
  }
}

TEST_F(RealLibrary, TwoPagesEachEndWithALineFeed) {
  const auto text = extract_text_from_pdf(pdf("two.pdf", {page_with("甲", 100, 700), page_with("乙", 100, 700)}));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "甲\n乙\n");
}

TEST_F(RealLibrary, ReadsRotatedAndOffsetPagesWhole) {
  PdfPage rotated = testing::standard_invoice_page();
  rotated.rotate = 90;
  PdfPage offset = testing::standard_invoice_page();
  for (auto& run : offset.runs) {
    run.x += 1000;
    run.y += 2000;
  }
  offset.media_box[0] += 1000;
  offset.media_box[2] += 1000;
  offset.media_box[1] += 2000;
  offset.media_box[3] += 2000;
  PdfPage huge = page_with("角落", 14000, 14000);
  huge.media_box[2] = huge.media_box[3] = 14400;
  for (const auto& [name, page, expected] :
       {std::tuple{"rotated.pdf", rotated, "发票号码：25110000000012345678"},
        std::tuple{"offset.pdf", offset, "发票号码：25110000000012345678"},
        std::tuple{"huge.pdf", huge, "角落"}}) {
    const auto text = extract_text_from_pdf(pdf(name, {page}));
    ASSERT_TRUE(text.ok()) << name << ": " << text.error();
    EXPECT_NE(text->find(expected), std::string::npos) << name << ": " << *text;
  }
}

TEST_F(RealLibrary, ZeroPages) {
  const auto path = pdf("empty.pdf", {});
  const auto text = extract_text_from_pdf(path);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, "");
  const auto page = extract_text_with_coords(path);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error().rfind("获取第一页失败: ", 0), 0u) << page.error();
}

TEST_F(RealLibrary, DocumentsThatCannotBeOpened) {
  const auto plain = pdf("plain.pdf", {testing::standard_invoice_page()});
  const auto locked = dir_.path() / "locked.pdf";
  ASSERT_TRUE(testing::encrypt_pdf(plain, locked, "secret"));
  const auto notes = dir_.write("notes.pdf", "这不是 PDF\n");
  for (const auto& path : {locked, notes, dir_.path() / "missing.pdf"}) {
    const auto text = extract_text_from_pdf(path);
    ASSERT_FALSE(text.ok()) << path;
    EXPECT_EQ(text.error().rfind("PDF打开失败: ", 0), 0u) << text.error();
    const auto page = extract_text_with_coords(path);
    ASSERT_FALSE(page.ok()) << path;
    EXPECT_EQ(page.error().rfind("PDF打开失败: ", 0), 0u) << page.error();
  }
}

TEST_F(RealLibrary, TruncatedDocumentsNeverCrash) {
  const std::string whole = testing::write_pdf({testing::standard_invoice_page(), page_with("乙", 100, 700)});
  for (const size_t length : {size_t{10}, whole.size() / 3, whole.size() / 2, whole.size() - 30}) {
    const auto path = dir_.write("cut.pdf", whole.substr(0, length));
    const auto text = extract_text_from_pdf(path);
    const auto page = extract_text_with_coords(path);
    if (!text.ok()) EXPECT_EQ(text.error().rfind("PDF打开失败: ", 0), 0u) << text.error();
    if (!page.ok()) EXPECT_FALSE(page.error().empty());
  }
}

// One reader over every real invoice, twice and in two orders, gives what
// the extraction functions give with a fresh PDFium for each call (on a
// thread of their own: on the reader's thread they would share its engine).
TEST_F(RealLibrary, ReaderGivesWhatTheExtractionFunctionsGiveOnRealInvoices) {
  const std::vector<fs::path> files = testing::real_invoice_paths();
  ASSERT_FALSE(files.empty());
  std::vector<fs::path> order = files;
  order.insert(order.end(), files.rbegin(), files.rend());
  PdfReader reader;
  for (const auto& path : order) {
    SCOPED_TRACE(path.filename().string());
    const DocumentText document = reader.read(path);
    const auto [text, page] = std::async(std::launch::async, [&] {
                                return std::pair(extract_text_from_pdf(path), extract_text_with_coords(path));
                              }).get();
    ASSERT_TRUE(text.ok() && document.text.ok()) << (text ? document.text.error() : text.error());
    EXPECT_EQ(*document.text, *text);
    ASSERT_TRUE(page.ok() && document.first_page.ok());
    EXPECT_EQ(document.first_page->page_width, page->page_width);
    EXPECT_EQ(document.first_page->page_height, page->page_height);
    ASSERT_EQ(document.first_page->texts.size(), page->texts.size());
    for (size_t i = 0; i < page->texts.size(); ++i) {
      const TextWithCoords& a = document.first_page->texts[i];
      const TextWithCoords& b = page->texts[i];
      EXPECT_TRUE(a.text == b.text && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height)
          << "character " << i;
    }
  }
}

// A document the engine would need more memory for than it may have (a
// sparse file past the ceiling stands in for a hostile one) fails to open,
// alone: the reader goes on with a fresh engine.
TEST_F(RealLibrary, DocumentPastTheMemoryCeilingFailsAlone) {
  const auto good = pdf("good.pdf", {testing::standard_invoice_page()});
  const auto huge = dir_.path() / "huge.pdf";
  {
    std::ofstream out(huge, std::ios::binary);
    out << "%PDF-1.4\n";
  }
  fs::resize_file(huge, std::uintmax_t{600} << 20);
  {
    PdfReader reader;
    const DocumentText before = reader.read(good);
    ASSERT_TRUE(before.text.ok()) << before.text.error();
    const DocumentText failed = reader.read(huge);
    ASSERT_FALSE(failed.text.ok());
    EXPECT_EQ(failed.text.error(), "PDF打开失败: 该文件所需内存超过上限");
    EXPECT_FALSE(failed.first_page.ok());
    const DocumentText after = reader.read(good);
    ASSERT_TRUE(after.text.ok()) << after.text.error();
    EXPECT_EQ(*after.text, *before.text);
  }
  const auto alone = extract_text_from_pdf(huge);
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error(), "PDF打开失败: 该文件所需内存超过上限");
}

PdfPage numbered_page(int number) {
  PdfPage page;
  page.runs.push_back({"page " + std::to_string(number), 100, 700, 12, testing::Font::latin});
  return page;
}

// Page trees are judged by the objects the file defines, written out or
// packed into object streams: distinct pages are read, the first
// kMaxPagesRead of them; a tree that lists one page more often than the file
// has objects is refused; one that lists no more pages than are read is
// read as it lists them.
TEST_F(RealLibrary, PageTreesAreJudgedByTheObjectsTheFileDefines) {
  const int listed = kMaxPagesRead + 10;
  std::vector<PdfPage> pages;
  std::string first_pages;
  for (int number = 1; number <= listed; ++number) {
    pages.push_back(numbered_page(number));
    if (number <= kMaxPagesRead) first_pages += "page " + std::to_string(number) + "\n";
  }
  std::vector<fs::path> distinct = {pdf("distinct.pdf", pages)};
  if (testing::pack_pdf_objects(distinct[0], dir_.path() / "packed.pdf")) {
    distinct.push_back(dir_.path() / "packed.pdf");
  }
  for (const auto& path : distinct) {
    const auto text = extract_text_from_pdf(path);
    ASSERT_TRUE(text.ok()) << path << ": " << text.error();
    EXPECT_EQ(*text, first_pages) << path;
  }
  const auto repeated = dir_.write("repeated.pdf", testing::write_pdf_listing_pages({numbered_page(1)}, listed));
  const std::string refused = "PDF打开失败: 页面树异常 (列出 " + std::to_string(listed) + " 页，文件只含 8 个对象)";
  EXPECT_EQ(extract_text_from_pdf(repeated).error(), refused);
  EXPECT_EQ(extract_text_with_coords(repeated).error(), refused);
  const auto few = dir_.write("few.pdf", testing::write_pdf_listing_pages({numbered_page(1)}, 3));
  const auto few_text = extract_text_from_pdf(few);
  ASSERT_TRUE(few_text.ok()) << few_text.error();
  EXPECT_EQ(*few_text, "page 1\npage 1\npage 1\n");
}

// A document that keeps the engine busy past the reader's time budget (the
// decompression bomb of the fixtures takes seconds to reach the memory
// ceiling) fails with the timeout, alone: the reader reads on with a fresh
// engine. (The good document draws in a built-in font: it takes a few
// milliseconds.)
TEST_F(RealLibrary, ADocumentPastItsTimeBudgetFailsAlone) {
  const fs::path bomb = fs::path(TALLYVANE_FIXTURES_DIR) / "hostile" / "pdf_48k_18s_1800MB.pdf";
  const auto good = pdf("good.pdf", {numbered_page(1), numbered_page(2)});
  PdfReader reader(std::chrono::milliseconds(200));
  const DocumentText before = reader.read(good);
  ASSERT_TRUE(before.text.ok()) << before.text.error();
  const DocumentText failed = reader.read(bomb);
  EXPECT_EQ(failed.text.error(), "该文件处理超时");
  EXPECT_EQ(failed.first_page.error(), "该文件处理超时");
  const DocumentText after = reader.read(good);
  ASSERT_TRUE(after.text.ok()) << after.text.error();
  EXPECT_EQ(*after.text, *before.text);
}

TEST_F(RealLibrary, ReadsEmbeddedFontInvoices) {
  const auto path = dir_.write("cairo.pdf", testing::write_cairo_pdf({testing::standard_invoice_page()}));
  const auto text = extract_text_from_pdf(path);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("北京星河科技有限公司"), std::string::npos) << *text;
  const auto page = extract_text_with_coords(path);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_FALSE(page->texts.empty());
}

}  // namespace
}  // namespace tallyvane
