#include "types.h"

namespace tallyvane {

namespace {

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

template <class T>
nlohmann::ordered_json list_json(const std::vector<T>& items) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& item : items) list.push_back(to_json(item));
  return list;
}

}  // namespace

nlohmann::ordered_json to_json(const InvoiceResult& invoice) {
  nlohmann::ordered_json json;
  json["file_path"] = invoice.file_path;
  json["file_name"] = invoice.file_name;
  json["amount"] = optional_json(invoice.amount);
  json["match_type"] = optional_json(invoice.match_type);
  json["error"] = optional_json(invoice.error);
  json["needs_review"] = invoice.needs_review;
  json["invoice_number"] = optional_json(invoice.invoice_number);
  json["buyer_name"] = optional_json(invoice.buyer_name);
  json["buyer_tax_id"] = optional_json(invoice.buyer_tax_id);
  json["category"] = optional_json(invoice.category);
  return json;
}

nlohmann::ordered_json to_json(const FolderSummary& folder) {
  nlohmann::ordered_json json;
  json["folder_path"] = folder.folder_path;
  json["folder_name"] = folder.folder_name;
  json["total_amount"] = folder.total_amount;
  json["file_count"] = folder.file_count;
  json["success_count"] = folder.success_count;
  json["failed_count"] = folder.failed_count;
  json["invoices"] = list_json(folder.invoices);
  return json;
}

nlohmann::ordered_json to_json(const SkippedFile& skipped) {
  nlohmann::ordered_json json;
  json["file_name"] = skipped.file_name;
  json["file_path"] = skipped.file_path;
  json["extension"] = skipped.extension;
  return json;
}

nlohmann::ordered_json to_json(const AnalysisResult& result) {
  nlohmann::ordered_json json;
  json["root_path"] = result.root_path;
  json["folders"] = list_json(result.folders);
  json["grand_total"] = result.grand_total;
  json["total_files"] = result.total_files;
  json["total_success"] = result.total_success;
  json["total_failed"] = result.total_failed;
  json["skipped_files"] = list_json(result.skipped_files);
  json["total_skipped"] = result.total_skipped;
  return json;
}

nlohmann::ordered_json to_json(const AnalysisProgressPayload& progress) {
  nlohmann::ordered_json json;
  json["current"] = progress.current;
  json["total"] = progress.total;
  json["current_file"] = progress.current_file;
  json["percentage"] = progress.percentage;
  return json;
}

}  // namespace tallyvane
