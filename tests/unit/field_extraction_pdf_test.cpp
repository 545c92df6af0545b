// The extractors end to end: invoices written by the PDF fixture writer and
// read back through PDFium.
#include <gtest/gtest.h>

#include <filesystem>

#include "amount_extractor.h"
#include "buyer_extractor.h"
#include "invoice_extractor.h"
#include "item_extractor.h"
#include "extractor_printing.h"
#include "pdf_parser.h"
#include "pdf_writer.h"
#include "scratch_dir.h"

namespace tallyvane {
namespace {

namespace fs = std::filesystem;
using testing::InvoiceFields;
using testing::PdfPage;

// Every field the analysis of one PDF reads.
struct Fields {
  BuyerInfo buyer;
  std::optional<double> amount;
  std::optional<std::string> invoice_number;
  std::string category;
};

class FieldsFromPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(TALLYVANE_BINARY_DIR) / "bin" / "libpdfium.so")) {
      GTEST_SKIP() << "libpdfium.so has not been built in this build folder";
    }
  }

  std::string write(const std::string& name, const std::string& bytes) const {
    return dir_.write(name, bytes).string();
  }

  static Fields read(const std::string& path) {
    const Result<std::string> text = extract_text_from_pdf(path);
    EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error());
    if (!text) return {};
    const auto amount = extract_amount_from_pdf(path, *text);
    return Fields{extract_buyer_info_from_pdf(path, *text),
                  amount ? std::optional<double>(amount->amount) : std::nullopt,
                  extract_invoice_number_from_pdf(path, *text), extract_category_from_text(*text)};
  }

  static void expect_printed(const Fields& found, const InvoiceFields& printed,
                             const std::string& category) {
    EXPECT_EQ(found.buyer.name, printed.buyer_name);
    EXPECT_EQ(found.buyer.tax_id, printed.buyer_tax_id);
    EXPECT_EQ(found.amount, std::stod(printed.total));
    EXPECT_EQ(found.invoice_number, printed.number);
    EXPECT_EQ(found.category, category);
  }

  testing::ScratchDir dir_;
};

TEST_F(FieldsFromPdf, InvoiceLayouts) {
  InvoiceFields older;
  older.code = "011002400111";
  older.number = "12345678";
  older.total = "1234.56";
  older.total_upper = "壹仟贰佰叁拾肆圆伍角陆分";
  const struct {
    const char* name;
    PdfPage page;
    InvoiceFields printed;
  } cases[] = {
      {"standard", testing::standard_invoice_page(), InvoiceFields{}},
      {"older", testing::older_invoice_page(older), older},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_printed(read(write(std::string(c.name) + ".pdf", testing::write_pdf({c.page}))),
                   c.printed, "餐饮服务");
    expect_printed(
        read(write(std::string(c.name) + "-cairo.pdf", testing::write_cairo_pdf({c.page}))),
        c.printed, "餐饮服务");
  }
}

TEST_F(FieldsFromPdf, RailwayTicket) {
  const InvoiceFields printed;
  const Fields found =
      read(write("ticket.pdf", testing::write_pdf({testing::railway_ticket_page(printed)})));
  EXPECT_EQ(found.buyer, (BuyerInfo{printed.buyer_name, printed.buyer_tax_id}));
  EXPECT_EQ(found.category, "铁路客运");
}

TEST_F(FieldsFromPdf, TwentyCharacterTaxIdIsReadWhole) {
  PdfPage page;
  page.runs = {
      {"电子发票（普通发票）", 200, 800, 16},
      {"购买方信息", 30, 700},     {"名称：北京星河科技有限公司", 30, 680},
      {"纳税人识别号：", 30, 660}, {"91110108MA01ABCD2X34", 110, 660, 10, testing::Font::latin},
      {"销售方信息", 330, 700},    {"价税合计（大写）壹佰圆整（小写）¥100.00", 30, 400},
      {"开票人：张三", 30, 300},
  };
  const std::string path = write("twenty.pdf", testing::write_pdf({page}));
  const Result<PageTextInfo> chars = extract_text_with_coords(path);
  ASSERT_TRUE(chars.ok()) << chars.error();
  EXPECT_EQ(extract_buyer_from_coords(*chars),
            (BuyerInfo{"北京星河科技有限公司", "91110108MA01ABCD2X34"}));
  EXPECT_EQ(read(path).buyer.tax_id, "91110108MA01ABCD2X34");
}

}  // namespace
}  // namespace tallyvane
