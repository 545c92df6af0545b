#include "commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "invoice_fixtures.h"
#include "pdf_writer.h"
#include "private_tmpdir.h"
#include "rar_writer.h"
#include "scratch_dir.h"
#include "text_util.h"
#include "unprivileged.h"
#include "utf8_locale.h"
#include "zip_writer.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::PrivateTmpdir;
using testing::ScratchDir;

const bool utf8_ctype = use_utf8_ctype();

// A PDF whose text reads, with a total of 100.00 that the engine finds.
std::string invoice_pdf() {
  static const std::string bytes = testing::write_pdf({testing::standard_invoice_page()});
  return bytes;
}

// Named .pdf but no PDF at all: analysed, and failed.
const std::string kNotAPdf = "not a pdf";

InvoiceResult invoice_with(std::optional<double> amount) {
  InvoiceResult invoice;
  invoice.amount = amount;
  return invoice;
}

std::vector<std::string> folder_names(const AnalysisResult& result) {
  std::vector<std::string> names;
  for (const auto& folder : result.folders) names.push_back(folder.folder_name);
  return names;
}

std::vector<std::string> skipped_names(const AnalysisResult& result) {
  std::vector<std::string> names;
  for (const auto& skipped : result.skipped_files) names.push_back(skipped.file_name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> invoice_names(const AnalysisResult& result) {
  std::vector<std::string> names;
  for (const auto& folder : result.folders) {
    for (const auto& invoice : folder.invoices) names.push_back(invoice.file_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// Pure helpers

struct SkippedCase {
  std::string path;
  SkippedFile expected;
};

class SkippedFiles : public ::testing::TestWithParam<SkippedCase> {};

TEST_P(SkippedFiles, DescribeThePath) {
  const SkippedFile made = make_skipped_file(GetParam().path);
  EXPECT_EQ(made.file_name, GetParam().expected.file_name);
  EXPECT_EQ(made.file_path, GetParam().expected.file_path);
  EXPECT_EQ(made.extension, GetParam().expected.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SkippedFiles,
    ::testing::Values(SkippedCase{"/a/readme", {"readme", "/a/readme", ""}},
                      SkippedCase{"/a/Scan.JPG", {"Scan.JPG", "/a/Scan.JPG", ".JPG"}},
                      SkippedCase{"/a/b.tar.gz", {"b.tar.gz", "/a/b.tar.gz", ".gz"}},
                      SkippedCase{"/a/end.", {"end.", "/a/end.", "."}},
                      SkippedCase{"/", {"", "/", ""}},
                      SkippedCase{"/a/\xB7\xA2.txt", {"发.txt", "/a/发.txt", ".txt"}},
                      SkippedCase{"/a/\xFF.txt", {"\uFFFD.txt", "/a/\uFFFD.txt", ".txt"}}));

TEST(ResultBuilding, SortsFoldersByNameBytes) {
  FolderGroups groups;
  for (const char* path : {"/r/发票", "/r/b", "/r/2024", "/r/Ba", "/r/B"}) {
    groups[path].push_back(invoice_with(1.0));
  }
  const auto result = build_analysis_result(std::move(groups), "label", {});
  EXPECT_EQ(folder_names(result), (std::vector<std::string>{"2024", "B", "Ba", "b", "发票"}));
}

TEST(ResultBuilding, SumsAndCountsPerFolderAndOverall) {
  FolderGroups groups;
  groups["/x/发票"] = {invoice_with(10.5), invoice_with(std::nullopt), invoice_with(2.25)};
  groups["/y/发票"] = {invoice_with(std::nullopt)};
  groups["plain"] = {invoice_with(7.0)};
  const auto result = build_analysis_result(std::move(groups), "root", {SkippedFile{"a.txt", "/x/a.txt", ".txt"}});

  ASSERT_EQ(result.folders.size(), 3u);
  EXPECT_EQ(result.folders[0].folder_name, "plain");  // no separator: its own name
  const FolderSummary& x = result.folders[1].folder_path == "/x/发票" ? result.folders[1] : result.folders[2];
  const FolderSummary& y = result.folders[1].folder_path == "/y/发票" ? result.folders[1] : result.folders[2];
  EXPECT_EQ(x.folder_name, "发票");
  EXPECT_EQ(y.folder_name, "发票");
  EXPECT_DOUBLE_EQ(x.total_amount, 12.75);
  EXPECT_EQ(x.file_count, 3u);
  EXPECT_EQ(x.success_count, 2u);
  EXPECT_EQ(x.failed_count, 1u);
  EXPECT_EQ(y.total_amount, 0.0);
  EXPECT_EQ(y.success_count, 0u);
  EXPECT_EQ(y.failed_count, 1u);
  EXPECT_DOUBLE_EQ(result.grand_total, 19.75);
  EXPECT_EQ(result.total_files, 5u);
  EXPECT_EQ(result.total_success, 3u);
  EXPECT_EQ(result.total_failed, 2u);
  EXPECT_EQ(result.root_path, "root");
  EXPECT_EQ(result.total_skipped, 1u);
}

TEST(ResultBuilding, FolderNameFallsBackToThePath) {
  EXPECT_EQ(summarize_folder("/", {}).folder_name, "/");
  EXPECT_EQ(summarize_folder("/x/..", {}).folder_name, "/x/..");
  EXPECT_EQ(summarize_folder("/x/y/", {}).folder_name, "y");
}

TEST(ResultBuilding, EmptyGroupsStillCarryLabelAndSkippedFiles) {
  const auto result = build_analysis_result({}, "root", {SkippedFile{"a", "/a", ""}});
  EXPECT_TRUE(result.folders.empty());
  EXPECT_EQ(result.grand_total, 0.0);
  EXPECT_EQ(result.total_files, 0u);
  EXPECT_EQ(result.root_path, "root");
  EXPECT_EQ(result.total_skipped, 1u);
}

// ---------------------------------------------------------------------------
// One PDF

TEST(SinglePdf, UnreadableDocumentAsksForReview) {
  ScratchDir dir;
  const auto path = dir.write("broken.pdf", kNotAPdf);
  const InvoiceResult result = analyze_single_pdf(path.string(), "shown name");
  EXPECT_EQ(result.file_path, path.string());
  EXPECT_EQ(result.file_name, "shown name");
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->starts_with("PDF打开失败: ")) << *result.error;
  EXPECT_TRUE(result.error->ends_with(" (建议手动处理)")) << *result.error;
  EXPECT_TRUE(result.needs_review);
  EXPECT_FALSE(result.amount || result.match_type || result.invoice_number || result.buyer_name ||
               result.buyer_tax_id || result.category);
}

TEST(SinglePdf, RecognisedInvoiceCarriesAmountAndRule) {
  ScratchDir dir;
  const auto path = dir.write("ok.pdf", invoice_pdf());
  const InvoiceResult result = analyze_single_pdf(path.string(), "ok.pdf");
  ASSERT_TRUE(result.amount) << result.error.value_or("");
  EXPECT_DOUBLE_EQ(*result.amount, 100.0);
  EXPECT_TRUE(result.match_type);
  EXPECT_FALSE(result.error);
  EXPECT_FALSE(result.needs_review);
  EXPECT_EQ(result.invoice_number, "25110000000012345678");
  EXPECT_EQ(result.buyer_name, "北京星河科技有限公司");
  EXPECT_TRUE(result.category);
}

TEST(SinglePdf, MissingAmountKeepsTheOtherFindings) {
  testing::InvoiceFields fields;
  fields.total = "";
  fields.total_upper = "";
  fields.amount = "";
  fields.tax = "";
  ScratchDir dir;
  const auto path = dir.write("no-total.pdf", testing::write_pdf({testing::standard_invoice_page(fields)}));
  const InvoiceResult result = analyze_single_pdf(path.string(), "no-total.pdf");
  EXPECT_EQ(result.error, "未能识别金额");
  EXPECT_TRUE(result.needs_review);
  EXPECT_FALSE(result.amount || result.match_type);
  EXPECT_EQ(result.invoice_number, "25110000000012345678");
  EXPECT_EQ(result.buyer_name, "北京星河科技有限公司");
  EXPECT_TRUE(result.category);
}

// Real invoices whose total figure is missing from the text layer, with
// digits of other fields on later lines (a tracking number in 备注, the
// invoice code): the total in words, or none and a review asked for.
TEST(SinglePdf, TotalMissingFromTheTextLayer) {
  const fs::path hostile = fs::path(TALLYVANE_FIXTURES_DIR) / "hostile";
  const InvoiceResult words =
      analyze_single_pdf((hostile / "pdf_amount_from_tracking_number.pdf").string(), "a.pdf");
  EXPECT_EQ(words.amount, 17.0);
  EXPECT_EQ(words.match_type, "大写金额");
  EXPECT_FALSE(words.error);
  EXPECT_FALSE(words.needs_review);
  const InvoiceResult none =
      analyze_single_pdf((hostile / "pdf_amount_from_invoice_code.pdf").string(), "b.pdf");
  EXPECT_FALSE(none.amount || none.match_type);
  EXPECT_EQ(none.error, "未能识别金额");
  EXPECT_TRUE(none.needs_review);
}

// A document that keeps its reader's engine busy past the time budget (here
// a short one) fails alone, with the timeout text and review asked.
TEST(SinglePdf, DocumentOutOfTimeAsksForReview) {
  testing::PdfPage busy = testing::standard_invoice_page();
  busy.idle_operators = 5'000'000;
  ScratchDir dir;
  const auto path = dir.write("busy.pdf", testing::write_pdf({busy}));
  PdfReader reader(std::chrono::milliseconds(100));
  const InvoiceResult result = analyze_single_pdf(reader, path.string(), "busy.pdf");
  EXPECT_EQ(result.error, "该文件处理超时 (建议手动处理)");
  EXPECT_TRUE(result.needs_review);
  EXPECT_FALSE(result.amount || result.invoice_number || result.category);
}

// ---------------------------------------------------------------------------
// Folders

// A tree with most of what a real folder holds.
struct SampleTree {
  ScratchDir dir;
  std::string root = dir.path().string();

  SampleTree() {
    dir.write("INVOICE.PDF", kNotAPdf);
    dir.write("2024/a.Pdf", kNotAPdf);
    dir.write("2024/sub/b.pdf", kNotAPdf);
    dir.write("2024/notes.txt", "x");
    dir.write("a.pdf.txt", "x");
    dir.write("a.pdf ", "x");
    dir.write(".pdf", "x");
    dir.write(".DS_Store", "x");
    dir.write("._a.txt", "x");
    dir.write("._a.pdf", kNotAPdf);
    dir.write("__MACOSX/m.txt", "x");
    dir.write("__MACOSX/m.pdf", kNotAPdf);
    fs::create_directories(dir.path() / "x.pdf" / "inner");
    dir.write("x.pdf/inner/c.pdf", kNotAPdf);
    dir.write("elsewhere/linked.pdf", kNotAPdf);
    fs::create_symlink(dir.path() / "elsewhere/linked.pdf", dir.path() / "2024/link.pdf");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "2024/dirlink.pdf");
    fs::create_symlink(dir.path() / "gone.pdf", dir.path() / "broken.pdf");
  }
};

TEST(AnalyzeFolder, SplitsPdfsFromSkippedFilesAndGroupsByFolder) {
  SampleTree tree;
  const auto result = analyze_folder(tree.root, {});
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(invoice_names(*result),
            (std::vector<std::string>{"._a.pdf", "INVOICE.PDF", "a.Pdf", "b.pdf", "c.pdf", "link.pdf",
                                      "linked.pdf", "m.pdf"}));
  // The broken link is listed with why it is not read; the link to a
  // folder is a folder and, like x.pdf, not listed.
  EXPECT_EQ(skipped_names(*result),
            (std::vector<std::string>{"a.pdf ", "a.pdf.txt", "broken.pdf", "m.txt", "notes.txt"}));
  EXPECT_EQ(result->root_path, tree.root);
  EXPECT_EQ(result->total_files, 8u);
  EXPECT_EQ(result->total_failed, 8u);
  EXPECT_EQ(result->total_skipped, 5u);

  std::map<std::string, std::uint64_t> per_folder;
  for (const auto& folder : result->folders) per_folder[folder.folder_path] = folder.file_count;
  const std::map<std::string, std::uint64_t> expected = {
      {tree.root, 2}, {tree.root + "/2024", 2}, {tree.root + "/2024/sub", 1},
      {tree.root + "/__MACOSX", 1}, {tree.root + "/x.pdf/inner", 1},
      {tree.root + "/elsewhere", 1}};
  EXPECT_EQ(per_folder, expected);
}

TEST(AnalyzeFolder, CountsEveryEntryWithThePdfExtension) {
  SampleTree tree;
  // The eight analysed PDFs, the folder x.pdf, the link to a folder and the
  // broken link.
  EXPECT_EQ(count_pdfs_in_folder(tree.root).value(), 11u);
}

TEST(AnalyzeFolder, StartingFolderNamedLikeAPdfCountsItself) {
  ScratchDir dir;
  fs::create_directory(dir.path() / "box.pdf");
  EXPECT_EQ(count_pdfs_in_folder((dir.path() / "box.pdf").string()).value(), 1u);
  EXPECT_EQ(analyze_folder((dir.path() / "box.pdf").string(), {}).error(), "未找到PDF文件");
}

TEST(AnalyzeFolder, RootLabelIsTheArgumentAsGiven) {
  ScratchDir dir;
  dir.write("a.pdf", kNotAPdf);
  const std::string with_slash = dir.path().string() + "/";
  const auto result = analyze_folder(with_slash, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->root_path, with_slash);
  ASSERT_EQ(result->folders.size(), 1u);
  EXPECT_EQ(result->folders[0].folder_path, dir.path().string());
}

// GBK names (发票 in 测试), as an older tool unpacks a Windows ZIP, show
// as archive entry names do; bytes that are no GBK either become U+FFFD.
TEST(AnalyzeFolder, NamesThatAreNotUtf8AreShownDecodedButReadAsStored) {
  ScratchDir dir;
  const std::string root = dir.path().string();
  dir.write("\xB2\xE2\xCA\xD4/\xB7\xA2\xC6\xB1.pdf", invoice_pdf());
  dir.write("\xB2\xE2\xCA\xD4/\xFF.pdf", invoice_pdf());
  dir.write("\xB2\xE2\xCA\xD4/\xCB\xB5\xC3\xF7.txt", "x");
  std::vector<std::string> announced;
  const auto result = analyze_folder(root, [&](const AnalysisProgressPayload& event) {
    announced.push_back(event.current_file);
  });
  ASSERT_TRUE(result);
  ASSERT_EQ(result->folders.size(), 1u);
  EXPECT_EQ(result->folders[0].folder_name, "测试");
  EXPECT_EQ(result->folders[0].folder_path, root + "/测试");
  std::map<std::string, std::string> paths;
  for (const InvoiceResult& invoice : result->folders[0].invoices) {
    paths[invoice.file_name] = invoice.file_path;
    EXPECT_TRUE(invoice.amount) << invoice.error.value_or("");
  }
  EXPECT_EQ(paths, (std::map<std::string, std::string>{{"发票.pdf", root + "/测试/发票.pdf"},
                                                       {"\uFFFD.pdf", root + "/测试/\uFFFD.pdf"}}));
  std::sort(announced.begin(), announced.end());
  EXPECT_EQ(announced, (std::vector<std::string>{"发票.pdf", "\uFFFD.pdf"}));
  ASSERT_EQ(result->skipped_files.size(), 1u);
  EXPECT_EQ(result->skipped_files[0].file_name, "说明.txt");
  EXPECT_EQ(result->skipped_files[0].file_path, root + "/测试/说明.txt");
  EXPECT_NO_THROW(static_cast<void>(to_json(*result).dump()));
}

// The page sends a folder by the text it was given for it: a folder whose
// own name is GBK is analysed under that text.
TEST(AnalyzeFolder, AFolderNamedInGbkIsNamedByItsText) {
  ScratchDir dir;
  dir.write("\xB7\xA2\xC6\xB1/a.pdf", invoice_pdf());
  const std::string raw = dir.path().string() + "/\xB7\xA2\xC6\xB1";
  const auto result = analyze_folder(raw, {});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->root_path, dir.path().string() + "/发票");
  EXPECT_EQ(result->folders.at(0).folder_name, "发票");
}

TEST(AnalyzeFolder, BadPathsAndEmptyFolders) {
  ScratchDir dir;
  const auto file = dir.write("a.pdf", kNotAPdf);
  dir.write("only/readme.txt", "x");
  const std::string missing = (dir.path() / "missing").string();
  for (const std::string& path : {file.string(), missing}) {
    EXPECT_EQ(analyze_folder(path, {}).error(), "无效的文件夹路径");
    EXPECT_EQ(count_pdfs_in_folder(path).error(), "无效的文件夹路径");
  }
  EXPECT_EQ(analyze_folder((dir.path() / "only").string(), {}).error(), "未找到PDF文件");
  EXPECT_EQ(count_pdfs_in_folder((dir.path() / "only").string()).value(), 0u);
}

TEST(AnalyzeFolder, UnreadableSubfolderIsLeftOutSilently) {
  ScratchDir dir;
  dir.write("open/a.pdf", kNotAPdf);
  dir.write("locked/b.pdf", kNotAPdf);
  const fs::path locked = dir.path() / "locked";
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_TRUE(testing::run_unprivileged(dir.path(), [&] {
    const auto count = count_pdfs_in_folder(dir.path().string());
    const auto result = analyze_folder(dir.path().string(), {});
    const auto locked_alone = analyze_folder(locked.string(), {});
    return count && *count == 1u && result && invoice_names(*result) == std::vector<std::string>{"a.pdf"} &&
           !locked_alone && locked_alone.error() == "未找到PDF文件";
  }));
  chmod(locked.c_str(), 0700);
}

// ---------------------------------------------------------------------------
// Progress

TEST(Progress, AnnouncesEachPdfBeforeAnalysingIt) {
  ScratchDir dir;
  std::map<std::string, fs::path> paths;
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"}) paths[name] = dir.write(name, kNotAPdf);

  // Each announcement turns the announced file into a readable invoice: it
  // is recognised only if it is analysed after its event.
  std::vector<AnalysisProgressPayload> events;
  const auto result = analyze_folder(dir.path().string(), [&](const AnalysisProgressPayload& event) {
    events.push_back(event);
    std::ofstream(paths.at(event.current_file), std::ios::binary) << invoice_pdf();
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(result->total_success, 3u);

  ASSERT_EQ(events.size(), 3u);
  const double expected_percentages[] = {33.33333333333333, 66.66666666666666, 100.0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i].current, i + 1);
    EXPECT_EQ(events[i].total, 3u);
    EXPECT_EQ(events[i].percentage, expected_percentages[i]);
  }
}

// Slow documents spread through a batch, with free workers going on past
// them: the events still come one per PDF in the list's order, from the
// command's thread, each before its PDF is read (the event writes the file:
// one read before its event would fail), and the invoices in that order.
TEST(Progress, SlowDocumentsSpreadThroughABatchKeepTheOrder) {
  constexpr std::size_t kFiles = 36;
  constexpr std::size_t kApart = 9;
  testing::PdfPage busy = testing::standard_invoice_page();
  busy.idle_operators = 300'000;
  const std::string slow = testing::write_pdf({busy});
  ScratchDir dir;
  std::vector<std::string> paths;
  // Names in another order than the list's.
  for (std::size_t i = 0; i < kFiles; ++i) {
    paths.push_back(dir.write(std::to_string(i * 7 % kFiles) + ".pdf", kNotAPdf).string());
  }
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<AnalysisProgressPayload> events;
  const auto result = analyze_files(paths, [&](const AnalysisProgressPayload& event) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    const std::size_t index = event.current - 1;
    std::ofstream(paths.at(index), std::ios::binary) << (index % kApart == 0 ? slow : invoice_pdf());
    events.push_back(event);
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->total_success, kFiles);
  ASSERT_EQ(events.size(), kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) {
    EXPECT_EQ(events[i].current, i + 1);
    EXPECT_EQ(events[i].total, kFiles);
    EXPECT_EQ(events[i].current_file, fs::path(paths[i]).filename().string());
  }
  ASSERT_EQ(result->folders.size(), 1u);
  std::vector<std::string> taken;
  for (const InvoiceResult& invoice : result->folders[0].invoices) taken.push_back(invoice.file_path);
  EXPECT_EQ(taken, paths);
}

TEST(Progress, NoEventWhenACheckFails) {
  ScratchDir dir;
  dir.write("readme.txt", "x");
  int events = 0;
  const ProgressSink count_events = [&](const AnalysisProgressPayload&) { ++events; };
  EXPECT_FALSE(analyze_folder(dir.path().string(), count_events));
  EXPECT_FALSE(analyze_files({(dir.path() / "readme.txt").string()}, count_events));
  EXPECT_FALSE(analyze_zip((dir.path() / "readme.txt").string(), count_events));
  EXPECT_EQ(events, 0);
}

// ---------------------------------------------------------------------------
// Workers

// Real invoices, some twice and some under the same name in other folders,
// among files that fail (no PDF, empty, one the engine stops on for want of
// memory: a sparse file stands in for a hostile one) and files that are
// skipped.
struct MixedTree {
  ScratchDir dir;
  std::string root = dir.path().string();
  std::vector<fs::path> invoices;

  MixedTree() {
    const std::vector<fs::path> real = testing::real_invoice_paths();
    for (std::size_t i = 0; i < real.size(); ++i) {
      const fs::path folder = i % 3 == 0 ? "2024/一月" : i % 3 == 1 ? "2024/二月" : "";
      invoices.push_back(copy(real[i], folder / real[i].filename()));
      if (i % 4 == 0) invoices.push_back(copy(real[i], fs::path("再次") / real[i].filename()));
    }
    dir.write("2024/一月/not-a-pdf.pdf", kNotAPdf);
    dir.write("2024/empty.pdf", "");
    const fs::path huge = dir.write("2024/二月/huge.pdf", "%PDF-1.4\n");
    fs::resize_file(huge, std::uintmax_t{600} << 20);
    dir.write("2024/notes.txt", "x");
    dir.write("scan.JPG", "x");
    dir.write(".DS_Store", "x");
  }

  fs::path copy(const fs::path& from, const fs::path& to) {
    const fs::path target = dir.path() / to;
    fs::create_directories(target.parent_path());
    fs::copy_file(from, target);
    return target;
  }
};

struct AnalysisRun {
  std::string json;
  std::vector<std::string> events;
};

AnalysisRun analyse_with(const std::string& root, std::size_t workers) {
  AnalysisRun run;
  const auto result = analyze_folder(
      root, [&](const AnalysisProgressPayload& event) { run.events.push_back(to_json(event).dump()); },
      workers);
  EXPECT_TRUE(result) << result.error();
  if (result) run.json = to_json(*result).dump();
  return run;
}

TEST(Workers, OneOrSeveralGiveTheSameAnswerAndEvents) {
  MixedTree tree;
  const AnalysisRun one = analyse_with(tree.root, 1);
  ASSERT_FALSE(one.json.empty());
  EXPECT_EQ(one.events.size(), tree.invoices.size() + 3);
  const AnalysisRun several = analyse_with(tree.root, std::max<std::size_t>(default_analysis_workers(), 3));
  EXPECT_EQ(several.json, one.json);
  EXPECT_EQ(several.events, one.events);
}

// The records of a result by their file paths.
std::map<std::string, const InvoiceResult*> records_by_path(const AnalysisResult& result) {
  std::map<std::string, const InvoiceResult*> found;
  for (const auto& folder : result.folders) {
    for (const auto& invoice : folder.invoices) found[invoice.file_path] = &invoice;
  }
  return found;
}

// Every one of `invoices` came out of the analysis as when it is analysed
// alone.
void expect_read_as_alone(const std::map<std::string, const InvoiceResult*>& found,
                          const std::vector<fs::path>& invoices) {
  for (const auto& path : invoices) {
    SCOPED_TRACE(path.string());
    ASSERT_EQ(found.count(path.string()), 1u);
    EXPECT_EQ(to_json(*found.at(path.string())),
              to_json(analyze_single_pdf(path.string(), path.filename().string())));
  }
}

// Failing files among good ones, read by workers that keep their PDFium:
// every good invoice comes out as when it is analysed alone.
TEST(Workers, FailingFilesLeaveTheGoodOnesRight) {
  MixedTree tree;
  const auto result = analyze_folder(tree.root, {}, 3);
  ASSERT_TRUE(result) << result.error();
  const auto found = records_by_path(*result);
  expect_read_as_alone(found, tree.invoices);
  for (const char* failing : {"2024/一月/not-a-pdf.pdf", "2024/empty.pdf", "2024/二月/huge.pdf"}) {
    const InvoiceResult& invoice = *found.at((fs::path(tree.root) / failing).string());
    ASSERT_TRUE(invoice.error) << failing;
    EXPECT_TRUE(invoice.error->starts_with("PDF打开失败: ")) << *invoice.error;
  }
  EXPECT_EQ(found.at((fs::path(tree.root) / "2024/二月/huge.pdf").string())->error,
            "PDF打开失败: 该文件所需内存超过上限 (建议手动处理)");
}

// Hostile documents beside real invoices, analysed by the commands' workers:
// the decompression bomb and page trees that list one page tens of
// thousands of times each fail alone with their text, a page of 80,000
// characters each on a line of its own (cheap for the engine, costly to
// put into lines) fails alone within its time or gives its answer, and
// every real invoice comes out as when it is analysed alone.
//
// Under the address sanitizer the engine's memory grows by copying (its
// realloc never extends a block in place), and the bomb may spend its time
// budget before it reaches the memory ceiling: it then fails alone with the
// timeout.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kBombMayTimeOut = true;
#else
constexpr bool kBombMayTimeOut = false;
#endif

TEST(Workers, HostileDocumentsFailAloneBesideGoodOnes) {
  MixedTree tree;
  const fs::path hostile = fs::path(TALLYVANE_FIXTURES_DIR) / "hostile";
  const std::map<std::string, std::string> expected = {
      {"bomb.pdf", "PDF打开失败: 该文件所需内存超过上限 (建议手动处理)"},
      {"page-refs.pdf", "PDF打开失败: 页面树异常 (列出 40000 页，文件只含 44 个对象) (建议手动处理)"},
      {"generated-refs.pdf", "PDF打开失败: 页面树异常 (列出 200000 页，文件只含 8 个对象) (建议手动处理)"},
  };
  tree.copy(hostile / "pdf_48k_18s_1800MB.pdf", "2024/bomb.pdf");
  tree.copy(hostile / "pdf_40k_page_refs.pdf", "2024/page-refs.pdf");
  tree.copy(hostile / "pdf_line_stall_80000.pdf", "2024/line-stall.pdf");
  tree.dir.write("2024/generated-refs.pdf",
                 testing::write_pdf_listing_pages({testing::standard_invoice_page()}, 200000));
  const auto result = analyze_folder(tree.root, {}, std::max<std::size_t>(default_analysis_workers(), 3));
  ASSERT_TRUE(result) << result.error();
  const auto found = records_by_path(*result);
  expect_read_as_alone(found, tree.invoices);
  for (const auto& [name, error] : expected) {
    const InvoiceResult& invoice = *found.at((fs::path(tree.root) / "2024" / name).string());
    EXPECT_TRUE(invoice.error == error || (kBombMayTimeOut && name == "bomb.pdf" && invoice.error == "该文件处理超时 (建议手动处理)"))
        << name << ": " << invoice.error.value_or("(none)");
    EXPECT_TRUE(invoice.needs_review);
  }
  const InvoiceResult& stall = *found.at((fs::path(tree.root) / "2024/line-stall.pdf").string());
  EXPECT_TRUE(stall.error == "该文件处理超时 (建议手动处理)" || stall.error == "未能识别金额")
      << stall.error.value_or("(none)");
  EXPECT_TRUE(stall.needs_review);
}

// The workers' memory: one engine may grow to its ceiling while the others
// hold their share, all within half of the memory available; never fewer
// than one worker, never more than one per processor.
TEST(Workers, EnginesOfOneRunFitInHalfTheAvailableMemory) {
  constexpr std::uint64_t MiB = 1 << 20;
  const EngineMemory engine{128 * MiB, 512 * MiB};
  const struct {
    std::size_t processors;
    std::optional<std::uint64_t> available;
    std::optional<EngineMemory> engine;
    std::size_t workers;
  } cases[] = {
      {8, 19 * 1024 * MiB, engine, 8},
      {32, 19 * 1024 * MiB, engine, 32},
      {32, 4 * 1024 * MiB, engine, 13},  // 2 GiB: 512 MiB and 12 shares of 128 MiB
      {8, 2 * 1024 * MiB, engine, 5},
      {8, 1024 * MiB + 255 * MiB, engine, 1},
      {8, 1024 * MiB + 256 * MiB, engine, 2},
      {8, 600 * MiB, engine, 1},
      {8, 0, engine, 1},
      {0, 19 * 1024 * MiB, engine, 1},
      {8, std::nullopt, engine, 8},        // the system does not say
      {8, 2 * 1024 * MiB, std::nullopt, 8},  // a library of another make
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.processors) + " processors, " +
                 (c.available ? std::to_string(*c.available / MiB) + " MiB" : "unknown memory"));
    EXPECT_EQ(analysis_workers(c.processors, c.available, c.engine), c.workers);
  }
}

// ---------------------------------------------------------------------------
// Chosen files

TEST(AnalyzeFiles, FiltersGroupsAndLabels) {
  ScratchDir dir;
  const auto a = dir.write("x/a.pdf", kNotAPdf).string();
  const auto b = dir.write("y/b.PDF", kNotAPdf).string();
  const auto c = dir.write("x/c.txt", "x").string();
  const auto hidden = dir.write("x/.hidden.txt", "x").string();
  const std::string folder = (dir.path() / "x").string();
  const std::string missing = (dir.path() / "nope.pdf").string();

  std::vector<std::string> announced;
  const auto result = analyze_files({a, c, b, hidden, folder, missing, a},
                                    [&](const AnalysisProgressPayload& event) {
                                      announced.push_back(event.current_file);
                                      EXPECT_EQ(event.total, 3u);
                                    });
  ASSERT_TRUE(result);
  EXPECT_EQ(announced, (std::vector<std::string>{"a.pdf", "b.PDF", "a.pdf"}));
  EXPECT_EQ(result->root_path, "3 个文件");
  ASSERT_EQ(result->folders.size(), 2u);
  EXPECT_EQ(result->folders[0].folder_path, folder);
  EXPECT_EQ(result->folders[0].file_count, 2u);
  EXPECT_EQ(result->folders[1].folder_path, (dir.path() / "y").string());
  EXPECT_EQ(skipped_names(*result), std::vector<std::string>{"c.txt"});
}

TEST(AnalyzeFiles, Refusals) {
  ScratchDir dir;
  const auto text = dir.write("a.txt", "x").string();
  EXPECT_EQ(analyze_files({}, {}).error(), "未选择任何文件");
  EXPECT_EQ(analyze_files({text, dir.path().string(), (dir.path() / "gone.pdf").string()}, {}).error(),
            "未找到有效的 PDF 文件");
}

// ---------------------------------------------------------------------------
// Special files

void make_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);  // the socket's file stays
}

