// libpdfium.so as the programs load it: it must answer exactly as the same
// engine module does under Node, and fail safely on bad input and misuse.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pdf_writer.h"
#include "pdfium_api.h"
#include "pdfium_test_files.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace tallyvane::testing {
namespace {

using pdfium::Api;
using pdfium::FileAccess;
using pdfium::RectF;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Empty when both dumps agree, else where and how they first differ.
std::string first_difference(const std::string& native, const std::string& node) {
  // Splits both dumps into lines with std::getline, so a final newline adds no empty last line,
  // while "a\n\nb" still gives three lines with an empty middle one.
  const auto a = lines_of(native);
  const auto b = lines_of(node);
  // Runs to the longer of the two lists, so output that stops early shows "<end of output>" on its
  // side and still counts as a difference.
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::string left = i < a.size() ? a[i] : "<end of output>";
    const std::string right = i < b.size() ? b[i] : "<end of output>";
    if (left != right) {
      // Gives a 1-based line number and cuts each side to 300 characters, so one long line cannot
      // flood the failure message.
      return "line " + std::to_string(i + 1) + "\n  libpdfium.so: " + left.substr(0, 300) +
             "\n  under Node:   " + right.substr(0, 300);
    }
  }
  return "";
}

// Runs the native dump against the library and the Node script against its module, both on the
// same file list from the current directory, and expects their standard output to match line for
// line.
void expect_same_as_node(const std::vector<std::string>& files) {
  // An empty PDFIUM_NODE means there is no Node to compare with, so the test is skipped rather
  // than failed.
  if (std::string(PDFIUM_NODE).empty()) GTEST_SKIP() << "node is not installed";
  std::vector<std::string> native_args = {PDFIUM_DUMP, PDFIUM_LIBRARY};
  std::vector<std::string> node_args = {PDFIUM_NODE, PDFIUM_NODE_SCRIPT, PDFIUM_NODE_MODULES_DIR};
  native_args.insert(native_args.end(), files.begin(), files.end());
  node_args.insert(node_args.end(), files.begin(), files.end());
  const ProgramOutput native = run_program(native_args, ".");
  const ProgramOutput node = run_program(node_args, ".");
  // Both runs must succeed before their outputs are compared; a failing run reports its standard
  // error.
  ASSERT_EQ(native.exit_code, 0) << "pdfium_dump failed: " << native.err;
  ASSERT_EQ(node.exit_code, 0) << "pdfium_dump.cjs failed: " << node.err;
  // Two empty outputs would agree, so the native output must hold something.
  ASSERT_FALSE(native.out.empty());
  EXPECT_EQ(first_difference(native.out, node.out), "");
}

TEST(PdfiumFidelity, RealInvoicesReadAsUnderNode) {
  std::vector<std::string> files;
  // The assertion keeps an empty fixture list from passing without reading anything.
  for (const auto& file : fixture_invoices()) files.push_back(file.string());
  ASSERT_FALSE(files.empty());
  expect_same_as_node(files);
}

TEST(PdfiumFidelity, GeneratedAndBrokenFilesReadAsUnderNode) {
  ScratchDir dir;
  std::vector<std::string> files;
  auto pdfs = generated_pdfs();
  // Broken files are added to the generated ones so that one run of each program covers both
  // kinds; each is written to the scratch folder under its name plus ".pdf".
  for (auto& broken : broken_pdfs()) pdfs.push_back(broken);
  for (const auto& pdf : pdfs) files.push_back(dir.write(pdf.name + ".pdf", pdf.bytes).string());
  expect_same_as_node(files);
}

