// The extractors end to end: invoices written by the PDF fixture writer and
// read back through PDFium.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>

#include "amount_extractor.h"
#include "buyer_extractor.h"
#include "invoice_extractor.h"
#include "item_extractor.h"
#include "extractor_printing.h"
#include "pdf_parser.h"
#include "pdf_writer.h"
#include "scratch_dir.h"
#include "text_util.h"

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

  // Every field of the PDF at `path`, its first page read once as the
  // analysis of a file does.
  static Fields read_page_once(const std::string& path) {
    const Result<std::string> text = extract_text_from_pdf(path);
    const Result<PageTextInfo> page = extract_text_with_coords(path);
    EXPECT_TRUE(text.ok() && page.ok());
    if (!text || !page) return {};
    const auto amount = extract_amount_from_page(*page, *text);
    return Fields{extract_buyer_info_from_page(*page, *text),
                  amount ? std::optional<double>(amount->amount) : std::nullopt,
                  extract_invoice_number_from_page(*page, *text),
                  extract_category_from_text(*text)};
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

// ---- one generated invoice per fault kind, in both layouts ----

using testing::Font;
using testing::replace_in_runs;
using testing::run_starting_with;
using testing::TextRun;

// Draws the value of the run that begins with `label` as a Latin run of its
// own, 8 points, each glyph raised by its entry of `rise`: the boxes of one
// printed line then differ in their tops by fractions of a point.
void value_in_another_font(PdfPage& page, std::string_view label, std::vector<double> rise) {
  TextRun& run = run_starting_with(page, label);
  const std::string value = run.text.substr(label.size());
  run.text = std::string(label);
  const double x = run.x + static_cast<double>(count_chars(label)) * run.size + 1;
  page.runs.push_back(TextRun{value, x, run.y, 8, Font::latin, std::move(rise)});
}

// The number's label of an older invoice drawn glyph by glyph with two
// glyphs of the seal between them, in drawing order and on the page.
void seal_across_number_label(PdfPage& page, const std::string& number) {
  std::erase_if(page.runs, [](const TextRun& run) { return run.text.starts_with("发票号码"); });
  const std::pair<const char*, double> glyphs[] = {{"发", 400}, {"统", 404}, {"票", 409},
                                                   {"号", 418}, {"一", 422}, {"码", 427},
                                                   {"：", 436}};
  for (const auto& [glyph, x] : glyphs) {
    const bool seal = std::string_view(glyph) == "统" || std::string_view(glyph) == "一";
    page.runs.push_back(TextRun{glyph, x, seal ? 766.0 : 765.0, seal ? 7.0 : 9.0});
  }
  page.runs.push_back(TextRun{number, 445, 765, 9});
}

// Splits every run that begins with one of `labels` into the label and its
// value, and draws the values after everything else, as invoice software
// fills a printed form: the text layer then holds the labels first and the
// values later, in an order of their own.
void values_drawn_last(PdfPage& page, std::initializer_list<std::string_view> labels) {
  std::vector<TextRun> values;
  for (TextRun& run : page.runs) {
    for (std::string_view label : labels) {
      if (!std::string_view(run.text).starts_with(label) || run.text.size() == label.size()) continue;
      const double x = run.x + static_cast<double>(count_chars(label)) * run.size;
      values.push_back(TextRun{run.text.substr(label.size()), x, run.y, run.size, run.font});
      run.text = std::string(label);
    }
  }
  page.runs.insert(page.runs.end(), values.begin(), values.end());
}

struct FaultCase {
  const char* name;
  std::function<PdfPage()> page;
  Fields expected;
};

std::vector<FaultCase> fault_cases() {
  using testing::older_invoice_page;
  using testing::standard_invoice_page;
  InvoiceFields standard;
  InvoiceFields older;
  older.code = "011002400111";
  older.number = "12345678";
  const auto printed = [](const InvoiceFields& f, const char* category) {
    return Fields{BuyerInfo{f.buyer_name, f.buyer_tax_id.empty()
                                              ? std::nullopt
                                              : std::optional<std::string>(f.buyer_tax_id)},
                  std::stod(f.total), f.number, category};
  };
  const auto with = [](InvoiceFields f, auto change) {
    change(f);
    return f;
  };
  std::vector<FaultCase> cases;
  const auto add = [&](const char* name, InvoiceFields f, PdfPage (*layout)(const InvoiceFields&),
                       std::function<void(PdfPage&)> adjust, const char* category = "餐饮服务") {
    cases.push_back(FaultCase{name,
                              [=] {
                                PdfPage page = layout(f);
                                if (adjust) adjust(page);
                                return page;
                              },
                              printed(f, category)});
  };
  const auto no_change = std::function<void(PdfPage&)>{};

  // 1. One printed line whose glyphs' tops differ by a fraction of a point.
  const std::vector<double> jitter = {0.3, -0.2, 0.25, 0, -0.3, 0.12, 0.3, -0.12};
  add("TopsDifferWithinALineNewer", standard, standard_invoice_page, [=](PdfPage& page) {
    value_in_another_font(page, "统一社会信用代码/纳税人识别号：", jitter);
  });
  add("TopsDifferWithinALineOlder", older, older_invoice_page,
      [=](PdfPage& page) { value_in_another_font(page, "纳税人识别号：", jitter); });
  // 2. Names with a region in brackets, a region inside, a branch ending.
  add("BranchAfterARegionNewer",
      with(standard, [](InvoiceFields& f) { f.buyer_name = "某某通信集团四川有限公司成都分公司"; }),
      standard_invoice_page, no_change);
  add("RegionInBracketsOlder",
      with(older, [](InvoiceFields& f) { f.buyer_name = "朗泽汇科技（北京）有限公司"; }),
      older_invoice_page, no_change);
  // 3. Buyers that are not companies.
  const auto university = [](InvoiceFields f) {
    f.buyer_name = "南屿大学";
    f.buyer_tax_id = "124300008651675019";
    return f;
  };
  add("UniversityValuesDrawnLastNewer", university(standard), standard_invoice_page,
      [](PdfPage& page) { values_drawn_last(page, {"名称：", "统一社会信用代码/纳税人识别号："}); });
  add("UniversityValuesDrawnLastOlder", university(older), older_invoice_page,
      [](PdfPage& page) { values_drawn_last(page, {"名称：", "纳税人识别号：", "发票号码："}); });
  add("UnionOlder",
      with(older, [](InvoiceFields& f) { f.buyer_name = "澜石金融信息服务（中国）有限公司工会委员会"; }),
      older_invoice_page, no_change);
  // 4. A buyer without an identifier: the seller's is not reported, nor the
  // cipher text of the 密码区 on the buyer's empty line.
  add("IndividualNewer", with(standard, [](InvoiceFields& f) {
        f.buyer_name = "张三";
        f.buyer_tax_id = "";
      }),
      standard_invoice_page, no_change);
  add("IndividualOlder", with(older, [](InvoiceFields& f) {
        f.buyer_name = "个人";
        f.buyer_tax_id = "";
      }),
      older_invoice_page, [](PdfPage& page) {
        page.runs.push_back(TextRun{"密", 280, 700, 9});
        page.runs.push_back(TextRun{"+8*<8-2*205*+40365<>4409858", 300, 700, 9});
        page.runs.push_back(TextRun{"码", 280, 685, 9});
        page.runs.push_back(TextRun{"/+/166+5*1392<93-1/93+23347", 300, 685, 9});
      });
  // 5. A bank account after the identifier, glued to the bank's name or not.
  add("BankAccountNewer", standard, standard_invoice_page, [](PdfPage& page) {
    page.runs.push_back(TextRun{"开户行及账号：中国银行北京分行12345678901234567890", 60, 645, 8});
  });
  add("BankAccountOlder", older, older_invoice_page, [](PdfPage& page) {
    page.runs.push_back(TextRun{"开户行及账号：中国银行北京分行 12345678901234567890", 60, 655, 8});
  });
  // 7. Labels written with look-alike code points or crossed by the seal
  // (spaced labels: invoice_extractor_test).
  add("LookAlikeLabelsNewer", standard, standard_invoice_page,
      [](PdfPage& page) {
        replace_in_runs(page, "统一社会", "统\u2F00社会");
        replace_in_runs(page, "电子发票", "电\u2F26发票");
        replace_in_runs(page, "（小写）", "（\u2F29写）");
        replace_in_runs(page, "*餐饮服务*", "*\u2F63活服务*");
      },
      "生活服务");
  add("SealAcrossTheNumberLabelOlder", older, older_invoice_page,
      [=](PdfPage& page) { seal_across_number_label(page, older.number); });
  // 8. Totals of a million yuan or more.
  const auto millions = [](InvoiceFields f) {
    f.amount = "2075821.15";
    f.tax = "269857.75";
    f.total = "2345678.90";
    f.total_upper = "贰佰叁拾肆万伍仟陆佰柒拾捌圆玖角整";
    return f;
  };
  add("MillionsNewer", millions(standard), standard_invoice_page, no_change);
  add("MillionsOlder", millions(older), older_invoice_page, no_change);
  // 9. A category whose glyphs the text layer spaces out.
  const auto spaced_item = [](InvoiceFields f) {
    f.item = "* 现 代 服 务 *技术服务费";
    return f;
  };
  add("SpacedCategoryNewer", spaced_item(standard), standard_invoice_page, no_change, "现代服务");
  add("SpacedCategoryOlder", spaced_item(older), older_invoice_page, no_change, "现代服务");
  // 10. The total's figure drawn as paths, out of the text layer, with a
  // tracking number in 备注 below it: the capital amount is the total.
  const auto figure_as_paths = [](PdfPage& page) {
    run_starting_with(page, "（小写）").text = "（小写）";
    page.runs.push_back(TextRun{"单号:SF1384706152938", 80, 360, 9});
  };
  add("FigureOutOfTheTextLayerNewer", standard, standard_invoice_page, figure_as_paths);
  add("FigureOutOfTheTextLayerOlder", older, older_invoice_page, figure_as_paths);
  return cases;
}

// The faults of real invoices, each drawn into a generated one: every field
// as printed. The first page is read once, as the analysis of a file does.
TEST_F(FieldsFromPdf, FaultsOfRealInvoicesInBothLayouts) {
  for (const FaultCase& c : fault_cases()) {
    SCOPED_TRACE(c.name);
    const Fields found =
        read_page_once(write(std::string(c.name) + ".pdf", testing::write_pdf({c.page()})));
    EXPECT_EQ(found.buyer, c.expected.buyer);
    EXPECT_EQ(found.amount, c.expected.amount);
    EXPECT_EQ(found.invoice_number, c.expected.invoice_number);
    EXPECT_EQ(found.category, c.expected.category);
  }
}

// ---- kinds of real invoices beyond the samples, as they are printed ----

// The advance of a glyph of the fixture writer's CJK font: ASCII ones are
// half as wide.
double advance(char32_t c, double size) { return (c < 0x80 ? 0.5 : 1.0) * size; }

// Draws `text` glyph by glyph from x, each glyph `gap` points after the
// advance of the one before: the text layer then spaces the glyphs out.
void add_spread(PdfPage& page, std::string_view text, double x, double y, double gap,
                double size = 9) {
  for (char32_t c : decode_utf8(text)) {
    const std::string glyph = encode_utf8(std::u32string(1, c));
    page.runs.push_back(TextRun{glyph, x, y, size});
    x += advance(c, size) + gap;
  }
}

// Draws the value of the run that begins with `label` glyph by glyph, each
// glyph a text object of its own, `size` points high, `gap` points after
// the label's end and after each other.
void value_glyph_by_glyph(PdfPage& page, std::string_view label, double gap, double size) {
  TextRun& run = run_starting_with(page, label);
  const std::string value = run.text.substr(label.size());
  double x = run.x + gap;
  for (char32_t c : decode_utf8(label)) x += advance(c, run.size);
  const double y = run.y;
  run.text = std::string(label);
  add_spread(page, value, x, y, gap, size);
}

// Draws the value of the run that begins with `label`, a word and a colon,
// over the end of the label: the colon a narrow ASCII one of the Latin
// font (2.5 points wide), the value beginning `overlap` points left of its
// right edge, so that the value's first glyph begins before the colon.
void value_over_label_end(PdfPage& page, std::string_view label, double overlap) {
  constexpr double kColonWidth = 2.5;
  TextRun& run = run_starting_with(page, label);
  const std::string value = run.text.substr(label.size());
  std::string_view word = label;
  for (std::string_view colon : {"：", ":"}) {
    if (word.ends_with(colon)) word.remove_suffix(colon.size());
  }
  double colon_x = run.x;
  for (char32_t c : decode_utf8(word)) colon_x += advance(c, run.size);
  const TextRun base = run;
  run.text = std::string(word);
  page.runs.push_back(TextRun{":", colon_x, base.y, base.size, Font::latin});
  page.runs.push_back(TextRun{value, colon_x + kColonWidth - overlap, base.y, base.size});
}

void remove_runs(PdfPage& page, std::initializer_list<std::string_view> prefixes) {
  std::erase_if(page.runs, [&](const TextRun& run) {
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](std::string_view prefix) { return run.text.starts_with(prefix); });
  });
}

