// The total through the analysis of one file, on crafted first pages that
// probe the capital amount (fixtures hostile/amount/, the printed totals in
// expected.json there) and on a document built to stall the search for a
// figure equal to the words: every total as printed, none wrong unreviewed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "commands.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;

const fs::path kHostile = fs::path(TALLYVANE_FIXTURES_DIR) / "hostile";

TEST(AmountOfOneFile, CraftedCapitalAmountsGiveThePrintedTotal) {
  const fs::path folder = kHostile / "amount";
  std::ifstream in(folder / "expected.json");
  const auto expected = nlohmann::json::parse(in);
  ASSERT_FALSE(expected.empty());
  for (const auto& [file, total] : expected.items()) {
    SCOPED_TRACE(file);
    const InvoiceResult result = analyze_single_pdf((folder / file).string(), file);
    ASSERT_TRUE(result.amount) << result.error.value_or("");
    EXPECT_DOUBLE_EQ(*result.amount, total.get<double>());
    EXPECT_FALSE(result.needs_review);
  }
}

// Words on the total's line, the figure drawn as paths, then pages of
// spaced-out digits: answered at once, and since a text that long cannot
// show that no figure is printed, with review asked rather than the words.
TEST(AmountOfOneFile, DocumentBuiltToStallTheSearchAsksForReview) {
  const InvoiceResult result =
      analyze_single_pdf((kHostile / "pdf_regex_stall_4x10000.pdf").string(), "stall.pdf");
  EXPECT_FALSE(result.amount || result.match_type);
  EXPECT_EQ(result.error, "未能识别金额");
  EXPECT_TRUE(result.needs_review);
}

}  // namespace
}  // namespace tallyvane