TEST(PdfiumExports, ExactlyTheEntryPointsTheProgramsBind) {
  // nm -D --defined-only lists the dynamic symbols the library itself defines, one per line as
  // address, kind, name.
  const ProgramOutput symbols = run_program({PDFIUM_NM, "-D", "--defined-only", PDFIUM_LIBRARY}, ".");
  ASSERT_EQ(symbols.exit_code, 0);
  std::vector<std::string> names;
  for (const auto& line : lines_of(symbols.out)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    // A line with fewer than three fields fails the extraction and is skipped.
    if (fields >> address >> kind >> name) names.push_back(name);
  }
  // Sorting removes nm's order; the expected list is in byte order, so "FPDFText_" comes before
  // "FPDF_" because 'T' sorts before '_'. Any extra or missing export fails the test.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "FPDFText_ClosePage", "FPDFText_CountChars", "FPDFText_GetBoundedText",
                       "FPDFText_GetLooseCharBox", "FPDFText_GetUnicode", "FPDFText_LoadPage",
                       "FPDF_CloseDocument", "FPDF_ClosePage", "FPDF_DestroyLibrary",
                       "FPDF_GetLastError", "FPDF_GetPageCount", "FPDF_GetPageHeightF",
                       "FPDF_GetPageWidthF", "FPDF_InitLibrary", "FPDF_LoadCustomDocument",
                       "FPDF_LoadPage", "tallyvane_pdfium_engine_state",
                       "tallyvane_pdfium_memory_limits", "tallyvane_pdfium_time_limit"}));
}

// --- in process ------------------------------------------------------------

int read_string(void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
  // The engine's read callback: param is the std::string that holds the whole document.
  const auto* bytes = static_cast<const std::string*>(param);
  // Checking position first and then comparing size with what is left avoids overflow in position
  // + size. For example, with 100 bytes, position 90 and size 20, 20 > 10 gives 0, a failed read;
  // a full copy gives 1.
  if (position > bytes->size() || size > bytes->size() - position) return 0;
  std::memcpy(buffer, bytes->data() + position, size);
  return 1;
}

// A read callback that fails on every call, for file access that must never yield a byte.
int refuse_read(void*, unsigned long, unsigned char*, unsigned long) { return 0; }

// The library is opened once for the whole suite and its entry points bound; each test then runs
// between init_library in SetUp and destroy_library in TearDown.
class PdfiumLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW resolves every symbol at open, so a missing one fails here rather than partway
    // through a test; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    handle_ = dlopen(PDFIUM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto bound = pdfium::bind_api(handle_);
    ASSERT_TRUE(bound.ok()) << bound.error();
    api_ = bound.value();
  }

  void SetUp() override {
    // When the suite setup failed, each test stops here instead of calling through an unbound API.
    ASSERT_NE(handle_, nullptr);
    api_.init_library();
  }
  void TearDown() override {
    if (handle_) api_.destroy_library();
  }

  void* load(const std::string& bytes) {
    // The bytes go into a member because the FileAccess points at them, and a document may read
    // through it after the load returns; each load replaces the previous bytes.
    access_bytes_ = bytes;
    FileAccess access{access_bytes_.size(), read_string, &access_bytes_};
    return api_.load_custom_document(&access, nullptr);
  }

  // The whole text of the first page.
  std::u16string first_page_text(void* document) {
    // Placeholder strings stand for a page or text page that did not load, so callers compare
    // strings instead of checking handles.
    void* page = api_.load_page(document, 0);
    if (!page) return u"<no page>";
    void* text_page = api_.text_load_page(page);
    if (!text_page) {
      // On this failure path the page is closed, so no handle is left open.
      api_.close_page(page);
      return u"<no text>";
    }
    const float width = api_.get_page_width(page);
    const float height = api_.get_page_height(page);
    // A first call with a null buffer returns the number of UTF-16 units in the whole page
    // rectangle (left 0, top height, right width, bottom 0); the buffer then gets one more unit
    // for the terminator.
    const int needed = api_.text_get_bounded_text(text_page, 0, height, width, 0, nullptr, 0);
    std::vector<unsigned short> units(static_cast<size_t>(needed) + 1);
    const int count = api_.text_get_bounded_text(text_page, 0, height, width, 0, units.data(),
                                                 static_cast<int>(units.size()));
    api_.text_close_page(text_page);
    api_.close_page(page);
    // A negative count gives an empty string. When the count includes the terminator, as
    // BoundedTextFillsWhatTheCallerBufferHolds expects, the string ends with a zero unit; find and
    // equality are unaffected.
    return std::u16string(units.begin(), units.begin() + std::max(count, 0));
  }

  // Handle and API are shared by every test in the suite; access_bytes_ belongs to each test.
  static inline void* handle_ = nullptr;
  static inline Api api_{};
  std::string access_bytes_;
};