void shift_runs(PdfPage& page, double dx, double dy) {
  for (TextRun& run : page.runs) {
    run.x += dx;
    run.y += dy;
  }
}

// How a block's values stand against their labels beside a title column.
struct RaisedValues {
  const char* name;
  double label_size;  // of the labels' CJK font: its boxes are as tall
  double value_size;
  double value_rise;  // of a value's box top above its label's
  double title_rise;  // of a title glyph's box top above the label's beside it
};

// The top of the box of a CJK glyph of the fixture writer's font drawn at
// `baseline` in `size` points, and the baseline of one whose box top is
// `top`.
constexpr double kCjkAscent = 0.88;
double cjk_baseline(double top, double size) { return top - kCjkAscent * size; }

// A full-electronic invoice whose buyer's and seller's blocks are headed by
// their titles 购买方信息 and 销售方信息 as columns of single glyphs at their
// left edges, 30 points apart, the top two beside the blocks' two rows, with
// each row's value printed as `raised` says. The page is 90 points taller to
// give the columns their room.
PdfPage title_columns_beside_raised_values(const InvoiceFields& f, const std::string& title,
                                           const RaisedValues& raised) {
  constexpr double kTaller = 90;
  constexpr double kColumnStep = 30;
  PdfPage page = testing::digital_invoice_page(f, title);
  page.media_box[3] += kTaller;
  const std::string_view glyphs = "购买方信息销售";
  std::erase_if(page.runs, [&](const TextRun& run) {
    return count_chars(run.text) == 1 && glyphs.find(run.text) != std::string_view::npos &&
           (run.x == 16 || run.x == 301);
  });
  std::vector<TextRun> rows;
  for (TextRun& run : page.runs) {
    if (run.y >= 250) run.y += kTaller;
    for (std::string_view label : {"名称：", "统一社会信用代码/纳税人识别号："}) {
      if (std::string_view(run.text).starts_with(label)) rows.push_back(run);
    }
  }
  remove_runs(page, {"名称：", "统一社会信用代码/纳税人识别号："});
  for (const TextRun& row : rows) {
    const std::string label = row.text.substr(0, row.text.find("：") + std::string_view("：").size());
    double value_x = row.x;
    for (char32_t c : decode_utf8(label)) value_x += advance(c, raised.label_size);
    const double label_top = row.y + kCjkAscent * raised.label_size;
    page.runs.push_back(TextRun{label, row.x, row.y, raised.label_size});
    page.runs.push_back(TextRun{row.text.substr(label.size()), value_x,
                                cjk_baseline(label_top + raised.value_rise, raised.value_size),
                                raised.value_size});
  }
  for (const auto& [x, column] : {std::pair{16.0, "购买方信息"}, {301.0, "销售方信息"}}) {
    const double name_top = 296 + kTaller + kCjkAscent * raised.label_size;
    double top = name_top + raised.title_rise;
    for (char32_t c : decode_utf8(column)) {
      page.runs.push_back(TextRun{encode_utf8(std::u32string(1, c)), x, cjk_baseline(top, 9), 9});
      top -= kColumnStep;
    }
  }
  return page;
}

