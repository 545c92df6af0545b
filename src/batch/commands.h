// The batch analysis: per-PDF analysis, result building, and the commands
// that count and analyse the PDFs of a folder, a list of files, a ZIP or a
// RAR archive. Each command runs to its end on the calling thread: the PDFs
// are read by workers of its own, one per processor as far as their engines'
// memory fits in half of what is available, each with a PDFium of its own,
// while the calling thread announces each PDF and takes the results in list
// order, so the answer and the events are the same as from one worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pdf_parser.h"
#include "result.h"
#include "types.h"

namespace tallyvane {

// Receives one "analysis-progress" payload per PDF, before that PDF is
// analysed. A sink that cannot deliver drops the event; the run goes on.
using ProgressSink = std::function<void(const AnalysisProgressPayload&)>;

// Invoices grouped by the folder they were found in.
using FolderGroups = std::map<std::string, std::vector<InvoiceResult>>;

// Runs the extraction engine over one PDF, read once with `reader`; every
// failure becomes the record's error.
InvoiceResult analyze_single_pdf(PdfReader& reader, const std::string& path,
                                 const std::string& file_name);

// The same with a PDFium of its own for the one PDF.
InvoiceResult analyze_single_pdf(const std::string& path, const std::string& file_name);

// How many workers an analysis reads PDFs with: one per processor, as far as
// their engines fit in half of the memory available at its start, where one
// engine may grow to its ceiling and each of the others holds its share;
// never fewer than one. Without the memory's or the engines' figures, one per
// processor.
std::size_t analysis_workers(std::size_t processors, std::optional<std::uint64_t> available_memory,
                             std::optional<EngineMemory> engine);

// The same with this machine's figures and those of the library it loads.
std::size_t default_analysis_workers();

// The name a file or folder of an unpacked archive has in the archive, for
// one written under another name, and the archive's own name for the folder
// it was unpacked into; none for any other path.
using ArchiveNameOf = std::function<std::optional<std::string>(const std::string& path)>;

SkippedFile make_skipped_file(const std::string& path);
// A folder is named by its last component, or by `archive_name_of` where
// that knows it.
FolderSummary summarize_folder(std::string folder_path, std::vector<InvoiceResult> invoices,
                               const ArchiveNameOf& archive_name_of = {});
AnalysisResult build_analysis_result(FolderGroups folders, const std::string& root_path,
                                     std::vector<SkippedFile> skipped_files,
                                     const ArchiveNameOf& archive_name_of = {});

// The commands. Errors are the user-facing texts the page recognises.
Result<AnalysisResult> analyze_folder(const std::string& folder_path, const ProgressSink& progress);
// With a chosen number of workers (at least one), for comparisons.
Result<AnalysisResult> analyze_folder(const std::string& folder_path, const ProgressSink& progress,
                                      std::size_t workers);
Result<AnalysisResult> analyze_files(const std::vector<std::string>& file_paths,
                                     const ProgressSink& progress);
Result<AnalysisResult> analyze_zip(const std::string& zip_path, const ProgressSink& progress);
Result<AnalysisResult> analyze_rar(const std::string& rar_path, const ProgressSink& progress);
Result<std::uint64_t> count_pdfs_in_folder(const std::string& folder_path);
Result<std::uint64_t> count_pdfs_in_zip(const std::string& zip_path);
Result<std::uint64_t> count_pdfs_in_rar(const std::string& rar_path);

}  // namespace tallyvane
