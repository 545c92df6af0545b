// The extraction engine on real invoices published as samples, against the
// values printed on them (expected.json in fixtures/invoices and
// fixtures/invoices-more). Each PDF goes through the same calls as the
// analysis of one file, and every field is asserted.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "amount_extractor.h"
#include "buyer_extractor.h"
#include "invoice_extractor.h"
#include "item_extractor.h"
#include "pdf_parser.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;

// Two folders of samples, each with its expected.json; the first one's
// file count is relied on elsewhere, so the second stays apart.
const fs::path kFolders[] = {fs::path(TALLYVANE_FIXTURES_DIR) / "invoices",
                             fs::path(TALLYVANE_FIXTURES_DIR) / "invoices-more"};

// The category of each sample: the first name between asterisks on its
// goods lines, or railway passenger transport for the e-ticket.
const std::map<std::string, std::string> kCategories = {
    {"real-01.pdf", "其他食品"},     {"real-02.pdf", "运输服务"},   {"real-03.pdf", "经营租赁"},
    {"real-04.pdf", "经营租赁"},     {"real-05.pdf", "玩具"},       {"real-06.pdf", "快递服务"},
    {"real-07.pdf", "餐饮服务"},     {"real-08.pdf", "餐饮服务"},   {"real-09.pdf", "铁路客运"},
    {"real-10.pdf", "鉴证咨询服务"}, {"real-11.pdf", "移动通信设备"}, {"real-12.pdf", "电子计算机"},
    {"real-13.pdf", "运输服务"},     {"real-14.pdf", "餐饮服务"},   {"real-15.pdf", "餐饮服务"},
};

struct Extracted {
  std::optional<std::string> number;
  BuyerInfo buyer;
  std::string category;
  std::optional<AmountMatch> amount;
};

Extracted extract(const std::string& path, const std::string& text) {
  Extracted out;
  out.number = extract_invoice_number_from_pdf(path, text);
  out.buyer = extract_buyer_info_from_pdf(path, text);
  out.category = extract_category_from_text(text);
  out.amount = extract_amount_from_pdf(path, text);
  return out;
}

std::string printed_amount(const std::optional<AmountMatch>& amount) {
  if (!amount) return "(none)";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", amount->amount);
  return text;
}

class RealInvoices : public ::testing::TestWithParam<nlohmann::json> {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(TALLYVANE_BINARY_DIR) / "bin" / "libpdfium.so")) {
      GTEST_SKIP() << "libpdfium.so has not been built in this build folder";
    }
  }
};

TEST_P(RealInvoices, GivesThePrintedValues) {
  const auto& expected = GetParam();
  const std::string file = expected["file"].get<std::string>();
  const std::string path = expected["path"].get<std::string>();
  const auto text = extract_text_from_pdf(path);
  ASSERT_TRUE(text.ok()) << text.error();
  const auto page = extract_text_with_coords(path);
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_FALSE(page->texts.empty());

  const Extracted found = extract(path, *text);
  EXPECT_EQ(found.number.value_or("(none)"), expected["invoice_number"].get<std::string>());
  EXPECT_EQ(found.buyer.name.value_or("(none)"), expected["buyer_name"].get<std::string>());
  // An empty expected identifier means none is printed.
  EXPECT_EQ(found.buyer.tax_id.value_or(""), expected["buyer_tax_id"].get<std::string>());
  EXPECT_EQ(printed_amount(found.amount), expected["total_incl_tax"].get<std::string>());
  ASSERT_TRUE(kCategories.contains(file)) << file;
  EXPECT_EQ(found.category, kCategories.at(file));
  // A page read once gives the same buyer as the entry that reads the file.
  EXPECT_EQ(extract_buyer_info_from_page(*page, *text), found.buyer);
}

// Every sample of both folders, each with its path.
std::vector<nlohmann::json> invoices() {
  std::vector<nlohmann::json> all;
  for (const fs::path& folder : kFolders) {
    std::ifstream in(folder / "expected.json");
    const auto parsed = nlohmann::json::parse(in, nullptr, false);
    if (parsed.is_discarded()) continue;
    for (nlohmann::json invoice : parsed["invoices"]) {
      invoice["path"] = (folder / invoice["file"].get<std::string>()).string();
      all.push_back(std::move(invoice));
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Samples, RealInvoices, ::testing::ValuesIn(invoices()), [](const auto& info) {
  std::string name = info.param["file"].template get<std::string>();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
}  // namespace tallyvane
