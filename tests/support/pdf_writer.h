// Small PDF fixtures made by the tests themselves.
//
// write_pdf() lays text out exactly: every run gets its own text matrix, CJK
// text uses the non-embedded STSong-Light font (Adobe-GB1, UniGB-UCS2-H) and
// Latin text Helvetica, so each character lands where the test put it.
// write_cairo_pdf() renders the same pages with an embedded CJK font, as
// invoice software does. The layout functions below give ready-made pages
// for typical invoices; tests can also build their own runs.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
  // When set, the page's /CropBox (left, bottom, right, top).
  std::optional<std::array<double, 4>> crop_box;
  // When not 0, the page's content starts with that many "q Q" pairs (save
  // and restore the graphics state): work for the engine that takes time and
  // no memory, as a hostile page makes it. The content is then compressed.
  std::size_t idle_operators = 0;
  // When true, the runs are placed on the page as a viewer shows it after
  // /Rotate (90, 180 or 270; its origin at the shown bottom left corner of
  // the media box) and drawn turned back, so that they read upright once
  // the viewer applies the rotation, as software that issues its invoices
  // on rotated pages draws them.
  bool upright_when_shown = false;
};

// The run of `page` that begins with `prefix`; where none does, a test
// failure and the first run.
TextRun& run_starting_with(PdfPage& page, std::string_view prefix);

// Every `from` in the texts of the page's runs replaced by `to`.
void replace_in_runs(PdfPage& page, std::string_view from, std::string_view to);

// A complete PDF file with these pages (none at all is allowed).
std::string write_pdf(const std::vector<PdfPage>& pages);

// The same file, but its page tree lists the pages `times` times over (and
// counts them so), as a hostile file lists one page object thousands of
// times: the page objects themselves are there once.
std::string write_pdf_listing_pages(const std::vector<PdfPage>& pages, std::size_t times);

// The same pages drawn by cairo with an embedded Noto CJK font. Uses the
// media box's size only (cairo pages start at 0,0) and ignores rotation.
std::string write_cairo_pdf(const std::vector<PdfPage>& pages);

// Copies `source` to `target` protected by `user_password` (AES-256, qpdf).
// Returns false when qpdf is missing or fails.
bool encrypt_pdf(const std::filesystem::path& source, const std::filesystem::path& target,
                 const std::string& user_password);

// Copies `source` to `target` with its objects packed into compressed object
// streams, as many producers write them (qpdf). Returns false when qpdf is
// missing or fails.
bool pack_pdf_objects(const std::filesystem::path& source, const std::filesystem::path& target);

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
  // The buyer's 地址、电话 and 开户行及账号 (older layouts); empty when the
  // invoice leaves them blank.
  std::string buyer_address;
  std::string buyer_bank;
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

// A full-electronic invoice (数电票) as the national platform prints it on
// an A5-wide landscape page, at the positions of published samples: the
// title centred at the top, 发票号码 and 开票日期 at the top right, the
// buyer's box on the left with 购/买/方/信/息 stacked down its edge and the
// labels 名称： and 统一社会信用代码/纳税人识别号：, the seller's box on the
// right, the goods table (项目名称 …), 合 计 and 价税合计（大写）… （小写）¥,
// 备注 and 开票人. `title` is the printed title, such as 电子发票（普通发票）
// or 电子发票（增值税专用发票）.
PdfPage digital_invoice_page(const InvoiceFields& fields = {},
                             const std::string& title = "电子发票（普通发票）");

// The goods table of a full-electronic toll-road invoice (通行费): the header
// 项目名称 车牌号 类型 通行日期起 通行日期止 金 额 税率/征收率 税 额 and one
// passage, in place of the ordinary goods table of digital_invoice_page.
void use_toll_table(PdfPage& page, const InvoiceFields& fields);

// An older VAT e-invoice (增值税电子普通发票 / 增值税电子专用发票) at the
// positions of published samples: 发票代码, 发票号码, 开票日期 and 校验码
// at the top right, 机器编号 at the left, the buyer's rows 名 称:,
// 纳税人识别号:, 地 址、电 话: and 开户行及账号: with 购/买/方 stacked
// between them on the left, the 密码区 column (密/码/区 and four lines of
// cipher text) on the right, the goods table, 合 计, 价税合计(大写) …
// (小写)¥, the seller's rows below it and the signatures at the bottom.
// `title` is the printed title, such as 北京增值税电子专用发票.
PdfPage older_vat_invoice_page(const InvoiceFields& fields = {},
                               const std::string& title = "北京增值税电子普通发票");

// An air-transport e-ticket itinerary (电子发票（航空运输电子客票行程单）)
// with the fields it prints: 国内国际标识, 旅客姓名, 有效身份证件号码 and
// 签注, the flight table (自/至, 承运人, 航班号, 座位等级 …), the amounts as a
// row of figures under the header 票价 燃油附加费 增值税税率 增值税税额
// 民航发展基金 其他税费 合计, 电子客票号码 and 验证码, the sales office's
// fields, and the buyer's line 购买方名称： … 统一社会信用代码：, here near
// the bottom as on the railway ticket. `amount` is the 票价, `tax` the
// 增值税税额 and `total` the 合计, which adds 50.00 of fuel surcharge and
// 50.00 of the civil aviation fund to the fare.
PdfPage air_itinerary_page(const InvoiceFields& fields = {});

// A text line in which CJK labels and Latin digits use different fonts.
PdfPage mixed_font_page();

}  // namespace tallyvane::testing
