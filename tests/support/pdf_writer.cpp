/*
 * Writes test PDFs by hand. write_pdf_listing_pages numbers objects in a fixed way: catalog 1,
 * page tree 2, the CJK font in 3 to 5, Helvetica in 6, then for page i its dictionary at 7 + 2i
 * with its content stream right after. PdfFile lays them out with a cross-reference table.
 * write_cairo_pdf draws the same pages through cairo with embedded fonts instead. Page builders
 * place text runs at fixed coordinates for several invoice layouts, which tests may edit with
 * run_starting_with and replace_in_runs before writing. The qpdf helpers rewrite files already
 * written.
 */
#include "pdf_writer.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <sstream>

#include "text_util.h"

// Handed to posix_spawnp so qpdf runs with this process's environment.
extern char** environ;

namespace tallyvane::testing {
namespace {

// Code points of a UTF-8 text (the fixtures are valid UTF-8).
std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the count of continuation bytes and keeps its payload bits. Example: "¥"
    // is C2 A5; C2 gives extra 1 and 0x02, then (0x02 << 6) | 0x25 = 0xA5.
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    // The loop stops at the end of the text, so a cut-off sequence yields a partial code point
    // instead of reading past the string.
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += extra + 1;
  }
  return out;
}

void append_hex(std::string& out, unsigned value, int digits) {
  char buffer[9];
  // This gives zero-padded upper-case hex of at least `digits` digits; the buffer holds eight
  // digits and the terminator.
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
  out += buffer;
}

// One code point as hex digits in its font's encoding: UCS-2 big endian
// for the CJK font, single bytes for Helvetica.
std::string hex_glyph(char32_t cp, Font font) {
  std::string out;
  if (font == Font::cjk) {
    // Only the low 16 bits are kept here, and only the low 8 bits for Latin. Example: U+00A5 is
    // "00A5" for CJK and "A5" for Latin.
    append_hex(out, static_cast<unsigned>(cp) & 0xFFFF, 4);
  } else {
    append_hex(out, static_cast<unsigned>(cp) & 0xFF, 2);
  }
  return out;
}

double rise_of(const TextRun& run, std::size_t glyph) {
  // A rise list shorter than the text leaves the remaining glyphs on the baseline.
  return glyph < run.rise.size() ? run.rise[glyph] : 0;
}

std::string number(double value) {
  std::ostringstream out;
  // Ten significant digits print coordinates such as 595.28 or 352.5 exactly as written, without
  // trailing zeros.
  out.precision(10);
  out << value;
  return out.str();
}

// The matrix that takes a point of the page as shown after /Rotate to the
// media box's own coordinates.
std::string shown_to_page_matrix(const PdfPage& page) {
  const double left = page.media_box[0];
  const double bottom = page.media_box[1];
  const double width = page.media_box[2] - left;
  const double height = page.media_box[3] - bottom;
  const auto matrix = [](std::initializer_list<double> values) {
    std::string out;
    for (const double value : values) out += number(value) + " ";
    return out + "cm\n";
  };
  // Any multiple of 90 is normalised, negative ones included, so -90 becomes 270; other angles
  // fall to the plain translation. Example for 90: a shown point (x, y) lands at (left + width -
  // y, bottom + x), so shown (0, 0) is the media box's lower-right corner.
  switch (((page.rotate % 360) + 360) % 360) {
    case 90: return matrix({0, 1, -1, 0, left + width, bottom});
    case 180: return matrix({-1, 0, 0, -1, left + width, bottom + height});
    case 270: return matrix({0, -1, 1, 0, left, bottom + height});
    default: return matrix({1, 0, 0, 1, left, bottom});
  }
}