struct SpecialFile {
  std::string name;
  void (*make)(const fs::path& path);
  std::string reason;
};

// Made in this order, in one folder.
const SpecialFile kSpecialFiles[] = {
    {"pipe.pdf", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "管道文件，未读取"},
    {"socket.pdf", make_socket, "套接字文件，未读取"},
    {"zero.pdf", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); }, "设备文件，未读取"},
    {"to-pipe.Pdf", [](const fs::path& path) { fs::create_symlink("pipe.pdf", path); }, "管道文件，未读取"},
    {"gone.pdf", [](const fs::path& path) { fs::create_symlink("nowhere/gone.pdf", path); },
     "链接目标不存在，未读取"},
    {"loop.pdf", [](const fs::path& path) { fs::create_symlink("loop.pdf", path); }, "链接循环，未读取"},
    {"too-long.pdf", [](const fs::path& path) { fs::create_symlink(std::string(300, 'x') + ".pdf", path); },
     "链接目标无法访问，未读取"},
};

// Runs `command` and answers what it answered; when it is still running
// after a minute the test fails, and the FIFO `fifo` gets a writer so that
// a reader stuck on it comes free.
template <class Command>
auto answer_of(Command command, const fs::path& fifo) {
  auto answer = std::async(std::launch::async, command);
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    ADD_FAILURE() << "the command waits on a special file";
  }
  return answer.get();
}

