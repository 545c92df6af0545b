/*
 * Checks the JSON shape that to_json writes for the analysis records, comparing exact dumps so
 * that key order, nulls and number formatting are all fixed. Records go through the ordered_json
 * type, and keys_of reads keys back in their written order.
 */
#include "types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyvane {
namespace {

// Because ordered_json keeps insertion order, the returned list is the order in which to_json
// wrote the keys.
std::vector<std::string> keys_of(const nlohmann::ordered_json& json) {
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  return keys;
}

// Fields left unset still appear as null, so consumers can rely on every key being present.
TEST(RecordJson, InvoiceWithoutFindingsKeepsEveryKeyAsNull) {
  InvoiceResult invoice;
  invoice.file_path = "/x/a.pdf";
  invoice.file_name = "a.pdf";
  invoice.error = "未能识别金额";
  invoice.needs_review = true;
  invoice.category = "餐饮服务";
  EXPECT_EQ(to_json(invoice).dump(),
            R"({"file_path":"/x/a.pdf","file_name":"a.pdf","amount":null,"match_type":null,)"
            R"("error":"未能识别金额","needs_review":true,"invoice_number":null,)"
            R"("buyer_name":null,"buyer_tax_id":null,"category":"餐饮服务"})");
}

// A default record gives false for needs_review and null for error, even when other fields are
// filled.
TEST(RecordJson, InvoiceWithAmountWritesNumbers) {
  InvoiceResult invoice;
  invoice.amount = 1234.5;
  invoice.match_type = "价税合计";
  invoice.buyer_name = "某某有限公司";
  invoice.buyer_tax_id = "91110000MA01ABCDE1";
  invoice.invoice_number = "24110000000012345678";
  const auto json = to_json(invoice);
  EXPECT_EQ(json["amount"], 1234.5);
  EXPECT_EQ(json["error"], nullptr);
  EXPECT_EQ(json["needs_review"], false);
  EXPECT_EQ(json["buyer_tax_id"], "91110000MA01ABCDE1");
}

// Two skipped files cover a null reason and a text reason; one empty invoice is enough to reach
// the nested invoice key order.
TEST(RecordJson, KeyOrderOfEveryRecord) {
  FolderSummary folder;
  folder.invoices.push_back(InvoiceResult{});
  AnalysisResult result;
  result.folders.push_back(folder);
  result.skipped_files.push_back(SkippedFile{"a.txt", "/x/a.txt", ".txt", std::nullopt});
  result.skipped_files.push_back(SkippedFile{"b.pdf", "../b.pdf", ".pdf", "路径不安全，未解压"});

  const auto json = to_json(result);
  EXPECT_EQ(keys_of(json), (std::vector<std::string>{"root_path", "folders", "grand_total",
                                                     "total_files", "total_success", "total_failed",
                                                     "skipped_files", "total_skipped"}));
  EXPECT_EQ(keys_of(json["folders"][0]),
            (std::vector<std::string>{"folder_path", "folder_name", "total_amount", "file_count",
                                      "success_count", "failed_count", "invoices"}));
  EXPECT_EQ(json["folders"][0]["invoices"].size(), 1u);
  EXPECT_EQ(json["skipped_files"][0].dump(),
            R"({"file_name":"a.txt","file_path":"/x/a.txt","extension":".txt","reason":null})");
  EXPECT_EQ(json["skipped_files"][1].dump(),
            R"({"file_name":"b.pdf","file_path":"../b.pdf","extension":".pdf","reason":"路径不安全，未解压"})");
}

// 2/3 of 100 dumps as 66.66666666666666, the shortest digits that read back to the same double.
TEST(RecordJson, ProgressPayloadIsCompactInKeyOrder) {
  const AnalysisProgressPayload payload{2, 3, "b.pdf", 2.0 / 3.0 * 100.0};
  EXPECT_EQ(to_json(payload).dump(),
            R"({"current":2,"total":3,"current_file":"b.pdf","percentage":66.66666666666666})");
}

// The grand total dumps as 0.0 because it is a floating value, while the counts stay integers.
TEST(RecordJson, EmptyResultHasEmptyListsAndZeroCounts) {
  EXPECT_EQ(to_json(AnalysisResult{}).dump(),
            R"({"root_path":"","folders":[],"grand_total":0.0,"total_files":0,"total_success":0,)"
            R"("total_failed":0,"skipped_files":[],"total_skipped":0})");
}

}  // namespace
}  // namespace tallyvane