TEST_F(PdfiumLibrary, BrokenFilesGiveNoDocumentAndTheLibraryKeepsWorking) {
  const std::string good = write_pdf({standard_invoice_page()});
  for (const auto& broken : broken_pdfs()) {
    SCOPED_TRACE(broken.name);
    // Each broken file must yield no document and a nonzero error, and a good invoice loaded right
    // after must still read, so a failed load leaves the engine usable.
    EXPECT_EQ(load(broken.bytes), nullptr);
    EXPECT_NE(api_.get_last_error(), 0UL);
    void* document = load(good);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(api_.get_page_count(document), 1);
    EXPECT_NE(first_page_text(document).find(u"北京星河科技有限公司"), std::u16string::npos);
    api_.close_document(document);
  }
}

TEST_F(PdfiumLibrary, UnreadableOrMissingFileAccessIsAFileError) {
  // Three ways a read can fail: a callback that refuses, no callback at all, and no FileAccess.
  // Each must give FPDF_ERR_FILE instead of a crash, even though the first two claim 1000 bytes.
  FileAccess refusing{1000, refuse_read, nullptr};
  EXPECT_EQ(api_.load_custom_document(&refusing, nullptr), nullptr);
  EXPECT_EQ(api_.get_last_error(), 2UL);  // FPDF_ERR_FILE
  FileAccess no_callback{1000, nullptr, nullptr};
  EXPECT_EQ(api_.load_custom_document(&no_callback, nullptr), nullptr);
  EXPECT_EQ(api_.get_last_error(), 2UL);
  EXPECT_EQ(api_.load_custom_document(nullptr, nullptr), nullptr);
  EXPECT_EQ(api_.get_last_error(), 2UL);
}

TEST_F(PdfiumLibrary, EncryptedFileNeedsItsPassword) {
  ScratchDir dir;
  const auto plain = dir.write("plain.pdf", write_pdf({standard_invoice_page()}));
  const auto locked = dir.path() / "locked.pdf";
  // The locked copy is made with qpdf; where qpdf is absent the test is skipped.
  if (!encrypt_pdf(plain, locked, "s3cret")) GTEST_SKIP() << "qpdf is not available";
  access_bytes_ = read_file(locked);
  FileAccess access{access_bytes_.size(), read_string, &access_bytes_};
  EXPECT_EQ(api_.load_custom_document(&access, nullptr), nullptr);
  EXPECT_EQ(api_.get_last_error(), 4UL);  // FPDF_ERR_PASSWORD
  // The same access serves both loads: without the password the result is FPDF_ERR_PASSWORD, with
  // it the document opens.
  void* document = api_.load_custom_document(&access, "s3cret");
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(api_.get_page_count(document), 1);
  api_.close_document(document);
}