// Each special file named like a PDF, as the skipped files show it: its
// name and why it is not read, after checking its path and extension.
std::vector<std::pair<std::string, std::string>> listed_specials(const AnalysisResult& result,
                                                                 const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> listed;
  for (const SkippedFile& skipped : result.skipped_files) {
    EXPECT_EQ(skipped.file_path, (folder / skipped.file_name).string());
    EXPECT_EQ(skipped.extension, fs::path(skipped.file_name).extension().string());
    listed.emplace_back(skipped.file_name, skipped.reason.value_or("(none)"));
  }
  return listed;
}

// A FIFO, a socket, devices and links that reach nothing, named like PDFs
// beside an invoice: none is opened (a reader would wait on the FIFO for a
// writer, and read /dev/zero without end), each is listed among the skipped
// files with why it is not read, and the count, which goes by names, sees
// just what the analysis reads or lists.
TEST(SpecialFiles, AreListedAsSkippedWithTheirReasonAndNeverRead) {
  ScratchDir dir;
  const std::string invoice = dir.write("ok.pdf", invoice_pdf()).string();
  std::vector<std::string> paths = {invoice};
  std::vector<std::pair<std::string, std::string>> expected;
  for (const SpecialFile& special : kSpecialFiles) {
    special.make(dir.path() / special.name);
    paths.push_back((dir.path() / special.name).string());
    expected.emplace_back(special.name, special.reason);
  }
  const fs::path fifo = dir.path() / "pipe.pdf";

  const auto walked = answer_of([&] { return analyze_folder(dir.path().string(), {}); }, fifo);
  ASSERT_TRUE(walked) << walked.error();
  EXPECT_EQ(invoice_names(*walked), std::vector<std::string>{"ok.pdf"});
  EXPECT_EQ(walked->total_success, 1u);
  auto listed = listed_specials(*walked, dir.path());
  std::sort(listed.begin(), listed.end());
  auto sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
  EXPECT_EQ(count_pdfs_in_folder(dir.path().string()).value(), walked->total_files + walked->total_skipped);

  const auto chosen = answer_of([&] { return analyze_files(paths, {}); }, fifo);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(invoice_names(*chosen), std::vector<std::string>{"ok.pdf"});
  EXPECT_EQ(chosen->root_path, "1 个文件");
  EXPECT_EQ(listed_specials(*chosen, dir.path()), expected);  // in the order given

  const auto alone = answer_of([&] { return analyze_files({paths.begin() + 1, paths.end()}, {}); }, fifo);
  EXPECT_EQ(alone.error(), "未找到有效的 PDF 文件");
}

