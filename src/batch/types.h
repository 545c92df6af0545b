// The records every analysis command answers with, and their JSON form:
// every key always present, in a fixed order, absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tallyvane {

// What was read from one PDF invoice.
struct InvoiceResult {
  std::string file_path;
  std::string file_name;
  std::optional<double> amount;
  std::optional<std::string> match_type;
  std::optional<std::string> error;
  bool needs_review = false;
  std::optional<std::string> invoice_number;
  std::optional<std::string> buyer_name;
  std::optional<std::string> buyer_tax_id;
  std::optional<std::string> category;
};

// The invoices of one source folder with their total and counts.
struct FolderSummary {
  std::string folder_path;
  std::string folder_name;
  double total_amount = 0;
  std::uint64_t file_count = 0;
  std::uint64_t success_count = 0;
  std::uint64_t failed_count = 0;
  std::vector<InvoiceResult> invoices;
};

// A file met during an analysis that is not analysed: one that is not a
// PDF, one named like a PDF that is no regular file (a FIFO, a device, a
// link that reaches nothing), or an archive's entry that was not unpacked.
struct SkippedFile {
  std::string file_name;
  std::string file_path;
  std::string extension;  // "." and the extension as written, or empty
  std::optional<std::string> reason;  // why it was not read or unpacked; none for a file that is not a PDF
};

// The whole answer of one analysis.
struct AnalysisResult {
  std::string root_path;
  std::vector<FolderSummary> folders;
  double grand_total = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_success = 0;
  std::uint64_t total_failed = 0;
  std::vector<SkippedFile> skipped_files;
  std::uint64_t total_skipped = 0;
};

// Payload of one "analysis-progress" event, sent before a PDF is analysed.
struct AnalysisProgressPayload {
  std::uint64_t current = 0;  // 1-based
  std::uint64_t total = 0;
  std::string current_file;
  double percentage = 0;  // current / total * 100
};

nlohmann::ordered_json to_json(const InvoiceResult& invoice);
nlohmann::ordered_json to_json(const FolderSummary& folder);
nlohmann::ordered_json to_json(const SkippedFile& skipped);
nlohmann::ordered_json to_json(const AnalysisResult& result);
nlohmann::ordered_json to_json(const AnalysisProgressPayload& progress);

}  // namespace tallyvane