std::string content_stream(const PdfPage& page) {
  std::string out;
  // Each "q Q " is four characters, so the reservation covers the idle operators exactly.
  out.reserve(page.idle_operators * 4);
  for (std::size_t i = 0; i < page.idle_operators; ++i) out += "q Q ";
  // Wrapping all runs in q ... Q applies the rotation matrix to every run and undoes it at the
  // end.
  if (page.upright_when_shown) out += "q " + shown_to_page_matrix(page);
  for (const auto& run : page.runs) {
    // F1 and F2 are the names the page's /Resources give the CJK and Latin fonts. Tm puts the
    // run's origin at x, y.
    out += "BT /" + std::string(run.font == Font::cjk ? "F1 " : "F2 ") + number(run.size) +
           " Tf 1 0 0 1 " + number(run.x) + " " + number(run.y) + " Tm ";
    // Without rises, the whole run is one hex string shown by a single Tj.
    if (run.rise.empty()) {
      out += "<";
      for (const char32_t cp : code_points(run.text)) out += hex_glyph(cp, run.font);
      out += "> Tj";
    } else {
      // Each glyph with its own text rise; the text position advances as
      // usual between them.
      const std::vector<char32_t> glyphs = code_points(run.text);
      for (std::size_t i = 0; i < glyphs.size(); ++i) {
        out += number(rise_of(run, i)) + " Ts <" + hex_glyph(glyphs[i], run.font) + "> Tj ";
      }
      // Text rise belongs to the text state and outlives ET, so it is reset for the next run.
      out += "0 Ts";
    }
    out += " ET\n";
  }
  if (page.upright_when_shown) out += "Q\n";
  return out;
}

// `data` in the zlib format of a FlateDecode stream.
std::string zlib_compress(const std::string& data) {
  // The result is empty on failure. compressBound is the most space compress2 can need, and size
  // then shrinks to what was written.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                data.size(), Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  out.resize(size);
  return out;
}

// Collects numbered objects and writes the file with its cross-reference
// table.
class PdfFile {
 public:
  // Object numbers start at 1 and may come in any order. Skipped numbers stay empty objects, and
  // adding a number again replaces its body.
  void add(int number, const std::string& body) {
    if (objects_.size() < static_cast<size_t>(number)) objects_.resize(number);
    objects_[number - 1] = body;
  }

  std::string bytes() const {
    // Each offset is taken before its object is appended, which is the byte position the
    // cross-reference table must list.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // Entry 0 is the free-list head, so the table and /Size count one more than the objects.
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (const size_t offset : offsets) {
      char line[21];
      // Each entry is exactly 20 bytes: a ten-digit offset, the generation, n and a two-character
      // line end; the buffer adds room for the terminator.
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      out += line;
    }
    // The catalog must be object 1, because /Root points there.
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> objects_;
};

// cairo calls this for each chunk of output. closure is the std::string that collects the file,
// and it must outlive the surface.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Body text defaults to size 9; titles pass their own size.
TextRun cjk(std::string text, double x, double y, double size = 9) {
  return TextRun{std::move(text), x, y, size, Font::cjk};
}

TextRun latin(std::string text, double x, double y, double size = 9) {
  return TextRun{std::move(text), x, y, size, Font::latin};
}

// Item header, item line, 合计 and the 价税合计 line shared by both
// invoice layouts.
void add_items_and_totals(PdfPage& page, const InvoiceFields& f) {
  page.runs.push_back(cjk("项目名称", 60, 560));
  page.runs.push_back(cjk("金额", 330, 560));
  page.runs.push_back(cjk("税率/征收率", 400, 560));
  page.runs.push_back(cjk("税额", 500, 560));
  page.runs.push_back(cjk(f.item, 40, 540));
  page.runs.push_back(cjk(f.amount, 330, 540));
  page.runs.push_back(cjk("6%", 420, 540));
  page.runs.push_back(cjk(f.tax, 500, 540));
  page.runs.push_back(cjk("合计", 60, 420));
  page.runs.push_back(cjk("¥" + f.amount, 330, 420));
  page.runs.push_back(cjk("¥" + f.tax, 500, 420));
  page.runs.push_back(cjk("价税合计（大写）", 40, 395));
  page.runs.push_back(cjk(f.total_upper, 160, 395));
  page.runs.push_back(cjk("（小写）¥" + f.total, 400, 395));
  page.runs.push_back(cjk("备注", 40, 360));
  page.runs.push_back(cjk("开票人：张三", 40, 320));
}

}  // namespace