// A link stored in a RAR archive is never made: it is listed with the
// reason, and the count leaves it out as the analysis does.
TEST(SpecialFiles, LinksStoredInARarAreListedWithTheReason) {
  for (const auto format : {testing::RarFormat::rar4, testing::RarFormat::rar5}) {
    ScratchDir dir;
    PrivateTmpdir tmp;
    const auto archive = dir.write(
        "a.rar", testing::make_rar(format, {{"ok.pdf", invoice_pdf()},
                                            {"q/link.pdf", "/dev/zero", testing::RarEntry::Kind::symlink}}));
    const auto result = analyze_rar(archive.string(), {});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(invoice_names(*result), std::vector<std::string>{"ok.pdf"});
    ASSERT_EQ(result->skipped_files.size(), 1u);
    EXPECT_EQ(result->skipped_files[0].file_name, "link.pdf");
    EXPECT_EQ(result->skipped_files[0].file_path, "q/link.pdf");
    EXPECT_EQ(result->skipped_files[0].reason, "链接文件，未解压");
    EXPECT_EQ(count_pdfs_in_rar(archive.string()).value(), result->total_files);
    EXPECT_TRUE(tmp.leftovers().empty());
  }
}

// ---------------------------------------------------------------------------
// Archives

struct ArchiveCheckCase {
  std::string file;        // made as a regular file unless it ends in "/"
  bool rar;                // which command
  std::string error_start;  // what the answer begins with
};