// A special VAT invoice in the newer (full-electronic) and the older
// layout, with the label of the field a case draws its own way.
struct SpecialInvoice {
  std::string layout;  // Newer or Older
  PdfPage page;
  std::string_view label;
  InvoiceFields printed;
};

std::vector<SpecialInvoice> special_invoices(const InvoiceFields& newer,
                                             std::string_view newer_label,
                                             const InvoiceFields& older,
                                             std::string_view older_label) {
  return {{"Newer", testing::digital_invoice_page(newer, "电子发票（增值税专用发票）"), newer_label,
           newer},
          {"Older", testing::older_vat_invoice_page(older, "北京增值税电子专用发票"), older_label,
           older}};
}

struct KindCase {
  std::string name;
  std::function<std::vector<PdfPage>()> pages;
  Fields expected;
};

std::vector<KindCase> kind_cases() {
  using testing::digital_invoice_page;
  using testing::older_vat_invoice_page;
  const auto printed = [](const InvoiceFields& f, const char* category) {
    return Fields{BuyerInfo{f.buyer_name, f.buyer_tax_id.empty()
                                              ? std::nullopt
                                              : std::optional<std::string>(f.buyer_tax_id)},
                  std::stod(f.total), f.number, category};
  };
  std::vector<KindCase> cases;
  const auto one_page = [](PdfPage page) {
    return std::function<std::vector<PdfPage>()>([page] { return std::vector<PdfPage>{page}; });
  };
  InvoiceFields digital;
  digital.number = "25117000000087654321";
  InvoiceFields older;
  older.code = "011002400111";
  older.number = "12345678";

  // The air itinerary: its buyer's line below the area of a VAT invoice's
  // buyer block, its values drawn after their labels (so the text layer
  // holds them apart), its total the 合计 under the header of the amounts'
  // row, with the fare the first figure after a yuan sign.
  {
    InvoiceFields f = digital;
    f.number = "24117000000012345678";
    f.amount = "1000.00";
    f.tax = "86.70";
    f.total = "1100.00";
    PdfPage page = testing::air_itinerary_page(f);
    values_drawn_last(page, {"购买方名称：", "统一社会信用代码："});
    cases.push_back({"AirItinerary", one_page(page), printed(f, "其他")});
  }
  // A full-electronic toll-road invoice (通行费), its table of passages.
  {
    InvoiceFields f = digital;
    f.item = "*经营租赁*通行费";
    f.amount = "97.09";
    f.tax = "2.91";
    PdfPage page = digital_invoice_page(f);
    testing::use_toll_table(page, f);
    cases.push_back({"TollRoad", one_page(page), printed(f, "经营租赁")});
  }
  // A full-electronic special VAT invoice to a company whose name holds
  // ASCII letters and digits.
  {
    InvoiceFields f = digital;
    f.buyer_name = "3M中国有限公司";
    f.buyer_tax_id = "91310000607344063K";
    cases.push_back({"SpecialVatAsciiInName",
                     one_page(digital_invoice_page(f, "电子发票（增值税专用发票）")),
                     printed(f, "餐饮服务")});
  }
  // A person with a middle dot in the name and no identifier: the empty
  // identifier stays empty, the seller's beside it is not taken.
  {
    InvoiceFields f = digital;
    f.buyer_name = "阿依古丽·买买提";
    f.buyer_tax_id = "";
    cases.push_back({"PersonWithoutIdentifier", one_page(digital_invoice_page(f)),
                     printed(f, "餐饮服务")});
  }
  // An English name: the words keep their spaces.
  {
    InvoiceFields f = digital;
    f.buyer_name = "Acme Trading (Shanghai) Co., Ltd.";
    f.buyer_tax_id = "91310115MA1K4XYZ8P";
    f.seller_tax_id = "91110108MA01ABCD2X";
    cases.push_back({"EnglishName", one_page(digital_invoice_page(f)), printed(f, "餐饮服务")});
  }
  // A long name that the issuing software breaks inside its cell: the rest
  // on a second line, under the name's first character.
  {
    InvoiceFields f = digital;
    f.buyer_name = "华北星河新能源科技发展（北京）有限公司第二研发中心";
    PdfPage page = digital_invoice_page(f);
    run_starting_with(page, "名称：" + f.buyer_name).text = "名称：华北星河新能源科技发展（北京）有限";
    page.runs.push_back(TextRun{"公司第二研发中心", 59, 287, 9});
    cases.push_back({"NameBrokenInsideItsCell", one_page(page), printed(f, "餐饮服务")});
  }
  // An older special VAT e-invoice: the cipher text of the 密码区 beside
  // the buyer's rows, the buyer's address and bank account filled in, the
  // values drawn after the whole form, and a name with ASCII letters.
  {
    InvoiceFields f = older;
    f.buyer_name = "ABC（中国）有限公司";
    f.buyer_address = "北京市朝阳区建国路88号 010-65881234";
    f.buyer_bank = "中国银行北京国贸支行 32045678901234567890";
    PdfPage page = older_vat_invoice_page(f, "北京增值税电子专用发票");
    values_drawn_last(page, {"称:", "纳税人识别号:", "地 址、电 话:", "开户行及账号:", "发票号码:"});
    cases.push_back({"OlderSpecialWithCipher", one_page(page), printed(f, "餐饮服务")});
  }
  // Spaced labels (购 买 方 信 息, 名 称：, 纳 税 人 识 别 号：) and the
  // identifier under 纳税人识别号 alone.
  {
    InvoiceFields f;
    PdfPage page = testing::standard_invoice_page(f);
    remove_runs(page, {"购买方信息", "名称：" + f.buyer_name, "统一社会信用代码"});
    add_spread(page, "购买方信息", 30, 700, 6);
    add_spread(page, "名称：", 60, 690, 9);
    page.runs.push_back(TextRun{f.buyer_name, 93, 690, 9});
    add_spread(page, "纳税人识别号：", 60, 660, 3);
    page.runs.push_back(TextRun{f.buyer_tax_id, 150, 660, 9});
    cases.push_back({"SpacedLabels", one_page(page), printed(f, "餐饮服务")});
  }
  // Values on the line below their labels, under them.
  {
    InvoiceFields f;
    PdfPage page = testing::standard_invoice_page(f);
    remove_runs(page, {"名称：" + f.buyer_name, "统一社会信用代码/纳税人识别号：" + f.buyer_tax_id});
    page.runs.push_back(TextRun{"名称：", 60, 690, 9});
    page.runs.push_back(TextRun{f.buyer_name, 62, 679, 9});
    page.runs.push_back(TextRun{"统一社会信用代码/纳税人识别号：", 60, 660, 9});
    page.runs.push_back(TextRun{f.buyer_tax_id, 62, 649, 9});
    cases.push_back({"ValuesBelowTheirLabels", one_page(page), printed(f, "餐饮服务")});
  }
  // A page with /Rotate 90 whose content is drawn turned, so that the
  // viewer shows it upright: an older invoice whose values are drawn after
  // the form, so that only the page's positions tie them to their labels.
  {
    PdfPage page = older_vat_invoice_page(older);
    values_drawn_last(page, {"称:", "纳税人识别号:", "发票号码:"});
    page.rotate = 90;
    page.upright_when_shown = true;
    std::swap(page.media_box[2], page.media_box[3]);
    cases.push_back({"Rotated", one_page(page), printed(older, "餐饮服务")});
  }
  // An A3 landscape sheet whose crop box frames the invoice in its upper
  // right quarter: the page's coordinates start half a sheet left of the
  // invoice's edge.
  {
    PdfPage page = digital_invoice_page(digital);
    shift_runs(page, 595.28, 445.04);
    page.media_box[2] = 1190.55;
    page.media_box[3] = 841.89;
    page.crop_box = std::array<double, 4>{595.28, 445.04, 1190.55, 841.89};
    cases.push_back({"CroppedPageBox", one_page(page), printed(digital, "餐饮服务")});
  }
  // Two pages: the buyer and the goods list on the first, the list running
  // on to the second, which carries the totals; the total figure printed
  // after a full-width ￥ with its glyphs spaced out.
  {
    InvoiceFields f = digital;
    f.amount = "1164.72";
    f.tax = "69.84";
    f.total = "1234.56";
    f.total_upper = "壹仟贰佰叁拾肆圆伍角陆分";
    PdfPage first = digital_invoice_page(f);
    remove_runs(first, {"合 计", "¥", "价税合计", f.total_upper, "（小写）", "备", "注", "开票人"});
    first.runs.push_back(TextRun{"*餐饮服务*餐费", 13, 214, 9});
    first.runs.push_back(TextRun{"第1页/共2页", 270, 21, 9});
    PdfPage second;
    second.media_box[2] = first.media_box[2];
    second.media_box[3] = first.media_box[3];
    second.runs = {{"发票号码：" + f.number, 438, 356, 9},
                   {"项目名称", 45, 237, 9},
                   {"*餐饮服务*餐费", 13, 228, 9},
                   {"合 计", 58, 128, 9},
                   {"¥" + f.amount, 402, 128, 9},
                   {"¥" + f.tax, 558, 128, 9},
                   {"价税合计（大写）", 48, 109, 9},
                   {f.total_upper, 178, 109, 9},
                   {"（小写）￥", 407, 109, 9},
                   {"第2页/共2页", 270, 21, 9}};
    add_spread(second, f.total, 452, 109, 4);
    cases.push_back({"TotalsOnTheSecondPage", [=] { return std::vector<PdfPage>{first, second}; },
                     printed(f, "餐饮服务")});
  }
  // A red-letter invoice: its total is negative, as printed; no figure of
  // it is taken for a positive amount.
  {
    InvoiceFields f = digital;
    f.amount = "-94.34";
    f.tax = "-5.66";
    f.total = "-100.00";
    f.total_upper = "（负数）壹佰圆整";
    PdfPage page = digital_invoice_page(f);
    page.runs.push_back(TextRun{"被红冲蓝字数电发票号码：25117000000012340000", 33, 79, 9});
    cases.push_back({"RedLetterNegativeTotal", one_page(page), printed(f, "餐饮服务")});
  }
  // The buyer's name and identifier on one row of an older invoice.
  {
    InvoiceFields f = older;
    PdfPage page = testing::older_invoice_page(f);
    remove_runs(page, {"纳税人识别号："});
    page.runs.push_back(TextRun{"纳税人识别号：" + f.buyer_tax_id, 200, 700, 9});
    cases.push_back({"NameAndIdentifierOnOneRow", one_page(page), printed(f, "餐饮服务")});
  }
  // An older invoice whose seller's rows are drawn before everything else.
  {
    PdfPage page = older_vat_invoice_page(older);
    std::stable_partition(page.runs.begin(), page.runs.end(),
                          [](const TextRun& run) { return run.y < 100; });
    cases.push_back({"SellerDrawnFirst", one_page(page), printed(older, "餐饮服务")});
  }
  // A person whose identity card number stands as the identifier, in
  // lower case, beside the cipher text.
  {
    InvoiceFields f = older;
    f.buyer_name = "李四";
    f.buyer_tax_id = "11010519491231002x";
    Fields expected = printed(f, "餐饮服务");
    expected.buyer.tax_id = "11010519491231002X";
    cases.push_back({"IdentityCardNumber", one_page(older_vat_invoice_page(f)), expected});
  }
  // The total's figure on the line below （小写）, after a full-width yuan
  // sign.
  {
    PdfPage page = digital_invoice_page(digital);
    remove_runs(page, {"（小写）"});
    page.runs.push_back(TextRun{"（小写）", 407, 109, 9});
    page.runs.push_back(TextRun{"￥" + digital.total, 445, 98, 9});
    cases.push_back({"FigureBelowItsLabel", one_page(page), printed(digital, "餐饮服务")});
  }
  // A figure with a thousands comma after a full-width yuan sign, and the
  // capital amount after the ⊗ that older invoices print before it.
  {
    InvoiceFields f = older;
    f.total = "1234.56";
    f.total_upper = "⊗壹仟贰佰叁拾肆圆伍角陆分";
    PdfPage page = older_vat_invoice_page(f);
    run_starting_with(page, "(小写)").text = "(小写)￥1,234.56";
    cases.push_back({"ThousandsComma", one_page(page), printed(f, "餐饮服务")});
  }
  // The number printed after No, without the 发票号码 label.
  {
    PdfPage page = older_vat_invoice_page(older);
    remove_runs(page, {"发票号码"});
    page.runs.push_back(TextRun{"No", 435, 353, 9, Font::latin});
    page.runs.push_back(TextRun{older.number, 455, 353, 12, Font::latin});
    cases.push_back({"NumberAfterNo", one_page(page), printed(older, "餐饮服务")});
  }
  // The values of 发票代码, 发票号码 and 开票日期 drawn in a larger font
  // with their baselines well below their labels, each a line of its own:
  // the code's value stands above the number's label, nearer its own.
  {
    PdfPage page = older_vat_invoice_page(older);
    for (std::string_view label : {"发票代码:", "发票号码:", "开票日期:"}) {
      TextRun& run = run_starting_with(page, label);
      const std::string value = run.text.substr(label.size());
      run.text = std::string(label);
      page.runs.push_back(TextRun{value, run.x + 40, run.y - 8, 12, Font::latin});
    }
    cases.push_back({"ValuesBelowTheTopLabels", one_page(page), printed(older, "餐饮服务")});
  }
  // Two goods lines of different categories: the first one's.
  {
    InvoiceFields f = digital;
    f.item = "*经纪代理服务*代理费";
    PdfPage page = digital_invoice_page(f);
    page.runs.push_back(TextRun{"*餐饮服务*餐费", 13, 218, 9});
    cases.push_back({"TwoCategories", one_page(page), printed(f, "经纪代理服务")});
  }
  // A railway e-ticket bought by a person: the credit code's label stays
  // empty, and the code on the line after it in the text is another's.
  {
    InvoiceFields f = digital;
    f.buyer_name = "张三";
    f.buyer_tax_id = "";
    PdfPage page = testing::railway_ticket_page(f);
    page.runs.push_back(TextRun{"91110108MA01ABCD2X", 80, 138, 9});
    cases.push_back({"RailwayTicketOfAPerson", one_page(page), printed(f, "铁路客运")});
  }
  // A long name that runs up to the seller's column on its line.
  {
    InvoiceFields f = digital;
    f.buyer_name = "华北星河新能源科技发展有限公司第二研发中心北京分";
    cases.push_back({"NameUpToTheSellersColumn", one_page(digital_invoice_page(f)),
                     printed(f, "餐饮服务")});
  }
  // The identifier drawn in groups of four with gaps between them.
  {
    PdfPage page = digital_invoice_page(digital);
    const std::string label = "统一社会信用代码/纳税人识别号：";
    run_starting_with(page, label + digital.buyer_tax_id).text = label;
    double x = 178;
    for (const char* group : {"9111", "0108", "MA01", "ABCD", "2X"}) {
      page.runs.push_back(TextRun{group, x, 266, 9, Font::latin});
      x += 25;
    }
    cases.push_back({"IdentifierInGroups", one_page(page), printed(digital, "餐饮服务")});
  }
  // The identifier drawn glyph by glyph, each glyph a text object of its
  // own with a gap wider than a glyph after its label and between glyphs,
  // on a full-electronic special invoice and an older one: glyphs of six
  // points, and glyphs so small that the gaps are several glyph heights
  // wide.
  {
    InvoiceFields newer = digital;
    InvoiceFields older_one = older;
    newer.buyer_tax_id = older_one.buyer_tax_id = "91320594MA1XYZ8P3Q";
    for (const SpecialInvoice& invoice :
         special_invoices(newer, "统一社会信用代码/纳税人识别号：", older_one, "纳税人识别号:")) {
      for (const auto& [glyphs, size, gap] :
           {std::tuple{"", 6.0, 3.5}, std::tuple{"Small", 1.6, 6.0}}) {
        PdfPage page = invoice.page;
        value_glyph_by_glyph(page, invoice.label, gap, size);
        cases.push_back({"IdentifierGlyphByGlyph" + std::string(glyphs) + invoice.layout,
                         one_page(page), printed(invoice.printed, "餐饮服务")});
      }
    }
  }
  // The name drawn over the end of its label: it begins 3 points left of
  // the right edge of the narrow colon after 名称, before the colon itself.
  for (const SpecialInvoice& invoice : special_invoices(digital, "名称：", older, "称:")) {
    PdfPage page = invoice.page;
    value_over_label_end(page, invoice.label, 3);
    cases.push_back({"NameOverItsLabel" + invoice.layout, one_page(page),
                     printed(invoice.printed, "餐饮服务")});
  }
  // The blocks' titles as columns of single glyphs beside values printed
  // higher than their labels, on an ordinary and a special invoice: the
  // title glyph beside a row overlaps its value more than its label does
  // (62 % and 11 %, 41 % and 18 %), yet the label's value is read.
  for (const RaisedValues& raised :
       {RaisedValues{"LargerFont", 8.8, 11.7, 6.3, 8.0}, RaisedValues{"SameFont", 9, 9, 2.1, 7.4}}) {
    for (const auto& [kind, title] : {std::pair{"Ordinary", "电子发票（普通发票）"},
                                      {"Special", "电子发票（增值税专用发票）"}}) {
      cases.push_back({std::string("TitleColumnBesideValues") + raised.name + kind,
                       one_page(title_columns_beside_raised_values(digital, title, raised)),
                       printed(digital, "餐饮服务")});
    }
  }
  // An air itinerary bought by a person, its values drawn after their
  // labels: the credit code's place stays empty, and the invoice number
  // that follows the label in the text is no identifier.
  {
    InvoiceFields f = digital;
    f.number = "24117000000012345678";
    f.amount = "1000.00";
    f.tax = "86.70";
    f.total = "1100.00";
    f.buyer_name = "张三";
    f.buyer_tax_id = "";
    PdfPage page = testing::air_itinerary_page(f);
    values_drawn_last(page, {"购买方名称：", "统一社会信用代码：", "发票号码："});
    cases.push_back({"AirItineraryOfAPerson", one_page(page), printed(f, "其他")});
  }
  // An older invoice whose goods are listed on a page of their own
  // (销货清单): the first page reads 详见销货清单, the category comes from
  // the list.
  {
    InvoiceFields f = older;
    f.item = "(详见销货清单)";
    PdfPage first = older_vat_invoice_page(f);
    PdfPage list;
    list.runs = {
        {"销售货物或者提供应税劳务、服务清单", 150, 800, 14},
        {"购买方名称：" + f.buyer_name, 40, 770, 9},
        {"销售方名称：" + f.seller_name, 40, 755, 9},
        {"所属增值税电子普通发票代码：" + f.code + " 号码：" + f.number + " 共1页 第1页", 40, 740, 9},
        {"序号", 40, 720, 9},
        {"货物（劳务）名称", 80, 720, 9},
        {"1", 40, 705, 9},
        {"*经纪代理服务*代理费", 80, 705, 9},
        {f.amount, 400, 705, 9},
        {"总计", 40, 585, 9},
        {f.amount, 400, 585, 9},
    };
    cases.push_back({"GoodsListOnItsOwnPage", [=] { return std::vector<PdfPage>{first, list}; },
                     printed(f, "经纪代理服务")});
  }
  // An older invoice to a person: the identifier's place is empty, and
  // the check code (校验码), drawn right after its label, follows it in the
  // text: it is no identifier.
  {
    InvoiceFields f = older;
    f.buyer_name = "个人";
    f.buyer_tax_id = "";
    PdfPage page = older_vat_invoice_page(f);
    run_starting_with(page, "校 验 码:").text = "校 验 码:";
    const auto label = std::find_if(page.runs.begin(), page.runs.end(), [](const TextRun& run) {
      return run.text == "纳税人识别号:";
    });
    page.runs.insert(label + 1, TextRun{"71926 40385 52170 93648", 482, 321, 9});
    cases.push_back({"PersonWithTheCheckCodeAfterTheLabel", one_page(page), printed(f, "餐饮服务")});
  }
  // Receipts, which print their payer (交款人) in the buyer's place and
  // their number as 票据号码 beside a 票据代码: a hospital's, for a person,
  // and one of a non-tax payment, for a company.
  const auto receipt = [](const std::string& title, const std::string& payer,
                          const std::string& payer_id, const std::string& number,
                          const std::string& upper, const std::string& total) {
    PdfPage page;
    page.media_box[2] = 595.28;
    page.media_box[3] = 396.85;
    page.runs = {
        {title, 160, 370, 16},
        {"票据代码：11060121", 20, 340, 9},
        {"票据号码：" + number, 200, 340, 9},
        {"交款人统一社会信用代码：" + payer_id, 20, 325, 9},
        {"校验码：ab12cd", 350, 325, 9},
        {"交款人：" + payer, 20, 310, 9},
        {"开票日期：2023-05-01", 350, 310, 9},
        {"项目编码", 20, 290, 9},
        {"项目名称", 80, 290, 9},
        {"数量", 200, 290, 9},
        {"金额（元）", 280, 290, 9},
        {"103040101", 20, 275, 9},
        {"检查费", 80, 275, 9},
        {"1", 200, 275, 9},
        {total, 280, 275, 9},
        {"金额合计（大写）" + upper, 20, 150, 9},
        {"（小写）" + total, 300, 150, 9},
        {"收款单位（章）：北京市某某医院", 20, 40, 9},
        {"复核人：李四", 250, 40, 9},
        {"收款人：王五", 350, 40, 9},
    };
    return page;
  };
  cases.push_back({"HospitalReceipt",
                   one_page(receipt("北京市医疗门诊收费电子票据", "张三", "", "0000123456",
                                    "壹佰贰拾叁元整", "123.00")),
                   Fields{BuyerInfo{"张三", std::nullopt}, 123.0, "0000123456", "其他"}});
  cases.push_back({"NonTaxReceipt",
                   one_page(receipt("北京市非税收入一般缴款书（电子）", "北京星河科技有限公司",
                                    "91110108MA01ABCD2X", "0012345678", "叁佰元整", "300.00")),
                   Fields{BuyerInfo{"北京星河科技有限公司", "91110108MA01ABCD2X"}, 300.0,
                          "0012345678", "其他"}});
  return cases;
}