TEST_F(PdfiumLibrary, StaleAndForeignHandlesAreIgnored) {
  void* document = load(write_pdf({standard_invoice_page()}));
  ASSERT_NE(document, nullptr);
  void* page = api_.load_page(document, 0);
  ASSERT_NE(page, nullptr);
  void* text_page = api_.text_load_page(page);
  ASSERT_NE(text_page, nullptr);

  // A handle of the wrong kind, or one never given out.
  int not_a_handle = 0;
  // Handles of the wrong kind get neutral answers: page count 0, width 0, character count -1 and
  // null pages.
  EXPECT_EQ(api_.get_page_count(page), 0);
  EXPECT_EQ(api_.get_page_width(document), 0.0f);
  EXPECT_EQ(api_.text_count_chars(page), -1);
  EXPECT_EQ(api_.load_page(&not_a_handle, 0), nullptr);
  EXPECT_EQ(api_.text_load_page(nullptr), nullptr);
  RectF box{};
  // A null output box, or an index as large as 1 << 30, far past the page's characters, gives 0
  // instead of a write.
  EXPECT_EQ(api_.text_get_loose_char_box(text_page, 0, nullptr), 0);
  EXPECT_EQ(api_.text_get_loose_char_box(text_page, 1 << 30, &box), 0);

  api_.text_close_page(text_page);
  api_.close_page(page);
  api_.close_document(document);
  // Closed handles are gone: using or closing them again does nothing.
  EXPECT_EQ(api_.get_page_count(document), 0);
  // After closing, the old handles answer as unknown ones, and closing a page or document a second
  // time must do nothing.
  EXPECT_EQ(api_.text_count_chars(text_page), -1);
  api_.close_page(page);
  api_.close_document(document);

  // Handles do not outlive their library instance.
  void* second = load(write_pdf({standard_invoice_page()}));
  ASSERT_NE(second, nullptr);
  // A document loaded before destroy_library and init_library belongs to the old instance, so the
  // new one answers 0 for it.
  api_.destroy_library();
  api_.init_library();
  EXPECT_EQ(api_.get_page_count(second), 0);
  api_.close_document(second);
}

TEST_F(PdfiumLibrary, CallsWithoutAnInitialisedLibraryFail) {
  // With the engine destroyed, a load fails with FPDF_ERR_UNKNOWN until init_library runs again.
  api_.destroy_library();
  EXPECT_EQ(load(write_pdf({standard_invoice_page()})), nullptr);
  EXPECT_EQ(api_.get_last_error(), 1UL);  // FPDF_ERR_UNKNOWN
  api_.init_library();
  void* document = load(write_pdf({standard_invoice_page()}));
  EXPECT_NE(document, nullptr);
  api_.close_document(document);
}

TEST_F(PdfiumLibrary, RepeatedCyclesGiveTheSameText) {
  const std::string pdf = write_pdf({older_invoice_page()});
  std::u16string first;
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    // The first cycle uses SetUp's init_library and every cycle ends in destroy_library, so each
    // later cycle starts its own engine; all three must give the text of the first.
    if (cycle > 0) api_.init_library();
    void* document = load(pdf);
    ASSERT_NE(document, nullptr);
    const std::u16string text = first_page_text(document);
    if (cycle == 0) first = text;
    EXPECT_EQ(text, first);
    EXPECT_NE(text.find(u"北京星河科技有限公司"), std::u16string::npos);
    api_.close_document(document);
    api_.destroy_library();
  }
}

// Each thread has an engine of its own: threads read at the same time and
// get what one thread alone gets, and a handle is nothing on another thread.
TEST_F(PdfiumLibrary, EachThreadReadsInAnEngineOfItsOwn) {
  std::vector<std::string> pdfs;
  for (const auto& path : fixture_invoices()) {
    // Binary mode keeps the fixture bytes exactly as they are on disk.
    std::ifstream in(path, std::ios::binary);
    pdfs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(pdfs.empty());
  // Reference texts are read on this thread alone, before any other thread starts.
  std::vector<std::u16string> alone;
  for (const auto& pdf : pdfs) {
    void* document = load(pdf);
    alone.push_back(first_page_text(document));
    api_.close_document(document);
  }
  // This document stays open on the main thread while the other threads run.
  void* mine = load(pdfs[0]);
  ASSERT_NE(mine, nullptr);

  std::atomic<int> foreign_answers{0};
  std::atomic<int> different{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // A thread that has not called init_library must have no engine.
      if (api_.engine_state() != pdfium::kEngineNone) ++different;
      api_.init_library();
      // The main thread's document must be unknown to this thread's engine.
      if (api_.get_page_count(mine) != 0 || api_.load_page(mine, 0) != nullptr) ++foreign_answers;
      for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < pdfs.size(); ++i) {
          // Each thread reads the shared pdfs strings directly through read_string; they are only
          // read, never written.
          FileAccess access{pdfs[i].size(), read_string, &pdfs[i]};
          void* document = api_.load_custom_document(&access, nullptr);
          if (first_page_text(document) != alone[i]) ++different;
          api_.close_document(document);
        }
      }
      api_.destroy_library();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(foreign_answers, 0);
  EXPECT_EQ(different, 0);
  // The main thread's engine, and its document, must be untouched by the threads starting and
  // destroying their own.
  EXPECT_EQ(api_.get_page_count(mine), 1);  // this thread's engine was left alone
  api_.close_document(mine);
}