void PrintTo(const ArchiveCheckCase& c, std::ostream* out) { *out << c.file; }

class ArchiveChecks : public ::testing::TestWithParam<ArchiveCheckCase> {};

TEST_P(ArchiveChecks, RefuseBeforeAnythingIsExtracted) {
  const ArchiveCheckCase& c = GetParam();
  ScratchDir dir;
  PrivateTmpdir tmp;
  fs::path path = dir.path() / c.file;
  if (c.file.ends_with("/")) {
    fs::create_directories(path);
  } else if (c.file != "missing.zip" && c.file != "missing.rar") {
    dir.write(c.file, testing::make_rar(testing::RarFormat::rar5, {{"a.pdf", kNotAPdf}}));
  }
  const auto analysed = c.rar ? analyze_rar(path.string(), {}) : analyze_zip(path.string(), {});
  const auto counted = c.rar ? count_pdfs_in_rar(path.string()) : count_pdfs_in_zip(path.string());
  ASSERT_FALSE(analysed);
  ASSERT_FALSE(counted);
  EXPECT_TRUE(analysed.error().starts_with(c.error_start)) << analysed.error();
  EXPECT_TRUE(counted.error().starts_with(c.error_start)) << counted.error();
  EXPECT_TRUE(tmp.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveChecks,
    ::testing::Values(ArchiveCheckCase{"a.zip/", false, "无效的 ZIP 文件路径"},
                      ArchiveCheckCase{"missing.zip", false, "无效的 ZIP 文件路径"},
                      ArchiveCheckCase{"a.rar", false, "仅支持 ZIP 格式"},
                      ArchiveCheckCase{"a.zip.bak", false, "仅支持 ZIP 格式"},
                      ArchiveCheckCase{"zip", false, "仅支持 ZIP 格式"},
                      ArchiveCheckCase{"rar-inside.zip", false, "无法读取 ZIP 文件: "},
                      ArchiveCheckCase{"a.rar/", true, "无效的 RAR 文件路径"},
                      ArchiveCheckCase{"missing.rar", true, "无效的 RAR 文件路径"},
                      ArchiveCheckCase{"a.zip", true, "仅支持 RAR 格式"},
                      ArchiveCheckCase{"a.rar.part", true, "仅支持 RAR 格式"}));

// One archive kind as the commands see it.
struct ArchiveKind {
  std::string label;
  std::string extension;
  std::string (*make)(const std::vector<std::pair<std::string, std::string>>& entries);
  Result<AnalysisResult> (*analyze)(const std::string&, const ProgressSink&);
  Result<std::uint64_t> (*count)(const std::string&);
};

void PrintTo(const ArchiveKind& kind, std::ostream* out) { *out << kind.label; }

template <testing::RarFormat format>
std::string rar_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<testing::RarEntry> rar;
  for (const auto& [name, data] : entries) rar.push_back({name, data});
  return testing::make_rar(format, rar);
}

