// veskel: runs the three buyer methods of the extraction engine side by side
// on one PDF, or on every PDF of a folder tree, and logs what each found.
// Each PDF is read once, by one PDFium kept for the whole walk.
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "buyer_extractor.h"
#include "folder_walk.h"
#include "page_lines.h"
#include "path_text.h"
#include "pdf_parser.h"
#include "text_decoding.h"
#include "utf8_locale.h"

namespace {

using tallyvane::BuyerInfo;

constexpr const char* kMissing = "(未提取)";
const std::string kSeparator(80, '=');

// The report's logger: standard output, time stamp, level and the target
// veskel before each message, every level down to debug.
std::shared_ptr<spdlog::logger> make_logger() {
  const char* no_color = std::getenv("NO_COLOR");
  const auto mode = no_color && *no_color ? spdlog::color_mode::never : spdlog::color_mode::always;
  auto sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(mode);
  auto logger = std::make_shared<spdlog::logger>("veskel", std::move(sink));
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc);
  logger->set_level(spdlog::level::debug);
  logger->flush_on(spdlog::level::debug);
  return logger;
}

spdlog::logger* g_log = nullptr;

void log_buyer(const BuyerInfo& buyer) {
  g_log->info("  购买方名称: {}", buyer.name.value_or(kMissing));
  g_log->info("  购买方税号: {}", buyer.tax_id.value_or(kMissing));
}

void test_file(tallyvane::PdfReader& reader, const std::string& path) {
  g_log->info("\n{}", kSeparator);
  g_log->info("文件: {}", tallyvane::decode_utf8_lossy(path));
  g_log->info("{}", kSeparator);
  const tallyvane::CpuDeadline deadline = reader.deadline();
  const tallyvane::DocumentText document = reader.read(path, deadline);

  g_log->info("\n【统一入口函数】");
  if (document.text) {
    const tallyvane::FirstPage first_page =
        tallyvane::first_page_lines(document.first_page, deadline);
    const BuyerInfo buyer =
        tallyvane::extract_buyer_info_from_first_page(first_page, *document.text, deadline);
    // A first page too large to put into lines within the document's time
    // fails, as it does in the analysis.
    if (deadline.passed()) {
      g_log->info("  错误: {}", tallyvane::kTimedOut);
    } else {
      log_buyer(buyer);
    }
  } else {
    g_log->info("  错误: {}", document.text.error());
  }

  g_log->info("\n【坐标方法】");
  if (document.first_page) {
    log_buyer(tallyvane::extract_buyer_from_coords(*document.first_page));
  } else {
    g_log->info("  错误: {}", document.first_page.error());
  }

  g_log->info("\n【纯文本方法】");
  if (document.text) {
    log_buyer(tallyvane::extract_buyer_info(*document.text));
  } else {
    g_log->info("  错误: {}", document.text.error());
  }
}

}  // namespace

int main(int argc, char** argv) {
  tallyvane::use_utf8_ctype();
  std::shared_ptr<spdlog::logger> logger;
  try {
    logger = make_logger();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "无法设置日志输出: %s\n", error.what());
    return 1;
  }
  g_log = logger.get();

  if (argc < 2) {
    std::fputs("用法: veskel <pdf_file_or_directory>\n", stderr);
    return 1;
  }
  const std::string path = argv[1];
  tallyvane::PdfReader reader;
  if (tallyvane::is_directory(path)) {
    tallyvane::walk_folder(path, [&reader](const std::string& entry) {
      if (tallyvane::has_pdf_extension(entry)) test_file(reader, entry);
    });
  } else if (tallyvane::is_regular_file(path)) {
    test_file(reader, path);
  } else {
    std::fprintf(stderr, "无效的路径: %s\n", tallyvane::decode_utf8_lossy(path).c_str());
    return 1;
  }
  return 0;
}