TextRun& run_starting_with(PdfPage& page, std::string_view prefix) {
  for (TextRun& run : page.runs) {
    if (std::string_view(run.text).starts_with(prefix)) return run;
  }
  // ADD_FAILURE marks the test failed without stopping it, and the first run is handed back so the
  // caller can go on.
  ADD_FAILURE() << "no run begins with " << prefix;
  return page.runs.front();
}

void replace_in_runs(PdfPage& page, std::string_view from, std::string_view to) {
  for (TextRun& run : page.runs) {
    // The search resumes after the inserted text, so a replacement that contains `from` does not
    // repeat.
    for (auto at = run.text.find(from); at != std::string::npos; at = run.text.find(from, at)) {
      run.text.replace(at, from.size(), to);
      at += to.size();
    }
  }
}

std::string write_pdf(const std::vector<PdfPage>& pages) { return write_pdf_listing_pages(pages, 1); }

std::string write_pdf_listing_pages(const std::vector<PdfPage>& pages, std::size_t times) {
  PdfFile file;
  file.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Page i gets object number 7 + 2i, so pages 0, 1 and 2 are objects 7, 9 and 11.
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(7 + 2 * i) + " 0 R ";
  std::string listed;
  listed.reserve(kids.size() * times);
  for (size_t time = 0; time < times; ++time) listed += kids;
  // The kids are repeated `times` times and /Count follows: two pages listed three times give six
  // references and /Count 6, though only two page objects exist.
  file.add(2, "<< /Type /Pages /Kids [" + listed + "] /Count " + std::to_string(pages.size() * times) +
                  " >>");
  file.add(3,
           "<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H "
           "/DescendantFonts [4 0 R] >>");
  file.add(4,
           "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light "
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> "
           "/FontDescriptor 5 0 R /DW 1000 /W [1 95 500 814 939 500] >>");
  file.add(5,
           "<< /Type /FontDescriptor /FontName /STSong-Light /Flags 6 "
           "/FontBBox [-25 -254 1000 880] /ItalicAngle 0 /Ascent 880 /Descent -120 "
           "/CapHeight 880 /StemV 93 >>");
  file.add(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const PdfPage& page = pages[i];
    const int page_object = static_cast<int>(7 + 2 * i);
    std::string box;
    for (const double edge : page.media_box) box += number(edge) + " ";
    std::string dictionary = "<< /Type /Page /Parent 2 0 R /MediaBox [" + box + "]";
    // The angle is written as given; only content_stream normalises it, and only for
    // upright_when_shown pages.
    if (page.rotate != 0) dictionary += " /Rotate " + std::to_string(page.rotate);
    if (page.crop_box) {
      dictionary += " /CropBox [";
      for (const double edge : *page.crop_box) dictionary += number(edge) + " ";
      dictionary += "]";
    }
    // Each content stream takes the object number right after its page.
    dictionary += " /Resources << /Font << /F1 3 0 R /F2 6 0 R >> >> /Contents " +
                  std::to_string(page_object + 1) + " 0 R >>";
    file.add(page_object, dictionary);
    std::string content = content_stream(page);
    std::string filter;
    // Only pages with idle operators get a compressed stream, and /Length is then the compressed
    // size.
    if (page.idle_operators > 0) {
      content = zlib_compress(content);
      filter = " /Filter /FlateDecode";
    }
    file.add(page_object + 1, "<< /Length " + std::to_string(content.size()) + filter +
                                  " >>\nstream\n" + content + "\nendstream");
  }
  return file.bytes();
}