std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  testing::ZipWriter zip;
  for (const auto& [name, data] : entries) zip.add(name, data);
  return zip.bytes();
}

// Extensions in any letter case.
const ArchiveKind kArchiveKinds[] = {
    {"zip", "Zip", zip_of, analyze_zip, count_pdfs_in_zip},
    {"rar4", "rar", rar_of<testing::RarFormat::rar4>, analyze_rar, count_pdfs_in_rar},
    {"rar5", "RAR", rar_of<testing::RarFormat::rar5>, analyze_rar, count_pdfs_in_rar}};

class ArchiveCommands : public ::testing::TestWithParam<ArchiveKind> {};

// The top level is named after the archive (it was named after the
// temporary folder, ".tmp" and six letters, which means nothing to a user)
// and keeps the folder's real path; the folders inside keep their names.
TEST_P(ArchiveCommands, AnalyseTopLevelAndSubfolderGroupsThenRemoveTheFolder) {
  const ArchiveKind& kind = GetParam();
  ScratchDir dir;
  PrivateTmpdir tmp;
  const std::string archive_name = "发票包." + kind.extension;
  const auto archive = dir.write(archive_name, kind.make({{"a.pdf", invoice_pdf()},
                                                          {"q/b.pdf", kNotAPdf},
                                                          {"q/r/c.pdf", kNotAPdf},
                                                          {"q/readme.md", "x"},
                                                          {".DS_Store", "x"},
                                                          {"__MACOSX/._a.pdf", "x"}}));
  EXPECT_EQ(kind.count(archive.string()).value(), 3u);
  EXPECT_TRUE(tmp.leftovers().empty());

  int events = 0;
  const auto result = kind.analyze(archive.string(), [&](const AnalysisProgressPayload&) { ++events; });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(events, 3);
  EXPECT_EQ(result->root_path, archive_name);
  EXPECT_EQ(folder_names(*result), (std::vector<std::string>{"q", "r", archive_name}));
  const FolderSummary& top = result->folders[2];
  const fs::path unpacked = top.folder_path;
  EXPECT_TRUE(top.folder_path.starts_with(tmp.path().string() + "/")) << top.folder_path;
  EXPECT_TRUE(unpacked.filename().string().starts_with(".tmp")) << top.folder_path;
  EXPECT_EQ(result->folders[0].folder_path, (unpacked / "q").string());
  EXPECT_EQ(result->folders[1].folder_path, (unpacked / "q" / "r").string());
  for (const auto& [folder, invoice] : {std::pair{0, "b.pdf"}, {1, "c.pdf"}, {2, "a.pdf"}}) {
    ASSERT_EQ(result->folders[folder].invoices.size(), 1u);
    EXPECT_EQ(result->folders[folder].invoices[0].file_name, invoice);
  }
  EXPECT_EQ(top.success_count, 1u);
  EXPECT_EQ(skipped_names(*result), std::vector<std::string>{"readme.md"});
  EXPECT_FALSE(fs::exists(top.folder_path));
  EXPECT_TRUE(tmp.leftovers().empty());
}