// Each kind: every field as printed.
TEST_F(FieldsFromPdf, InvoiceKindsAsPrinted) {
  for (const KindCase& c : kind_cases()) {
    SCOPED_TRACE(c.name);
    const Fields found =
        read_page_once(write(c.name + ".pdf", testing::write_pdf(c.pages())));
    EXPECT_EQ(found.buyer, c.expected.buyer);
    EXPECT_EQ(found.amount, c.expected.amount);
    EXPECT_EQ(found.invoice_number, c.expected.invoice_number);
    EXPECT_EQ(found.category, c.expected.category);
  }
}

// 6. A railway e-ticket whose buyer's name label is drawn last, after a
// line further down: its text layer holds the label at its very end, apart
// from the name, which stands before the credit code on the ticket's line.
TEST_F(FieldsFromPdf, RailwayTicketNameFromItsLine) {
  InvoiceFields printed;
  printed.buyer_name = "杭州岚序科技有限公司";
  printed.buyer_tax_id = "91330108MA57Q6BC4D";
  PdfPage page = testing::railway_ticket_page(printed);
  TextRun& name = run_starting_with(page, "购买方名称：");
  name.text = printed.buyer_name;
  name.x = 140;
  page.runs.push_back(TextRun{"中国铁路祝您旅途愉快", 200, 40});
  page.runs.push_back(TextRun{"购买方名称:", 80, 150, 9});
  const std::string path = write("ticket-name-last.pdf", testing::write_pdf({page}));
  const Result<std::string> text = extract_text_from_pdf(path);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(extract_railway_buyer(*text), (BuyerInfo{printed.buyer_name, printed.buyer_tax_id}));
  EXPECT_EQ(read(path).buyer, (BuyerInfo{printed.buyer_name, printed.buyer_tax_id}));
}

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
