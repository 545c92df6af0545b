// Writes the engine fuzzer's seed corpus into the folder given as the first
// argument: the texts of invoices of the common layouts, each once as laid
// out in rows and once with boxes moved (a value set higher than its label,
// a title column of single glyphs, glyphs of no width).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kTexts = {
    // The 数电 layout, its block titles as columns of single glyphs.
    "电子发票（增值税专用发票）\n"
    "发票号码：25112000000012345678\n"
    "开票日期：2025年01月02日\n"
    "购 名称：北京星河科技有限公司        销 名称：上海云帆贸易有限公司\n"
    "买\n"
    "方 统一社会信用代码/纳税人识别号：91110108MA01ABCD1X  统一社会信用代码/纳税人识别号：913101157000000000\n"
    "信\n"
    "息\n"
    "项目名称 规格型号 单位 数量 单价 金额 税率/征收率 税额\n"
    "*信息技术服务*软件服务 次 1 147.17 147.17 6% 8.83\n"
    "合 计 ¥147.17 ¥8.83\n"
    "价税合计（大写） ⊗壹佰伍拾陆圆整 （小写）¥156.00\n"
    "备注 押金贰佰圆整\n",
    // The older layout: code, number, password area, the buyer block.
    "增值税电子普通发票\n"
    "发票代码：033002100611 发票号码：12345678\n"
    "购 名 称：深圳市南山区某某餐饮店\n"
    "买 纳税人识别号：92440300MA5F00000X\n"
    "方 地址、电话：深圳市南山区 0755-12345678\n"
    "货物或应税劳务、服务名称 金额 税率 税额\n"
    "*餐饮服务*餐费 94.34 6% 5.66\n"
    "合 计 ¥94.34 ¥5.66\n"
    "价税合计(大写) 壹佰圆整 (小写) ¥100.00\n",
    // A railway ticket: one figure, the buyer on a line of its own.
    "电子发票（铁路电子客票）\n"
    "发票号码：25119110000000000001\n"
    "北京南 G123 上海虹桥\n"
    "2025年01月02日 08:00开 05车12A号 二等座\n"
    "票价： ￥553.00\n"
    "购买方名称：北京星河科技有限公司 统一社会信用代码：91110108MA01ABCD1X\n",
    // A red-letter invoice, and words wrapped onto the next line.
    "电子发票（普通发票） 红字\n"
    "发票号码：25112000000087654321\n"
    "价税合计（大写） ⊗（负数）贰万叁仟\n"
    "肆佰圆整\n"
    "（小写）¥-23400.00\n",
    // Words with 〇, 正 and a fragment after a model number.
    "型号A1伍圆整 价税合计（大写）壹仟〇伍圆正（小写）¥1005.00 合计 ¥948.11 ¥56.89\n",
};

// The bytes that move each of `glyphs` characters: a larger value font set
// higher than its label, boxes of no width, a left edge that is no number.
std::string moves(std::size_t glyphs) {
  std::string bytes;
  for (std::size_t k = 0; k < glyphs; ++k) {
    const char dx = k % 17 == 0 ? static_cast<char>(-128) : static_cast<char>(k % 5);
    const char dy = static_cast<char>(k % 3 == 0 ? -12 : 0);
    const char dw = static_cast<char>(k % 11 == 0 ? -128 : 0);
    const char dh = static_cast<char>(k % 3 == 0 ? 14 : 0);
    bytes += {dx, dy, dw, dh};
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_engine_seeds <folder>\n";
    return 1;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  int written = 0;
  for (const std::string& text : kTexts) {
    for (const bool moved : {false, true}) {
      std::ofstream out(folder / ("seed-" + std::to_string(written++)), std::ios::binary);
      out << text;
      if (moved) out << '\xFF' << moves(text.size());
    }
  }
  std::cout << written << " seeds written to " << folder << "\n";
  return 0;
}