TEST_P(ArchiveCommands, NoPdfInsideStillRemovesTheFolder) {
  const ArchiveKind& kind = GetParam();
  ScratchDir dir;
  PrivateTmpdir tmp;
  const auto archive = dir.write("a." + kind.extension, kind.make({{"readme.md", "x"}}));
  EXPECT_EQ(kind.analyze(archive.string(), {}).error(), "未找到PDF文件");
  EXPECT_EQ(kind.count(archive.string()).value(), 0u);
  EXPECT_TRUE(tmp.leftovers().empty());
}

TEST_P(ArchiveCommands, ExtractionErrorPassesThroughUnchanged) {
  const ArchiveKind& kind = GetParam();
  ScratchDir dir;
  PrivateTmpdir tmp;
  const auto archive = dir.write("broken." + kind.extension, "neither zip nor rar");
  const auto analysed = kind.analyze(archive.string(), {});
  ASSERT_FALSE(analysed);
  EXPECT_TRUE(analysed.error().starts_with(kind.label == "zip" ? "无法读取 ZIP 文件: " : "无法打开 RAR 文件: "))
      << analysed.error();
  EXPECT_EQ(kind.count(archive.string()).error(), analysed.error());
  EXPECT_TRUE(tmp.leftovers().empty());
}

// bsdtar, and so macOS, writes "./" before every name of a ZIP it makes.
TEST(ZipCommands, EntriesUnderTheCurrentFolderAreAnalysed) {
  ScratchDir dir;
  PrivateTmpdir tmp;
  testing::ZipWriter zip;
  zip.add("./", "")
      .add("./a.pdf", invoice_pdf())
      .add("./q/", "")
      .add("./q/b.pdf", kNotAPdf)
      .add("./q/readme.md", "x")
      .add("./.DS_Store", "x")
      .add("./__MACOSX/._a.pdf", "x");
  const auto archive = zip.write(dir.path() / "tar-made.zip").string();
  EXPECT_EQ(count_pdfs_in_zip(archive).value(), 2u);
  const auto result = analyze_zip(archive, {});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->total_files, 2u);
  EXPECT_EQ(result->total_success, 1u);
  EXPECT_EQ(skipped_names(*result), std::vector<std::string>{"readme.md"});
  EXPECT_TRUE(tmp.leftovers().empty());
}

// Every entry of an archive accounted for, beside a good invoice (ok.pdf):
// what is analysed, under its name in the archive and in its folder; what is
// not unpacked, in the skipped files with the reason; and a count that
// agrees with the analysis. Long names used to fail the whole archive,
// legacy RAR names came out garbled, and refused entries vanished.
struct EntryCase {
  std::string label;
  std::vector<std::pair<std::string, std::string>> entries;  // stored name bytes, content
  std::map<std::string, std::vector<std::string>> invoices;  // folder name → invoice names, besides ok.pdf
  std::vector<std::pair<std::string, std::string>> refused;  // shown name, reason
  bool in_rar5 = true;  // whether format 5 can store such names
  bool only_rar5 = false;
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.label; }

std::string repeated(std::string_view text, int times) {
  std::string made;
  for (int i = 0; i < times; ++i) made += text;
  return made;
}

const std::string kUnsafe = "路径不安全，未解压";
const std::string kUnreadable = "文件名无法识别，未解压";
const std::string kTooLong = "文件名过长，未解压";
const std::string kTop = "(top)";  // the archive's top level
const std::string kChinese104 = repeated("发票", 50) + "2025.pdf";  // 104 characters, 308 bytes
const std::string kLongInFolder = repeated("票", 95) + ".pdf";      // 289 bytes
const std::string kLongFolder = repeated("文件夹", 30);             // 270 bytes
const std::string kOver1023 = repeated(repeated("d", 185) + "/", 12);  // 2,232 characters

