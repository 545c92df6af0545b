/*
 * Turns each analysis record into a JSON object whose keys come out in the order written in its
 * initializer, since ordered_json keeps insertion order. Optional fields become null rather than
 * being left out. Lists are built by calling the matching to_json for every element, so a folder
 * carries its invoices and a whole result carries its folders and skipped files, all in the same
 * fixed layout.
 */
#include "types.h"

namespace tallyvane {

namespace {

// An empty optional becomes JSON null, so the key is still written; a present value goes through
// the library's own conversion for its type.
template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Each element goes through the to_json overload for its type, declared in types.h before this
// template is used, so nested records keep their own key order.
template <class T>
nlohmann::ordered_json list_json(const std::vector<T>& items) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

}  // namespace

nlohmann::ordered_json to_json(const InvoiceResult& invoice) {
  return {{"file_path", invoice.file_path},
          {"file_name", invoice.file_name},
          {"amount", optional_json(invoice.amount)},
          {"match_type", optional_json(invoice.match_type)},
          {"error", optional_json(invoice.error)},
          {"needs_review", invoice.needs_review},
          {"invoice_number", optional_json(invoice.invoice_number)},
          {"buyer_name", optional_json(invoice.buyer_name)},
          {"buyer_tax_id", optional_json(invoice.buyer_tax_id)},
          {"category", optional_json(invoice.category)}};
}

nlohmann::ordered_json to_json(const FolderSummary& folder) {
  return {{"folder_path", folder.folder_path},     {"folder_name", folder.folder_name},
          {"total_amount", folder.total_amount},   {"file_count", folder.file_count},
          {"success_count", folder.success_count}, {"failed_count", folder.failed_count},
          {"invoices", list_json(folder.invoices)}};
}

nlohmann::ordered_json to_json(const SkippedFile& skipped) {
  return {{"file_name", skipped.file_name},
          {"file_path", skipped.file_path},
          {"extension", skipped.extension},
          {"reason", optional_json(skipped.reason)}};
}

// The totals and counts are written exactly as stored; nothing is summed or checked here.
nlohmann::ordered_json to_json(const AnalysisResult& result) {
  return {{"root_path", result.root_path},         {"folders", list_json(result.folders)},
          {"grand_total", result.grand_total},     {"total_files", result.total_files},
          {"total_success", result.total_success}, {"total_failed", result.total_failed},
          {"skipped_files", list_json(result.skipped_files)},
          {"total_skipped", result.total_skipped}};
}

nlohmann::ordered_json to_json(const AnalysisProgressPayload& progress) {
  return {{"current", progress.current},
          {"total", progress.total},
          {"current_file", progress.current_file},
          {"percentage", progress.percentage}};
}

}  // namespace tallyvane