std::string write_cairo_pdf(const std::vector<PdfPage>& pages) {
  std::string out;
  // The surface needs a size before the first page; with no pages a default size is used.
  const double first_width = pages.empty() ? 595.28 : pages[0].media_box[2] - pages[0].media_box[0];
  const double first_height = pages.empty() ? 841.89 : pages[0].media_box[3] - pages[0].media_box[1];
  cairo_surface_t* surface =
      cairo_pdf_surface_create_for_stream(append_to_string, &out, first_width, first_height);
  cairo_t* cr = cairo_create(surface);
  for (const PdfPage& page : pages) {
    const double width = page.media_box[2] - page.media_box[0];
    const double height = page.media_box[3] - page.media_box[1];
    // Each page sets its own size before drawing. Only the media box and runs are used, so
    // rotation, crop box and idle operators have no effect here.
    cairo_pdf_surface_set_size(surface, width, height);
    for (const TextRun& run : page.runs) {
      cairo_select_font_face(cr, run.font == Font::cjk ? "Noto Sans CJK SC" : "DejaVu Sans",
                             CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, run.size);
      // cairo measures y downward from the top, and PDF measures upward from the bottom. Example:
      // on a page 396.85 high with bottom 0, a run at y 370 gets baseline 26.85.
      const double baseline = height - (run.y - page.media_box[1]);
      double x = run.x - page.media_box[0];
      if (run.rise.empty()) {
        cairo_move_to(cr, x, baseline);
        cairo_show_text(cr, run.text.c_str());
        continue;
      }
      const std::vector<char32_t> glyphs = code_points(run.text);
      // With rises, each glyph is drawn on its own, raised by its rise, and x advances by that
      // glyph's width as cairo measures it.
      for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const std::string glyph = encode_utf8(std::u32string(1, glyphs[i]));
        cairo_move_to(cr, x, baseline - rise_of(run, i));
        cairo_show_text(cr, glyph.c_str());
        cairo_text_extents_t extents;
        cairo_text_extents(cr, glyph.c_str(), &extents);
        x += extents.x_advance;
      }
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing the surface writes the rest of the file into out through append_to_string, so out is
  // complete only after this.
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return out;
}

namespace {

// Runs qpdf with `args`; whether it succeeded.
bool run_qpdf(std::vector<std::string> args) {
  args.insert(args.begin(), "qpdf");
  std::vector<char*> argv;
  // argv points into args, which lives until the spawned process has been waited for.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp looks qpdf up on PATH; a missing program counts as failure.
  if (posix_spawnp(&pid, "qpdf", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // The result is true only for a normal exit with status 0; a signal or a non-zero status counts
  // as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool encrypt_pdf(const std::filesystem::path& source, const std::filesystem::path& target,
                 const std::string& user_password) {
  // The owner password is the user password with "-owner" appended, and 256 asks qpdf for 256-bit
  // encryption.
  return run_qpdf({"--encrypt", user_password, user_password + "-owner", "256", "--", source.string(),
                   target.string()});
}

bool pack_pdf_objects(const std::filesystem::path& source, const std::filesystem::path& target) {
  // The file is rewritten with its objects packed into object streams and its streams compressed.
  return run_qpdf({"--object-streams=generate", "--compress-streams=y", source.string(), target.string()});
}

// Runs sit at fixed points of the default media box. The item table and totals come from
// add_items_and_totals, which older_invoice_page shares.
PdfPage standard_invoice_page(const InvoiceFields& f) {
  PdfPage page;
  page.runs.push_back(cjk("电子发票（普通发票）", 220, 780, 16));
  page.runs.push_back(cjk("发票号码：" + f.number, 400, 770));
  page.runs.push_back(cjk("开票日期：" + f.date, 400, 755));
  page.runs.push_back(cjk("购买方信息", 30, 700));
  page.runs.push_back(cjk("名称：" + f.buyer_name, 60, 690));
  page.runs.push_back(cjk("统一社会信用代码/纳税人识别号：" + f.buyer_tax_id, 60, 660));
  page.runs.push_back(cjk("销售方信息", 310, 700));
  page.runs.push_back(cjk("名称：" + f.seller_name, 340, 690));
  page.runs.push_back(cjk("统一社会信用代码/纳税人识别号：" + f.seller_tax_id, 340, 660));
  add_items_and_totals(page, f);
  return page;
}

// Single characters stacked 15 points apart at x 30 form the side labels of the buyer and seller
// blocks. The seller block comes after the totals.
PdfPage older_invoice_page(const InvoiceFields& f) {
  PdfPage page;
  page.runs.push_back(cjk("增值税电子普通发票", 220, 790, 16));
  page.runs.push_back(cjk("发票代码：" + f.code, 400, 780));
  page.runs.push_back(cjk("发票号码：" + f.number, 400, 765));
  page.runs.push_back(cjk("开票日期：" + f.date, 400, 750));
  page.runs.push_back(cjk("购", 30, 700));
  page.runs.push_back(cjk("名称：" + f.buyer_name, 60, 700));
  page.runs.push_back(cjk("买", 30, 685));
  page.runs.push_back(cjk("纳税人识别号：" + f.buyer_tax_id, 60, 685));
  page.runs.push_back(cjk("方", 30, 670));
  page.runs.push_back(cjk("地址、电话：", 60, 670));
  page.runs.push_back(cjk("密码区", 330, 690));
  add_items_and_totals(page, f);
  page.runs.push_back(cjk("销", 30, 300));
  page.runs.push_back(cjk("名称：" + f.seller_name, 60, 300));
  page.runs.push_back(cjk("售", 30, 285));
  page.runs.push_back(cjk("纳税人识别号：" + f.seller_tax_id, 60, 285));
  return page;
}

// Only the upper-right corner of the media box changes, to 595.28, 396.85.
PdfPage railway_ticket_page(const InvoiceFields& f) {
  PdfPage page;
  page.media_box[2] = 595.28;
  page.media_box[3] = 396.85;
  page.runs.push_back(cjk("电子发票（铁路电子客票）", 200, 370, 14));
  page.runs.push_back(cjk("发票号码：" + f.number, 400, 350));
  page.runs.push_back(cjk("开票日期：" + f.date, 400, 335));
  page.runs.push_back(cjk("北京南站", 80, 300, 14));
  page.runs.push_back(cjk("G1234", 250, 300, 12));
  page.runs.push_back(cjk("上海虹桥站", 380, 300, 14));
  page.runs.push_back(cjk("2025年01月20日 08:00开 05车12A号 二等座", 80, 270));
  page.runs.push_back(cjk("票价：￥" + f.total, 80, 250));
  page.runs.push_back(cjk("电子客票号：1234567890123456789012", 80, 230));
  page.runs.push_back(cjk("购买方名称：" + f.buyer_name, 80, 150));
  page.runs.push_back(cjk("统一社会信用代码：" + f.buyer_tax_id, 330, 150));
  return page;
}

// The size of the landscape pages of both invoice layouts below, points.
constexpr double kInvoiceWidth = 595.28;
constexpr double kInvoiceHeight = 396.85;

// The title is a parameter, so one layout serves several kinds of invoice. The table rows sit at y
// 237 and 228, which use_toll_table relies on.
PdfPage digital_invoice_page(const InvoiceFields& f, const std::string& title) {
  PdfPage page;
  page.media_box[2] = kInvoiceWidth;
  page.media_box[3] = kInvoiceHeight;
  page.runs = {
      cjk(title, 193, 358, 20),
      cjk("发票号码：" + f.number, 438, 356),
      cjk("开票日期：" + f.date, 438, 340),
      cjk("购", 16, 296), cjk("名称：" + f.buyer_name, 32, 296),
      cjk("销", 301, 296), cjk("名称：" + f.seller_name, 317, 296),
      cjk("买", 16, 286), cjk("售", 301, 286),
      cjk("方", 16, 276), cjk("方", 301, 276),
      cjk("信", 16, 266), cjk("统一社会信用代码/纳税人识别号：" + f.buyer_tax_id, 32, 266),
      cjk("信", 301, 266), cjk("统一社会信用代码/纳税人识别号：" + f.seller_tax_id, 317, 266),
      cjk("息", 16, 256), cjk("息", 301, 256),
      cjk("项目名称", 45, 237), cjk("规格型号", 119, 237), cjk("单 位", 190, 237),
      cjk("数 量", 264, 237), cjk("单 价", 335, 237), cjk("金 额", 407, 237),
      cjk("税率/征收率", 447, 237), cjk("税 额", 551, 237),
      cjk(f.item, 13, 228), cjk(f.amount, 407, 228), cjk("6%", 467, 228), cjk(f.tax, 565, 228),
      cjk("合 计", 58, 128), cjk("¥" + f.amount, 402, 128), cjk("¥" + f.tax, 558, 128),
      cjk("价税合计（大写）", 48, 109), cjk(f.total_upper, 178, 109),
      cjk("（小写）¥" + f.total, 407, 109),
      cjk("备", 17, 79), cjk("注", 17, 62),
      cjk("开票人：张三", 55, 21),
  };
  return page;
}

void use_toll_table(PdfPage& page, const InvoiceFields& f) {
  // This removes the header and item rows at y 237 and 228 of digital_invoice_page, so it is meant
  // for such a page. On a page with no runs at those heights the new rows are only added.
  std::erase_if(page.runs, [](const TextRun& run) { return run.y == 237 || run.y == 228; });
  const TextRun table[] = {
      cjk("项目名称", 40, 237), cjk("车牌号", 132, 237), cjk("类型", 190, 237),
      cjk("通行日期起", 230, 237), cjk("通行日期止", 300, 237), cjk("金 额", 407, 237),
      cjk("税率/征收率", 447, 237), cjk("税 额", 551, 237),
      cjk(f.item, 13, 228), cjk("京A12345", 132, 228), cjk("客车", 190, 228),
      cjk("20250110", 230, 228), cjk("20250110", 300, 228), cjk(f.amount, 407, 228),
      cjk("3%", 467, 228), cjk(f.tax, 565, 228),
  };
  // The new rows go to the end of the list, so they are written after every other run.
  page.runs.insert(page.runs.end(), std::begin(table), std::end(table));
}

// The upper-right corner is 609.44, 394.01, and labels use ASCII colons where the other layouts
// use full-width ones.
PdfPage older_vat_invoice_page(const InvoiceFields& f, const std::string& title) {
  PdfPage page;
  page.media_box[2] = 609.44;
  page.media_box[3] = 394.01;
  page.runs = {
      cjk("发票代码:" + f.code, 435, 373),
      cjk(title, 186, 352.5, 20),
      cjk("发票号码:" + f.number, 435, 353),
      cjk("开票日期:" + f.date, 434, 336),
      cjk("机器编号:537120846093", 31, 321), cjk("校 验 码:71926 40385 52170 93648", 435, 321),
      cjk("名", 48, 299), cjk("称:" + f.buyer_name, 93, 299),
      cjk("/7338*+0846>09>6*539>7>+9<<", 381, 299),
      cjk("购", 29, 292.5), cjk("密", 351, 292.5),
      cjk("纳税人识别号:" + f.buyer_tax_id, 49, 284),
      cjk("<48-45//*4<*67-3218761468+1", 381, 284),
      cjk("买", 29, 277), cjk("码", 352, 277),
      cjk("地 址、电 话:" + f.buyer_address, 48, 269),
      cjk("71<611<-->80**809587>73/6-<", 381, 269),
      cjk("方", 29, 261),
      cjk("开户行及账号:" + f.buyer_bank, 48, 254), cjk("区", 352, 254),
      cjk("+5*4+9885<//>4-814+1>-14>>5", 381, 254),
      cjk("货物或应税劳务、服务名称", 44, 238), cjk("规格型号", 180, 238), cjk("单位", 227, 238),
      cjk("数 量", 275, 238), cjk("单 价", 344, 238), cjk("金 额", 423, 238),
      cjk("税率", 484, 238), cjk("税 额", 537, 238),
      cjk(f.item, 27, 225), cjk("1", 315, 225), cjk(f.amount, 371, 225),
      cjk(f.amount, 459, 225), cjk("6%", 487, 225), cjk(f.tax, 575, 225),
      cjk("合 计", 61, 128), cjk("¥" + f.amount, 438, 128), cjk("¥" + f.tax, 557, 128),
      cjk("价税合计(大写)", 61, 110), cjk(f.total_upper, 190, 110),
      cjk("(小写)¥" + f.total, 448, 110),
      cjk("名", 48, 91), cjk("称:" + f.seller_name, 93, 91),
      cjk("销", 29, 84), cjk("备", 351, 84),
      cjk("纳税人识别号:" + f.seller_tax_id, 48, 76),
      cjk("售", 29, 70),
      cjk("地 址、电 话:上海市浦东新区张江路1号 021-12345678", 48, 62),
      cjk("方", 29, 56), cjk("注", 351, 56),
      cjk("开户行及账号:中国银行上海张江支行 12345678901234", 48, 48),
      cjk("收款人:赵岩", 33, 30), cjk("复核:孙琪", 192, 30), cjk("开票人:周敏", 314, 30),
      cjk("销售方:(章)", 436, 30),
  };
  return page;
}

// The page size matches digital_invoice_page. The fare row takes amount, tax and total from the
// fields, and its other figures are fixed.
PdfPage air_itinerary_page(const InvoiceFields& f) {
  PdfPage page;
  page.media_box[2] = kInvoiceWidth;
  page.media_box[3] = kInvoiceHeight;
  page.runs = {
      cjk("电子发票（航空运输电子客票行程单）", 150, 360, 16),
      cjk("发票号码：" + f.number, 420, 362), cjk("开票日期：" + f.date, 420, 348),
      cjk("国内国际标识：国内", 20, 345), cjk("GP单号：", 20, 330),
      cjk("旅客姓名：张三", 20, 310), cjk("有效身份证件号码：110101199001011234", 180, 310),
      cjk("签注：不得签转", 440, 310),
      cjk("承运人", 110, 285), cjk("航班号", 150, 285), cjk("座位等级", 200, 285),
      cjk("日期", 250, 285), cjk("时间", 300, 285), cjk("客票级别/客票类别", 340, 285),
      cjk("客票生效日期", 420, 285), cjk("有效截止日期", 480, 285), cjk("免费行李", 540, 285),
      cjk("自：北京首都 T3", 20, 268), cjk("国航", 110, 268), cjk("CA1501", 150, 268),
      cjk("Y", 200, 268), cjk("2025-01-20", 250, 268), cjk("08:00", 300, 268),
      cjk("Y", 340, 268), cjk("20K", 540, 268),
      cjk("至：上海虹桥 T2", 20, 252),
      cjk("票价", 20, 220), cjk("燃油附加费", 95, 220), cjk("增值税税率", 175, 220),
      cjk("增值税税额", 255, 220), cjk("民航发展基金", 335, 220), cjk("其他税费", 425, 220),
      cjk("合计", 505, 220),
      cjk("¥" + f.amount, 20, 204), cjk("¥50.00", 95, 204), cjk("9%", 175, 204),
      cjk("¥" + f.tax, 255, 204), cjk("¥50.00", 335, 204), cjk("¥0.00", 425, 204),
      cjk("¥" + f.total, 505, 204),
      cjk("电子客票号码：7812345678901", 20, 180), cjk("验证码：1234", 200, 180),
      cjk("提示信息：", 280, 180), cjk("保险费：¥0.00", 460, 180),
      cjk("销售网点代号：PEK123", 20, 160), cjk("填开单位：北京某某航空服务有限公司", 200, 160),
      cjk("填开日期：2025-01-15", 440, 160),
      cjk("购买方名称：" + f.buyer_name, 20, 60),
      cjk("统一社会信用代码：" + f.buyer_tax_id, 330, 60),
  };
  return page;
}

// Latin runs in the single-byte Helvetica encoding sit beside CJK runs on the same lines, and this
// page uses no InvoiceFields.
PdfPage mixed_font_page() {
  PdfPage page;
  page.runs.push_back(cjk("发票号码：", 400, 770));
  page.runs.push_back(latin("12345678", 445, 770));
  page.runs.push_back(cjk("价税合计（小写）", 300, 395));
  page.runs.push_back(latin("Total 1,234.50", 372, 395));
  return page;
}

}  // namespace tallyvane::testing