const EntryCase kEntryCases[] = {
    {"104 Chinese characters, twice",
     {{kChinese104, invoice_pdf()}, {kChinese104, invoice_pdf()}},
     {{kTop, {kChinese104, kChinese104}}},
     {}},
    {"over the longest name in a folder, and a folder over it",
     {{"发票/" + kLongInFolder, invoice_pdf()}, {kLongFolder + "/a.pdf", invoice_pdf()},
      {kLongFolder + "/b.pdf", kNotAPdf}},
     {{"发票", {kLongInFolder}}, {kLongFolder, {"a.pdf", "b.pdf"}}},
     {}},
    {"legacy encoding (GBK)", {{"\xB7\xA2\xC6\xB1.pdf", invoice_pdf()}}, {{kTop, {"发票.pdf"}}}, {}, false},
    {"climbing out or absolute",
     {{"../../escape.pdf", invoice_pdf()}, {"/abs/x.pdf", invoice_pdf()}, {"../notes.txt", "x"}},
     {},
     {{"escape.pdf", kUnsafe}, {"x.pdf", kUnsafe}, {"notes.txt", kUnsafe}}},
    {"not UTF-8", {{"\xFF\xFE\xC0\xAF.pdf", invoice_pdf()}}, {}, {{"\uFFFD\uFFFD\uFFFD\uFFFD.pdf",
     kUnreadable}}, true, true},
    {"over 1,023 characters, twice alike at the start",
     {{kOver1023 + "deep.pdf", invoice_pdf()}, {kOver1023 + "deeper.pdf", invoice_pdf()}},
     {},
     {{"deep.pdf", kTooLong}, {"deeper.pdf", kTooLong}}},
};

// Each case in each format that can store its names.
std::vector<std::tuple<ArchiveKind, EntryCase>> entry_cases() {
  std::vector<std::tuple<ArchiveKind, EntryCase>> cases;
  for (const ArchiveKind& kind : kArchiveKinds) {
    for (const EntryCase& c : kEntryCases) {
      const bool rar5 = kind.label == "rar5";
      if (rar5 ? c.in_rar5 : !c.only_rar5) cases.emplace_back(kind, c);
    }
  }
  return cases;
}

class ArchiveEntries : public ::testing::TestWithParam<std::tuple<ArchiveKind, EntryCase>> {};

TEST_P(ArchiveEntries, AreAllAccountedFor) {
  const auto& [kind, c] = GetParam();
  ScratchDir dir;
  PrivateTmpdir tmp;
  auto entries = c.entries;
  entries.emplace_back("ok.pdf", invoice_pdf());
  const auto archive = dir.write("a." + kind.extension, kind.make(entries));

  const auto result = kind.analyze(archive.string(), {});
  ASSERT_TRUE(result) << result.error();
  std::map<std::string, std::vector<std::string>> invoices;
  std::uint64_t recognised = 0;
  for (const auto& folder : result->folders) {
    const std::string key = folder.folder_name == result->root_path ? kTop : folder.folder_name;
    for (const auto& invoice : folder.invoices) {
      invoices[key].push_back(invoice.file_name);
      if (invoice.file_name != "b.pdf") EXPECT_TRUE(invoice.amount) << invoice.file_name << invoice.error.value_or("");
      if (invoice.amount) ++recognised;
    }
    std::sort(invoices[key].begin(), invoices[key].end());
  }
  auto expected = c.invoices;
  expected[kTop].push_back("ok.pdf");
  std::sort(expected[kTop].begin(), expected[kTop].end());
  EXPECT_EQ(invoices, expected);
  EXPECT_EQ(result->total_success, recognised);

  std::vector<std::pair<std::string, std::string>> refused;
  for (const auto& skipped : result->skipped_files) {
    refused.emplace_back(skipped.file_name, skipped.reason.value_or("(not a PDF)"));
    EXPECT_EQ(skipped.extension, skipped.file_name.substr(skipped.file_name.rfind('.')));
  }
  EXPECT_EQ(refused, c.refused);
  EXPECT_EQ(result->total_skipped, c.refused.size());
  EXPECT_NO_THROW(static_cast<void>(to_json(*result).dump()));

  EXPECT_EQ(kind.count(archive.string()).value(), result->total_files);
  EXPECT_TRUE(tmp.leftovers().empty());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "written outside";
}

INSTANTIATE_TEST_SUITE_P(Table, ArchiveEntries, ::testing::ValuesIn(entry_cases()));

// The reproducers of these faults, real invoices inside, through the
// commands: every good invoice analysed, every other entry listed.
TEST(HostileArchives, EveryEntryIsAccountedFor) {
  const struct {
    const char* file;
    std::vector<std::string> invoices;  // "(long)": the 104-character name
    std::vector<std::pair<std::string, std::string>> refused;
  } cases[] = {
      {"zip_long_cjk_name.zip", {"(long)", "ok.pdf"}, {}},
      {"rar5_long_cjk_name.rar", {"(long)", "ok.pdf"}, {}},
      {"rar4_gbk_name.rar", {"ok.pdf", "发票.pdf"}, {}},
      {"rar4_dotdot_entry.rar", {"ok.pdf"}, {{"escape.pdf", kUnsafe}}},
      {"rar5_invalid_utf8_name.rar", {"ok.pdf"}, {{"\uFFFD\uFFFD\uFFFD\uFFFD.pdf", kUnreadable}}},
      {"rar4_name_over_1023.rar", {"ok.pdf"}, {{"deep.pdf", kTooLong}}},
  };
  PrivateTmpdir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(TALLYVANE_FIXTURES_DIR "/hostile/") + c.file;
    const bool zip = std::string_view(c.file).ends_with(".zip");
    const auto result = zip ? analyze_zip(path, {}) : analyze_rar(path, {});
    ASSERT_TRUE(result) << result.error();
    std::vector<std::string> names = invoice_names(*result);
    for (auto& name : names) {
      if (count_chars(name) == 104) name = "(long)";
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.invoices);
    EXPECT_EQ(result->total_success, c.invoices.size());
    std::vector<std::pair<std::string, std::string>> refused;
    for (const auto& skipped : result->skipped_files) refused.emplace_back(skipped.file_name, skipped.reason.value_or(""));
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ((zip ? count_pdfs_in_zip(path) : count_pdfs_in_rar(path)).value(), c.invoices.size());
  }
  EXPECT_TRUE(tmp.leftovers().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArchiveCommands, ::testing::ValuesIn(kArchiveKinds));

}  // namespace
}  // namespace tallyvane
