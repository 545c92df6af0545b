// Small PDF fixtures made by the tests themselves.
//
// write_pdf() lays text out exactly: every run gets its own text matrix, CJK
// text uses the non-embedded STSong-Light font (Adobe-GB1, UniGB-UCS2-H) and
// Latin text Helvetica, so each character lands where the test put it.
// write_cairo_pdf() renders the same pages with an embedded CJK font, as
// invoice software does. The layout functions below give ready-made pages
// for typical invoices; tests can also build their own runs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tallyvane::testing {

enum class Font { cjk, latin };

// One piece of text whose baseline starts at (x, y), in points, origin at
// the bottom left of the page.
struct TextRun {
  std::string text;  // UTF-8; CJK runs take BMP characters, Latin runs ASCII
  double x = 0;
  double y = 0;
  double size = 10;
  Font font = Font::cjk;
  // Per glyph, how far it is raised above the run's baseline (points);
  // glyphs beyond the list, or all of them when it is empty, are not.
  std::vector<double> rise = {};
};

struct PdfPage {
  std::vector<TextRun> runs;
  // left, bottom, right, top
  double media_box[4] = {0, 0, 595.28, 841.89};
  int rotate = 0;  // the /Rotate entry; 0 leaves it out
};

// A complete PDF file with these pages (none at all is allowed).
std::string write_pdf(const std::vector<PdfPage>& pages);

// The same pages drawn by cairo with an embedded Noto CJK font. Uses the
// media box's size only (cairo pages start at 0,0) and ignores rotation.
std::string write_cairo_pdf(const std::vector<PdfPage>& pages);

// Copies `source` to `target` protected by `user_password` (AES-256, qpdf).
// Returns false when qpdf is missing or fails.
bool encrypt_pdf(const std::filesystem::path& source, const std::filesystem::path& target,
                 const std::string& user_password);

// The printed fields of an invoice fixture.
struct InvoiceFields {
  std::string number = "25110000000012345678";
  std::string code;  // older invoices print a 发票代码 as well
  std::string date = "2025年01月15日";
  std::string buyer_name = "北京星河科技有限公司";
  std::string buyer_tax_id = "91110108MA01ABCD2X";
  std::string seller_name = "上海味道餐饮管理有限公司";
  std::string seller_tax_id = "91310115MA1K4XYZ8P";
  std::string item = "*餐饮服务*餐费";
  std::string amount = "94.34";       // before tax
  std::string tax = "5.66";
  std::string total = "100.00";       // including tax, 小写
  std::string total_upper = "壹佰圆整";  // 大写
};

// A full-electronic invoice: number and date top right, buyer block on the
// left, seller block on the right, one item line, totals and 价税合计.
PdfPage standard_invoice_page(const InvoiceFields& fields = {});

// An older invoice: 发票代码 and 发票号码 top right, the buyer block
// labelled 购买方 with 名称 and 纳税人识别号.
PdfPage older_invoice_page(const InvoiceFields& fields = {});

// A railway e-ticket: 电子发票（铁路电子客票）, stations, fare and the
// buyer's name and credit code at the bottom.
PdfPage railway_ticket_page(const InvoiceFields& fields = {});

// A text line in which CJK labels and Latin digits use different fonts.
PdfPage mixed_font_page();

}  // namespace tallyvane::testing
