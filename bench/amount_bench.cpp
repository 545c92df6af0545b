// What the amount search costs on texts built against it: for each kind of
// text (spaced-out digits after words no figure confirms, as a document
// built to stall the search writes them; long digit runs; labels or yuan
// signs repeated without a figure; runs of capital numerals; words under
// one yuan after the currency's name and a sign; page lines of wrapped-word
// heads, ended by a unit or by 角), the processor time of one search at
// 64 KB to 1 MB.
// Goal: about linear (four times the text, about four times the time), and
// well under 100 ms at 256 KB, the most text the analysis hands the
// extractors. The text and lines are built before the clock starts.
//
//   amount_bench [--rounds N]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "amount_extractor.h"
#include "text_page.h"

using namespace tallyvane;

namespace {

double processor_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// `unit` repeated up to `bytes`, after `head`.
std::string repeated(std::string_view head, std::string_view unit, std::size_t bytes) {
  std::string text(head);
  while (text.size() < bytes) text += unit;
  return text;
}

// A page line of `text` whose top is at `y`, its glyphs 10 points apart.
TextLine page_line(const std::string& text, float y) {
  PageTextInfo page = testing::empty_page();
  testing::add_text(page, text, 0, y);
  return TextLine{text, std::move(page.texts)};
}

// What one search reads: the first page's lines and the whole text.
struct Input {
  std::vector<TextLine> lines;
  std::string text;
};

struct Kind {
  const char* name;
  std::function<Input(std::size_t bytes)> make;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string words = "价税合计（大写）⊗壹佰零陆圆整（小写）\n";
  extract_amount("");  // the rules' patterns are compiled once, before any clock
  const auto in_text = [](std::string head, std::string unit) {
    return [=](std::size_t bytes) { return Input{{}, repeated(head, unit, bytes)}; };
  };
  const std::vector<Kind> kinds = {
      {"spaced digits after words", in_text(words, "1 ")},
      {"one digit run", in_text(words, "1")},
      {"digits and points", in_text(words, "1.")},
      {"total labels, no figure", in_text("", "价税合计（大写）")},
      {"yuan signs, no figure", in_text("", "¥ ")},
      {"capital numerals", in_text("", "元壹")},
      {"signed words under a yuan", in_text("", "负 人民币 伍角")},
      {"word heads on a page line",
       [](std::size_t bytes) {
         return Input{{page_line(repeated("", "壹a", bytes / 2), 800),
                       page_line(repeated("", "壹仟", bytes / 2), 780)},
                      ""};
       }},
      {"jiao heads on a page line",
       [](std::size_t bytes) {
         return Input{{page_line(repeated("", "伍角a", bytes / 2), 800),
                       page_line(repeated("", "陆分", bytes / 2), 780)},
                      ""};
       }},
  };
  std::printf("%-28s %8s %10s %8s\n", "text", "KB", "ms/search", "x prev");
  for (const Kind& kind : kinds) {
    double previous = 0;
    for (std::size_t kb : {64, 256, 1024}) {
      const Input input = kind.make(kb * 1024);
      const double start = processor_seconds();
      for (int r = 0; r < rounds; ++r) extract_amount_from_lines(input.lines, input.text);
      const double ms = (processor_seconds() - start) / rounds * 1000;
      std::printf("%-28s %8zu %10.1f", kind.name, kb, ms);
      if (previous > 0) std::printf(" %8.1f", ms / previous);
      std::printf("\n");
      previous = ms;
    }
  }
  return 0;
}