TEST_F(PdfiumLibrary, EngineStateTellsWhenADocumentStoppedTheEngine) {
  EXPECT_EQ(api_.engine_state(), pdfium::kEngineReady);
  // More than the engine may hold, by itself: it stops before a byte is read.
  FileAccess huge{600ul << 20, refuse_read, nullptr};
  EXPECT_EQ(api_.load_custom_document(&huge, nullptr), nullptr);
  EXPECT_EQ(api_.engine_state(), pdfium::kEngineOutOfMemoryAlone);
  // A stopped engine refuses further loads until init_library gives a fresh one.
  EXPECT_EQ(load(write_pdf({standard_invoice_page()})), nullptr);

  api_.init_library();  // a fresh engine
  EXPECT_EQ(api_.engine_state(), pdfium::kEngineReady);
  void* document = load(write_pdf({standard_invoice_page()}));
  EXPECT_NE(document, nullptr);
  api_.close_document(document);
  api_.destroy_library();
  // After destroy_library the state is kEngineNone; the init_library that follows leaves TearDown
  // an engine to destroy.
  EXPECT_EQ(api_.engine_state(), pdfium::kEngineNone);
  api_.init_library();
}

TEST_F(PdfiumLibrary, TimeLimitStopsTheEngine) {
  const std::string bomb = read_file(std::filesystem::path(TALLYVANE_FIXTURES_DIR) / "hostile" /
                                     "pdf_48k_18s_1800MB.pdf");
  ASSERT_FALSE(bomb.empty());
  api_.time_limit(100);
  void* bombed = load(bomb);  // it unpacks its page as the page loads
  ASSERT_NE(bombed, nullptr);
  // The document opens within the limit, but loading its page runs out of time and leaves the
  // engine timed out and refusing loads.
  EXPECT_EQ(api_.load_page(bombed, 0), nullptr);
  EXPECT_EQ(api_.engine_state(), pdfium::kEngineTimedOut);
  api_.close_document(bombed);
  EXPECT_EQ(load(write_pdf({standard_invoice_page()})), nullptr);

  api_.init_library();  // a fresh engine, without the limit
  EXPECT_EQ(api_.engine_state(), pdfium::kEngineReady);
  api_.time_limit(1);  // less than the invoice takes
  // Setting 0 after 1 lifts the limit: the invoice then loads and the engine stays ready.
  api_.time_limit(0);
  void* document = load(write_pdf({standard_invoice_page()}));
  EXPECT_NE(document, nullptr);
  api_.close_document(document);
  EXPECT_EQ(api_.engine_state(), pdfium::kEngineReady);
}

// A readable document of more than `bytes`: an invoice, then blanks, then
// its trailer again, so that the engine finds its cross-reference table.
std::string padded_invoice(std::size_t bytes) {
  const std::string pdf = write_pdf({standard_invoice_page()});
  // rfind finds the last "startxref", so the copied tail holds the trailer's offset and end
  // marker. The invoice stays first and unchanged, so that offset still points at its table. The
  // result is the invoice, `bytes` blanks, a newline, and the tail.
  const std::size_t trailer = pdf.rfind("startxref");
  return pdf + std::string(bytes, ' ') + "\n" + pdf.substr(trailer);
}

