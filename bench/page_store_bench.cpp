// Measures the page's store on this machine's disk, with records the size
// of real ones: the first start of this version copying a large history
// out of the web view's local storage, the load at start, saving a new
// analysis of 10,000 invoices, and the small writes of a remark and a
// preference (each one transaction written to disk); then a long history
// (1,000 analyses of 50 invoices): its load at start, which checks the
// whole database, deleting half of it at once and the space that gives
// back, and the one rebuild of a database made before deleted records
// gave their space back.
//
//   page_store_bench [--records N] [--invoices N] [--long N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "page_store.h"
#include "scratch_dir.h"
#include "timing.h"
#include "web_storage_writer.h"

namespace fs = std::filesystem;
using namespace tallyvane;
using nlohmann::ordered_json;
using testing::median_ms;

namespace {

// An analysis record of `invoices` invoices, shaped as the page stores one.
std::string record(const std::string& id, int invoices) {
  auto list = ordered_json::array();
  for (int i = 0; i < invoices; ++i) {
    list.push_back({{"file_path", "/home/user/发票/2025/三月/餐费-" + std::to_string(i) + ".pdf"},
                    {"file_name", "餐费-" + std::to_string(i) + ".pdf"},
                    {"amount", 100.0 + i * 0.37},
                    {"match_type", "价税合计"},
                    {"error", nullptr},
                    {"needs_review", false},
                    {"invoice_number", "251100000000" + std::to_string(10000000 + i)},
                    {"buyer_name", "朗泽汇科技（北京）有限公司"},
                    {"buyer_tax_id", "91110108MA01ABCD2X"},
                    {"category", "餐饮服务"}});
  }
  ordered_json folder = {{"folder_path", "/home/user/发票/2025/三月"}, {"folder_name", "三月"}, {"total_amount", 0},
                         {"file_count", invoices}, {"success_count", invoices}, {"failed_count", 0},
                         {"invoices", std::move(list)}};
  return ordered_json{{"id", id},
                      {"timestamp", 1767225600000},
                      {"sourceType", "folder"},
                      {"sourcePath", "/home/user/发票/2025/三月"},
                      {"sourceName", "三月"},
                      {"result", {{"root_path", "/home/user/发票/2025/三月"},
                                  {"folders", {folder}},
                                  {"grand_total", 0},
                                  {"total_files", invoices},
                                  {"total_success", invoices},
                                  {"total_failed", 0},
                                  {"skipped_files", ordered_json::array()},
                                  {"total_skipped", 0}}}}
      .dump();
}

void check(const Result<void>& done) {
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int records = 60;
  int invoices = 100;
  int long_history = 1000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--records") == 0) records = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--invoices") == 0) invoices = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--long") == 0) long_history = std::atoi(argv[i + 1]);
  }
  testing::ScratchDir scratch;
  const auto database = scratch.path() / "store" / "tallyvane.db";
  const auto web_storage = scratch.path() / "webview" / "localstorage" / "app_localhost_0.localstorage";

  std::string history = R"({"version":1,"records":[)";
  for (int i = 0; i < records; ++i) history += (i ? "," : "") + record("r" + std::to_string(i), invoices);
  history += "]}";
  if (!testing::write_web_storage(web_storage, {{"tallyvane-history", history}})) return 1;
  std::printf("store on %s\n", scratch.path().c_str());
  std::printf("earlier history: %d records of %d invoices, %.1f MB\n", records, invoices, history.size() / 1e6);

  const double first_start = median_ms(1, [&] {
    if (!PageStore::open(database, web_storage)->load()) std::exit(1);
  });
  std::printf("first start (copy from the local storage, load): %8.1f ms\n", first_start);

  auto store = PageStore::open(database, std::nullopt);
  const std::string large = record("large", 10000);
  const double add = median_ms(1, [&] { check(store->add_history_record("large", large)); });
  std::printf("save an analysis of 10,000 invoices (%.1f MB):    %8.1f ms\n", large.size() / 1e6, add);
  const double load = median_ms(5, [&] {
    if (!PageStore::open(database, std::nullopt)->load()) std::exit(1);
  });
  std::printf("start: open and load the whole store:              %8.1f ms\n", load);
  std::size_t answer_size = 0;
  const double answer = median_ms(5, [&] {
    answer_size = to_lines(PageStore::open(database, std::nullopt)->load().value()).size();
  });
  std::printf("the same, answered as the page's lines (%.1f MB):   %8.1f ms\n", answer_size / 1e6, answer);
  const std::string small = record("r0", invoices);
  int remark = 0;
  const double replace = median_ms(9, [&] { check(store->replace_history_record("r0", small + std::to_string(remark++))); });
  std::printf("edit a remark (one record rewritten):              %8.1f ms\n", replace);
  const double value = median_ms(9, [&] { check(store->save_value("tallyvane-buyer-selection", R"({"version":1,"selectedBuyerIds":[]})")); });
  std::printf("save a preference:                                 %8.1f ms\n", value);
  std::printf("database: %.1f MB\n", fs::file_size(database) / 1e6);

  const auto long_database = scratch.path() / "long" / "tallyvane.db";
  std::vector<std::string> ids;
  {
    auto filling = PageStore::open(long_database, std::nullopt);
    for (int i = 0; i < long_history; ++i) {
      ids.push_back("h" + std::to_string(i));
      check(filling->add_history_record(ids.back(), record(ids.back(), 50)));
    }
  }
  std::printf("\nlong history: %d analyses of 50 invoices, %.1f MB\n", long_history,
              fs::file_size(long_database) / 1e6);
  const double long_load = median_ms(3, [&] {
    if (!PageStore::open(long_database, std::nullopt)->load()) std::exit(1);
  });
  std::printf("start: open, check and load the whole store:       %8.1f ms\n", long_load);
  auto long_store = PageStore::open(long_database, std::nullopt);
  const std::vector<std::string> half(ids.begin(), ids.begin() + ids.size() / 2);
  const double delete_half = median_ms(1, [&] { check(long_store->delete_history_records(half)); });
  std::printf("delete %zu records at once:                       %8.1f ms\n", half.size(), delete_half);
  std::printf("database after the delete: %.1f MB\n", fs::file_size(long_database) / 1e6);
  long_store.reset();

  // A database as the version before kept it: no pages given back.
  {
    auto earlier = sqlite::Database::open(long_database.string(), SQLITE_OPEN_READWRITE).value();
    check(earlier.execute("PRAGMA auto_vacuum = NONE; VACUUM"));
  }
  const double rebuild = median_ms(1, [&] {
    if (!PageStore::open(long_database, std::nullopt)->load()) std::exit(1);
  });
  std::printf("first start on a database of the version before (rebuilt): %8.1f ms\n", rebuild);
  return 0;
}
