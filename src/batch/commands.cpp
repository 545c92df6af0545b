#include "commands.h"

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>

#include "amount_extractor.h"
#include "archive_extractor.h"
#include "buyer_extractor.h"
#include "folder_walk.h"
#include "invoice_extractor.h"
#include "item_extractor.h"
#include "page_lines.h"
#include "path_text.h"
#include "pdf_parser.h"
#include "system_resources.h"
#include "text_decoding.h"
#include "worker_pool.h"

namespace tallyvane {

namespace {

// The record of the document at `path`, shown as `file_name`, before
// anything is found.
InvoiceResult record_of(const std::string& path, const std::string& file_name) {
  InvoiceResult result;
  result.file_path = path_text(path);
  result.file_name = file_name;
  return result;
}

// The record of a document that could not be analysed: its error only.
InvoiceResult failed_analysis(const std::string& path, const std::string& file_name,
                              std::string_view error) {
  InvoiceResult result = record_of(path, file_name);
  // The cause may quote system texts; the record must stay valid UTF-8.
  result.error = decode_utf8_lossy(error) + " (建议手动处理)";
  result.needs_review = true;
  return result;
}

}  // namespace

InvoiceResult analyze_single_pdf(PdfReader& reader, const std::string& path,
                                 const std::string& file_name) {
  // The reading and every step after it work to one deadline: a document
  // that runs past it fails alone, whichever step it was in, as one whose
  // reading ran out of time.
  const CpuDeadline deadline = reader.deadline();
  const DocumentText document = reader.read(path, deadline);
  if (!document.text) return failed_analysis(path, file_name, document.text.error());
  const auto timed_out = [&] { return failed_analysis(path, file_name, kTimedOut); };
  const std::string& text = *document.text;
  const FirstPage first_page = first_page_lines(document.first_page, deadline);
  if (deadline.passed()) return timed_out();
  InvoiceResult result = record_of(path, file_name);
  result.invoice_number = extract_invoice_number_from_first_page(first_page, text);
  if (deadline.passed()) return timed_out();
  BuyerInfo buyer = extract_buyer_info_from_first_page(first_page, text, deadline);
  if (deadline.passed()) return timed_out();
  result.buyer_name = std::move(buyer.name);
  result.buyer_tax_id = std::move(buyer.tax_id);
  result.category = extract_category_from_text(text);
  auto amount = extract_amount_from_first_page(first_page, text, document.text_extent);
  if (deadline.passed()) return timed_out();
  if (!amount) {
    result.error = "未能识别金额";
    result.needs_review = true;
    return result;
  }
  result.amount = amount->amount;
  result.match_type = std::move(amount->label);
  return result;
}

InvoiceResult analyze_single_pdf(const std::string& path, const std::string& file_name) {
  PdfReader reader;
  return analyze_single_pdf(reader, path, file_name);
}

std::size_t analysis_workers(std::size_t processors, std::optional<std::uint64_t> available_memory,
                             std::optional<EngineMemory> engine) {
  processors = std::max<std::size_t>(processors, 1);
  if (!available_memory || !engine || engine->share == 0) return processors;
  const std::uint64_t budget = *available_memory / 2;
  if (budget < engine->ceiling) return 1;
  const std::uint64_t fitting = 1 + (budget - engine->ceiling) / engine->share;
  return static_cast<std::size_t>(std::min<std::uint64_t>(processors, fitting));
}

std::size_t default_analysis_workers() {
  return analysis_workers(std::thread::hardware_concurrency(), available_memory(), engine_memory());
}

namespace {

// A skipped file shown as `name`, with the extension of that name.
SkippedFile skipped_as(std::string file_path, std::string name, std::optional<std::string> reason) {
  SkippedFile skipped;
  const auto extension = extension_of(name);
  skipped.extension = extension ? "." + *extension : "";
  skipped.file_name = std::move(name);
  skipped.file_path = std::move(file_path);
  skipped.reason = std::move(reason);
  return skipped;
}

// The name a file is shown under: its name in the archive, else its own.
std::string shown_name(const std::string& path, const ArchiveNameOf& archive_name_of) {
  if (archive_name_of) {
    if (auto name = archive_name_of(path)) return std::move(*name);
  }
  return file_name_of(path).value_or("");
}

}  // namespace

SkippedFile make_skipped_file(const std::string& path) {
  return skipped_as(path_text(path), file_name_of(path).value_or(""), std::nullopt);
}

FolderSummary summarize_folder(std::string folder_path, std::vector<InvoiceResult> invoices,
                               const ArchiveNameOf& archive_name_of) {
  FolderSummary summary;
  summary.folder_name = shown_name(folder_path, archive_name_of);
  if (summary.folder_name.empty()) summary.folder_name = folder_path;
  summary.folder_path = std::move(folder_path);
  summary.file_count = invoices.size();
  for (const InvoiceResult& invoice : invoices) {
    if (!invoice.amount) continue;
    ++summary.success_count;
    summary.total_amount += *invoice.amount;
  }
  summary.failed_count = summary.file_count - summary.success_count;
  summary.invoices = std::move(invoices);
  return summary;
}

AnalysisResult build_analysis_result(FolderGroups folders, const std::string& root_path,
                                     std::vector<SkippedFile> skipped_files,
                                     const ArchiveNameOf& archive_name_of) {
  AnalysisResult result;
  result.root_path = root_path;
  for (auto& [folder_path, invoices] : folders) {
    result.folders.push_back(summarize_folder(folder_path, std::move(invoices), archive_name_of));
  }
  // std::string compares bytes as unsigned char: UTF-8 byte order.
  std::stable_sort(result.folders.begin(), result.folders.end(),
                   [](const FolderSummary& a, const FolderSummary& b) {
                     return a.folder_name < b.folder_name;
                   });
  for (const FolderSummary& folder : result.folders) {
    result.grand_total += folder.total_amount;
    result.total_files += folder.file_count;
    result.total_success += folder.success_count;
    result.total_failed += folder.failed_count;
  }
  result.total_skipped = skipped_files.size();
  result.skipped_files = std::move(skipped_files);
  return result;
}

namespace {

constexpr const char* kNoPdfFound = "未找到PDF文件";

// Announces and analyses each PDF in order, filing it under its parent
// folder, or under `fallback_key` when the path has no parent. The workers
// read the PDFs side by side, each announced (on this thread) before a
// worker starts on it and as soon as one comes free, so that a slow file
// holds up no other, wherever it stands; the results are taken in list
// order. Those done ahead of a slow one wait for it: records of a few
// hundred bytes, at most one per PDF, as the answer holds in the end.
FolderGroups analyze_pdf_list(const std::vector<std::string>& pdfs, const std::string& fallback_key,
                              const ProgressSink& progress, std::size_t workers,
                              const ArchiveNameOf& archive_name_of) {
  const std::uint64_t total = pdfs.size();
  OrderedWork<InvoiceResult> results(
      pdfs.size(), std::clamp<std::size_t>(workers, 1, pdfs.size()), [] { return PdfReader(); },
      [&pdfs, &archive_name_of](PdfReader& reader, std::size_t item) {
        const std::string& path = pdfs[item];
        return analyze_single_pdf(reader, path, shown_name(path, archive_name_of));
      },
      [&](std::size_t item) {
        if (!progress) return;
        const std::uint64_t current = item + 1;
        progress({current, total, shown_name(pdfs[item], archive_name_of),
                  static_cast<double>(current) / static_cast<double>(total) * 100.0});
      });
  FolderGroups groups;
  for (const std::string& path : pdfs) {
    groups[parent_of(path).value_or(fallback_key)].push_back(results.take());
  }
  return groups;
}

// Why a path named like a PDF is not read, when it names neither a file nor
// a folder: a FIFO would keep the reader waiting for a writer, a device
// could pour out data without end, a link may reach nothing.
std::optional<std::string> unread_reason(PathKind kind) {
  switch (kind) {
    case PathKind::fifo: return "管道文件，未读取";
    case PathKind::socket: return "套接字文件，未读取";
    case PathKind::device: return "设备文件，未读取";
    case PathKind::dangling_link: return "链接目标不存在，未读取";
    case PathKind::link_loop: return "链接循环，未读取";
    case PathKind::unreachable_link: return "链接目标无法访问，未读取";
    case PathKind::none:
    case PathKind::file:
    case PathKind::folder: return std::nullopt;
  }
  return std::nullopt;
}

// Files a regular file among the PDFs to read or, unless the system made it,
// among the files listed as skipped; and anything else named like a PDF
// that is not a folder among the skipped, with the reason it is not read.
void sort_file(const std::string& path, std::vector<std::string>& pdfs,
               std::vector<SkippedFile>& skipped, const ArchiveNameOf& archive_name_of = {}) {
  const PathKind kind = path_kind(path);
  const bool pdf = has_pdf_extension(path);
  std::optional<std::string> reason;
  if (kind == PathKind::file) {
    if (pdf) {
      pdfs.push_back(path);
      return;
    }
    if (is_system_file(file_name_of(path).value_or(""))) return;
  } else {
    reason = unread_reason(kind);
    if (!reason || !pdf) return;
  }
  skipped.push_back(skipped_as(path_text(path), shown_name(path, archive_name_of), std::move(reason)));
}

// An unpacked archive's entries as the analysis shows them: the names they
// have in the archive, and those that were not unpacked.
struct ArchiveEntries {
  ArchiveNameOf name_of;
  std::vector<SkippedFile> refused;
};

Result<AnalysisResult> analyze_pdfs_in_path(const std::string& folder, const std::string& root_label,
                                            const ProgressSink& progress, std::size_t workers,
                                            ArchiveEntries archive = {}) {
  std::vector<std::string> pdfs;
  std::vector<SkippedFile> skipped;
  walk_folder(folder, [&](const std::string& path) { sort_file(path, pdfs, skipped, archive.name_of); });
  if (pdfs.empty()) return fail(kNoPdfFound);
  std::move(archive.refused.begin(), archive.refused.end(), std::back_inserter(skipped));
  return build_analysis_result(analyze_pdf_list(pdfs, root_label, progress, workers, archive.name_of),
                               root_label, std::move(skipped), archive.name_of);
}

std::uint64_t count_pdfs_below(const std::string& folder) {
  std::uint64_t count = 0;
  walk_folder(folder, [&](const std::string& path) {
    if (has_pdf_extension(path)) ++count;
  });
  return count;
}

// What tells one archive kind from the other in the commands.
struct ArchiveKind {
  const char* invalid_path_text;
  const char* extension;
  const char* wrong_format_text;
  Result<UnpackedArchive> (*extract)(const std::string&);
};

constexpr ArchiveKind kZip{"无效的 ZIP 文件路径", "zip", "仅支持 ZIP 格式", extract_zip_to_temp};
constexpr ArchiveKind kRar{"无效的 RAR 文件路径", "rar", "仅支持 RAR 格式", extract_rar_to_temp};

Result<UnpackedArchive> checked_extract(const ArchiveKind& kind, const std::string& archive_path) {
  if (!is_regular_file(archive_path)) return fail(kind.invalid_path_text);
  if (!has_extension(archive_path, kind.extension)) return fail(kind.wrong_format_text);
  return kind.extract(archive_path);
}

// The entries of `unpacked` as the analysis shows them. The folder itself,
// the archive's top level, is shown as the archive `archive_name`; a refused
// entry by its whole name in the archive.
ArchiveEntries entries_of(const UnpackedArchive& unpacked, const std::string& archive_name) {
  ArchiveEntries entries;
  entries.name_of = [&unpacked, archive_name](const std::string& path) -> std::optional<std::string> {
    if (path == unpacked.folder.path()) return archive_name;
    const std::string root = unpacked.folder.path() + "/";
    if (!path.starts_with(root)) return std::nullopt;
    const auto found = unpacked.names.renamed.find(path.substr(root.size()));
    if (found == unpacked.names.renamed.end()) return std::nullopt;
    return found->second;
  };
  for (const RefusedEntry& entry : unpacked.names.refused) {
    entries.refused.push_back(
        skipped_as(entry.name, file_name_of(entry.name).value_or(entry.name), entry.reason));
  }
  return entries;
}

Result<AnalysisResult> analyze_archive(const ArchiveKind& kind, const std::string& archive_path,
                                       const ProgressSink& progress) {
  const UnpackedArchive unpacked = TRY(checked_extract(kind, archive_path));
  const std::string root_label = file_name_of(archive_path).value_or(path_text(archive_path));
  return analyze_pdfs_in_path(unpacked.folder.path(), root_label, progress, default_analysis_workers(),
                              entries_of(unpacked, root_label));
}

Result<std::uint64_t> count_pdfs_in_archive(const ArchiveKind& kind,
                                            const std::string& archive_path) {
  const UnpackedArchive unpacked = TRY(checked_extract(kind, archive_path));
  return count_pdfs_below(unpacked.folder.path());
}

}  // namespace

Result<AnalysisResult> analyze_folder(const std::string& folder_path, const ProgressSink& progress) {
  return analyze_folder(folder_path, progress, default_analysis_workers());
}

Result<AnalysisResult> analyze_folder(const std::string& folder_path, const ProgressSink& progress,
                                      std::size_t workers) {
  if (!is_directory(folder_path)) return fail("无效的文件夹路径");
  return analyze_pdfs_in_path(folder_path, path_text(folder_path), progress, workers);
}

Result<AnalysisResult> analyze_files(const std::vector<std::string>& file_paths,
                                     const ProgressSink& progress) {
  if (file_paths.empty()) return fail("未选择任何文件");
  std::vector<std::string> pdfs;
  std::vector<SkippedFile> skipped;
  for (const std::string& path : file_paths) sort_file(path, pdfs, skipped);
  if (pdfs.empty()) return fail("未找到有效的 PDF 文件");
  const std::string root_label = std::to_string(pdfs.size()) + " 个文件";
  return build_analysis_result(
      analyze_pdf_list(pdfs, "未知文件夹", progress, default_analysis_workers(), {}), root_label,
      std::move(skipped));
}

Result<AnalysisResult> analyze_zip(const std::string& zip_path, const ProgressSink& progress) {
  return analyze_archive(kZip, zip_path, progress);
}

Result<AnalysisResult> analyze_rar(const std::string& rar_path, const ProgressSink& progress) {
  return analyze_archive(kRar, rar_path, progress);
}

Result<std::uint64_t> count_pdfs_in_folder(const std::string& folder_path) {
  if (!is_directory(folder_path)) return fail("无效的文件夹路径");
  return count_pdfs_below(folder_path);
}

Result<std::uint64_t> count_pdfs_in_zip(const std::string& zip_path) {
  return count_pdfs_in_archive(kZip, zip_path);
}

Result<std::uint64_t> count_pdfs_in_rar(const std::string& rar_path) {
  return count_pdfs_in_archive(kRar, rar_path);
}

}  // namespace tallyvane
