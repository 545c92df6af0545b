// The total through the analysis of one file: on crafted first pages that
// probe the capital amount (fixtures hostile/amount/, the printed totals in
// expected.json there), on a document built to stall the search for a
// figure equal to the words, and on generated invoices in every legal form
// of the words, with and without the figure, past the read limits and with
// labels the text layer cannot read: every total as printed, none wrong
// unreviewed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "pdf_parser.h"
#include "pdf_writer.h"
#include "scratch_dir.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::InvoiceFields;
using testing::PdfPage;
using testing::TextRun;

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

// ---- generated invoices ----

// An invoice layout, with the label before the total's figure in it.
struct LayoutCase {
  const char* name;
  PdfPage (*page)(const InvoiceFields&);
  const char* small_label;
};

const LayoutCase kLayouts[] = {
    {"standard", [](const InvoiceFields& f) { return testing::standard_invoice_page(f); }, "（小写）"},
    {"digital", [](const InvoiceFields& f) { return testing::digital_invoice_page(f); }, "（小写）"},
    {"older", [](const InvoiceFields& f) { return testing::older_vat_invoice_page(f); }, "(小写)"},
};

class GeneratedInvoices : public ::testing::Test {
 protected:
  // The analysis of one file, by one reader for all of a test's files as
  // in a batch.
  InvoiceResult analyse(const std::vector<PdfPage>& pages) {
    const std::string path = dir_.write("invoice.pdf", testing::write_pdf(pages)).string();
    return analyze_single_pdf(reader_, path, "invoice.pdf");
  }

  static void expect_review(const InvoiceResult& result) {
    EXPECT_FALSE(result.amount) << *result.amount << " " << result.match_type.value_or("");
    EXPECT_EQ(result.error, "未能识别金额");
    EXPECT_TRUE(result.needs_review);
  }

  static void expect_total(const InvoiceResult& result, const std::string& total) {
    ASSERT_TRUE(result.amount) << result.error.value_or("");
    EXPECT_DOUBLE_EQ(*result.amount, std::stod(total));
    EXPECT_FALSE(result.needs_review);
  }

  testing::ScratchDir dir_;
  PdfReader reader_;
};

// The total's figure drawn as paths, out of the text layer: its label stays.
void drop_the_figure(PdfPage& page, const char* small_label) {
  testing::run_starting_with(page, small_label).text = small_label;
}

// Words the text layer reads but that spell no amount (a glyph of 佰 lost),
// the total's figure drawn as paths: the figures left are the amount and
// the tax before it, and none of them is the total.
TEST_F(GeneratedInvoices, AMarkerWithNoFigureAndRefusedWordsAsksForReview) {
  InvoiceFields f;
  f.amount = "1132.08";
  f.tax = "67.92";
  f.total = "1200.00";
  f.total_upper = "壹仟贰圆整";
  for (const LayoutCase& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    PdfPage page = layout.page(f);
    expect_total(analyse({page}), f.total);
    drop_the_figure(page, layout.small_label);
    expect_review(analyse({page}));
  }
}