// An engine that grew past its share (here by the copy of a large file)
// holds the process's one grant: an engine on another thread that needs it
// waits until the first one's document closes, which retires the first
// engine; the thread then starts a fresh one.
TEST_F(PdfiumLibrary, OneEngineAtATimeGrowsPastItsShareAndIsRetiredAfterItsDocument) {
  unsigned long long share = 0;
  unsigned long long ceiling = 0;
  // memory_limits writes the per-engine share and the ceiling; the test needs a ceiling above the
  // share.
  api_.memory_limits(&share, &ceiling);
  ASSERT_GT(share, 0u);
  ASSERT_GT(ceiling, share);
  // A file of more than one share forces this engine past its share as it copies the bytes.
  const std::string large = padded_invoice(share);
  void* document = load(large);
  ASSERT_NE(document, nullptr);
  EXPECT_NE(first_page_text(document).find(u"北京星河科技有限公司"), std::u16string::npos);

  std::atomic<bool> other_loaded{false};
  std::thread other([&] {
    api_.init_library();
    // The other thread uses its own copy of the bytes, so its load does not share the main
    // thread's string.
    std::string bytes = large;
    FileAccess access{bytes.size(), read_string, &bytes};
    void* its_document = api_.load_custom_document(&access, nullptr);
    other_loaded = its_document != nullptr;
    api_.close_document(its_document);
    EXPECT_EQ(api_.engine_state(), pdfium::kEngineNone);
    api_.destroy_library();
  });
  // After 300 ms the other thread must still be waiting for the grant this engine holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(other_loaded) << "two engines grew past their share at once";
  EXPECT_EQ(api_.engine_state(), pdfium::kEngineReady);
  // Closing the document retires this engine (state kEngineNone), which frees the grant for the
  // waiting thread.
  api_.close_document(document);
  EXPECT_EQ(api_.engine_state(), pdfium::kEngineNone);
  other.join();
  EXPECT_TRUE(other_loaded);

  // The retired engine refuses loads until init_library starts a fresh one.
  EXPECT_EQ(load(write_pdf({standard_invoice_page()})), nullptr);  // retired
  api_.init_library();
  void* small = load(write_pdf({standard_invoice_page()}));
  EXPECT_NE(small, nullptr);
  api_.close_document(small);
  // A small document keeps the fresh engine within its share, so it stays ready after closing.
  EXPECT_EQ(api_.engine_state(), pdfium::kEngineReady);  // kept within its share
}

TEST_F(PdfiumLibrary, BoundedTextFillsWhatTheCallerBufferHolds) {
  void* document = load(write_pdf({standard_invoice_page()}));
  ASSERT_NE(document, nullptr);
  void* page = api_.load_page(document, 0);
  void* text_page = api_.text_load_page(page);
  const float width = api_.get_page_width(page);
  const float height = api_.get_page_height(page);
  const int needed = api_.text_get_bounded_text(text_page, 0, height, width, 0, nullptr, 0);
  // At least 11 units, so the four-unit partial read below takes only part of the text.
  ASSERT_GT(needed, 10);

  // Filled with 0xffff so that units the library writes can be told from those it leaves alone.
  std::vector<unsigned short> whole(static_cast<size_t>(needed) + 1, 0xffff);
  // A buffer length far beyond the text copies the text and its terminator.
  EXPECT_EQ(api_.text_get_bounded_text(text_page, 0, height, width, 0, whole.data(), INT_MAX),
            needed + 1);
  EXPECT_EQ(whole[static_cast<size_t>(needed)], 0);

  std::vector<unsigned short> part(5, 0xffff);
  // A buffer length of 4 gives exactly four units with no terminator, and the fifth unit keeps its
  // 0xffff.
  EXPECT_EQ(api_.text_get_bounded_text(text_page, 0, height, width, 0, part.data(), 4), 4);
  EXPECT_TRUE(std::equal(part.begin(), part.begin() + 4, whole.begin()));
  EXPECT_EQ(part[4], 0xffff);

  api_.text_close_page(text_page);
  api_.close_page(page);
  api_.close_document(document);
}

}  // namespace
}  // namespace tallyvane::testing