// Every legal form of the words: under one yuan, traditional forms, the
// sign of a red-letter total before the currency's name, the words wrapped
// right after 角. Each gives the total with its figure and without it.
TEST_F(GeneratedInvoices, EveryFormOfTheWordsGivesTheTotal) {
  struct Form {
    const char* words;
    const char* total;
    const char* wrapped = "";  // the words' rest, on the line below
  };
  const Form forms[] = {
      {"伍角", "0.50"},
      {"伍角整", "0.50"},
      {"伍角叁分", "0.53"},
      {"玖分", "0.09"},
      {"零元伍角整", "0.50"},
      {"零圆伍角叁分", "0.53"},
      {"负伍角", "-0.50"},
      {"貳萬參仟肆佰陸拾圓整", "23460.00"},
      {"壹佰萬零參拾陸圓伍角", "1000036.50"},
      {"（负数）人民币壹佰零陆圆整", "-106.00"},
      {"贰万叁仟肆佰圆伍角", "23400.56", "陆分"},
      {"贰万叁仟肆佰圆", "23400.56", "伍角陆分"},
  };
  for (const LayoutCase& layout : kLayouts) {
    for (const Form& form : forms) {
      for (const bool figure : {true, false}) {
        SCOPED_TRACE(std::string(layout.name) + " " + form.words + form.wrapped +
                     (figure ? " with the figure" : " without it"));
        InvoiceFields f;
        f.total = form.total;
        f.total_upper = form.words;
        PdfPage page = layout.page(f);
        if (*form.wrapped) {
          const TextRun& words = testing::run_starting_with(page, form.words);
          page.runs.push_back(TextRun{form.wrapped, words.x, words.y - 11, words.size});
        }
        if (!figure) drop_the_figure(page, layout.small_label);
        expect_total(analyse({page}), form.total);
      }
    }
  }
}

// The labels and the words in a font the text layer cannot map (other
// characters come out), the figures readable: the figure that is the sum
// of two others is the total.
TEST_F(GeneratedInvoices, TheSumMendsPagesWhoseLabelsHaveNoUnicodeMap) {
  InvoiceFields f;
  f.total_upper = "壹佰圆整";
  for (const LayoutCase& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    PdfPage page = layout.page(f);
    for (const auto& [label, unmapped] :
         {std::pair{"价税合计", "乙丙丁戊"}, std::pair{"大写", "己庚"}, std::pair{"小写", "辛壬"},
          std::pair{"合 计", "癸 甲"}, std::pair{"合计", "癸甲"}, std::pair{"壹佰圆整", "子丑寅卯"}}) {
      testing::replace_in_runs(page, label, unmapped);
    }
    const InvoiceResult result = analyse({page});
    expect_total(result, f.total);
    EXPECT_EQ(result.match_type, "货币符号后金额");
  }
}

// A long invoice: its first page holds the header and the goods table's
// head, the pages after it goods lines with figures after a yuan sign
// (1.00, 2.00 and 3.00 again and again, so that some are the sum of two
// others), its last page, after its goods lines, the total.
std::vector<PdfPage> long_invoice(int pages, int goods_lines_a_page) {
  InvoiceFields f;
  f.total = "106.00";
  f.total_upper = "壹佰零陆圆整";
  std::vector<PdfPage> out(static_cast<std::size_t>(pages));
  out.front() = testing::standard_invoice_page(f);
  std::erase_if(out.front().runs, [](const TextRun& run) { return run.y <= 420; });
  const double step = 500.0 / goods_lines_a_page;
  for (std::size_t p = 1; p < out.size(); ++p) {
    for (int i = 0; i < goods_lines_a_page; ++i) {
      const std::string figure = std::to_string(1 + i % 3) + ".00";
      out[p].runs.push_back(TextRun{"*餐饮服务*餐费 1 ¥" + figure, 40, 780 - step * i, std::min(step, 9.0)});
    }
  }
  out.back().runs.push_back(TextRun{"价税合计（大写）" + f.total_upper, 40, 200, 9});
  out.back().runs.push_back(TextRun{"（小写）¥" + f.total, 400, 200, 9});
  return out;
}

// The total stands after what is read (past the first kMaxPagesRead pages,
// or past kMaxTextRead bytes of text): the figures read are goods lines,
// and none of them, whatever they sum, is the total. Read whole, the same
// invoice gives its total.
TEST_F(GeneratedInvoices, ATotalPastTheReadLimitAsksForReview) {
  expect_total(analyse(long_invoice(3, 20)), "106.00");
  expect_review(analyse(long_invoice(kMaxPagesRead + 5, 3)));
  expect_review(analyse(long_invoice(12, 800)));
}

}  // namespace
}  // namespace tallyvane
