#include "capital_amount.h"

#include <algorithm>
#include <utility>

#include "text_util.h"

namespace tallyvane {
namespace {

constexpr std::u32string_view kNumerals = U"零壹贰叁肆伍陆柒捌玖";

// Traditional forms of capital numerals and units, and the simplified form
// each reads as.
constexpr std::pair<char32_t, char32_t> kTraditional[] = {
    {U'貳', U'贰'}, {U'參', U'叁'}, {U'叄', U'叁'}, {U'陸', U'陆'},
    {U'萬', U'万'}, {U'億', U'亿'}, {U'圓', U'圆'},
};

// 0 to 9, or -1 for a character that is no numeral; 〇 reads as 零.
int numeral_value(char32_t c) {
  if (c == U'〇') return 0;
  const auto at = kNumerals.find(c);
  return at == std::u32string_view::npos ? -1 : static_cast<int>(at);
}

// The power of ten of 拾, 佰 and 仟; -1 for any other character.
int unit_power(char32_t c) {
  return c == U'拾' ? 1 : c == U'佰' ? 2 : c == U'仟' ? 3 : -1;
}

// The power of ten that closes a section: 亿, 万, and 元/圆 for the
// units; -1 for any other character.
int section_power(char32_t c) {
  return c == U'亿' ? 8 : c == U'万' ? 4 : (c == U'元' || c == U'圆') ? 0 : -1;
}

bool closes_amount(char32_t c) { return c == U'角' || c == U'分' || c == U'整' || c == U'正'; }

bool is_capital_char(char32_t c) {
  return numeral_value(c) >= 0 || unit_power(c) > 0 || section_power(c) >= 0 || closes_amount(c);
}

// A numeral other than the capital ones (〇, read as 零, is one of them).
bool is_numeral(char32_t c) {
  constexpr std::u32string_view kLowerNumerals = U"一二三四五六七八九十百千";
  return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９') ||
         kLowerNumerals.find(c) != std::u32string_view::npos;
}

bool ends_money_word(char32_t c) { return section_power(c) == 0 || closes_amount(c); }

bool closes_whole(char32_t c) { return c == U'整' || c == U'正'; }

// Whether words may begin at character `i`: with a digit other than 零, a
// leading 拾, or the 零 of 零元/零圆.
bool can_begin(std::u32string_view chars, std::size_t i) {
  const int value = numeral_value(chars[i]);
  return value > 0 || chars[i] == U'拾' ||
         (value == 0 && i + 1 < chars.size() && section_power(chars[i + 1]) == 0);
}

// The digit of `unit` at `at` (伍 of 伍角), or -1 where `unit` does not
// follow a numeral there.
int digit_of(std::u32string_view s, std::size_t at, char32_t unit) {
  return at + 1 < s.size() && s[at + 1] == unit ? numeral_value(s[at]) : -1;
}

// An amount under one yuan: 角 and 分 with no yuan section (伍角, 伍角叁分,
// 玖分) or after 零元/零圆 (零元伍角, 零圆零伍分), which may end in 整/正.
std::optional<CapitalRead> read_under_one_yuan(std::u32string_view s) {
  std::size_t i = 0;
  const bool zero_yuan = s.size() > 1 && numeral_value(s[0]) == 0 && section_power(s[1]) == 0;
  if (zero_yuan) {
    i = 2;
    // A 零 may mark the empty 角 before the 分.
    if (i < s.size() && numeral_value(s[i]) == 0 && digit_of(s, i + 1, U'分') > 0) ++i;
  }
  const int jiao = digit_of(s, i, U'角');
  if (jiao >= 0) i += 2;
  const int fen = digit_of(s, i, U'分');
  if (fen >= 0) i += 2;
  if (i < s.size() && closes_whole(s[i])) ++i;
  // 零角 marks the empty 角 before 分 only after 零元.
  if ((jiao <= 0 && fen <= 0) || (jiao == 0 && !zero_yuan)) return std::nullopt;
  return CapitalRead{std::max(jiao, 0) * 10LL + std::max(fen, 0), i};
}

}  // namespace

char32_t capital_form(char32_t c) {
  for (const auto& [traditional, simplified] : kTraditional) {
    if (c == traditional) return simplified;
  }
  return c;
}

std::optional<CapitalRead> read_capital(std::u32string_view s) {
  if (auto under = read_under_one_yuan(s)) return under;
  struct Digit {
    int value;
    int power;  // within its section
    std::size_t section;
    bool zero_before;  // a 零 marks skipped units before it
  };
  std::vector<Digit> digits;
  std::vector<int> section_bases;
  int pending = 0;         // a digit waiting for its unit
  bool zero = false;       // a 零 waiting for the next digit
  int last_power = 4;      // powers fall within a section
  int last_base = 12;      // sections fall: 亿, 万, 元
  bool section_used = false;
  const auto place = [&](int value, int power) {
    if (power >= last_power) return false;
    digits.push_back({value, power, section_bases.size(), zero});
    zero = false;
    last_power = power;
    section_used = true;
    return true;
  };
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    const char32_t c = s[i];
    if (const int value = numeral_value(c); value >= 0) {
      // Two digits in a row: a unit between them was lost.
      if (pending > 0) return std::nullopt;
      if (value > 0) {
        pending = value;
      } else if (zero || digits.empty()) {
        return std::nullopt;
      } else {
        zero = true;
      }
    } else if (const int power = unit_power(c); power > 0) {
      // A leading 拾 stands for 壹拾; any other unit follows its digit.
      const bool leading_ten = power == 1 && digits.empty() && pending == 0 && !zero;
      if (pending == 0 && !leading_ten) return std::nullopt;
      if (!place(leading_ten ? 1 : pending, power)) return std::nullopt;
      pending = 0;
    } else if (const int base = section_power(c); base >= 0) {
      if (pending > 0 && !place(pending, 0)) return std::nullopt;
      pending = 0;
      if (zero || base >= last_base || (base > 0 && !section_used)) return std::nullopt;
      section_bases.push_back(base);
      last_base = base;
      last_power = 4;
      section_used = false;
      if (base == 0) {
        ++i;
        break;
      }
    } else {
      return std::nullopt;
    }
  }
  if (section_bases.empty() || section_bases.back() != 0 || digits.empty()) return std::nullopt;

  // A unit skipped between two digits is marked by one 零; where only the
  // tail of a section is skipped and the next digit heads its section
  // (壹拾万[零]伍仟), the 零 may stand or not.
  long long yuan = 0;
  int previous = -1;
  for (const Digit& digit : digits) {
    const int position = section_bases[digit.section] + digit.power;
    if (previous >= 0) {
      const int gap = previous - position;
      const bool required = previous / 4 == position / 4 ? gap > 1 : position % 4 != 3;
      if (digit.zero_before ? gap == 1 : required) return std::nullopt;
    }
    long long scale = 1;
    for (int k = 0; k < position; ++k) scale *= 10;
    yuan += digit.value * scale;
    previous = position;
  }
  const bool units_zero = previous > 0;

  // After 元: 整/正, or 角 and 分, the empty 角 before 分 marked by 零
  // (零伍分, 零角伍分); a 零 before the 角 may mark an empty unit of 元.
  bool marked = false;
  if (i + 1 < s.size() && numeral_value(s[i]) == 0 && s[i + 1] != U'角') {
    marked = true;
    ++i;
  }
  const int jiao = digit_of(s, i, U'角');
  if (jiao >= 0) i += 2;
  const int fen = digit_of(s, i, U'分');
  if (fen >= 0) i += 2;
  const bool closed = i < s.size() && closes_whole(s[i]);
  if (closed) ++i;
  if (marked && (jiao == 0 || (jiao > 0 && !units_zero) || (jiao < 0 && fen < 0))) {
    return std::nullopt;
  }
  if ((jiao == 0 && fen < 0) || (jiao < 0 && fen >= 0 && !marked) ||
      (jiao < 0 && fen < 0 && !closed)) {
    return std::nullopt;
  }
  return CapitalRead{yuan * 100 + std::max(jiao, 0) * 10 + std::max(fen, 0), i};
}

std::optional<long long> capital_amount_fen(std::string_view capital) {
  std::u32string chars = decode_utf8(capital);
  std::transform(chars.begin(), chars.end(), chars.begin(), capital_form);
  const auto read = read_capital(chars);
  if (!read || read->length != chars.size()) return std::nullopt;
  return read->fen;
}

std::vector<CapitalRun> capital_runs(std::string_view text) {
  std::vector<CapitalRun> runs;
  char32_t before = 0;
  bool in_run = false;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < text.size(); ++chars) {
    const std::size_t start = at;
    const char32_t c = capital_form(next_code_point(text, at));
    if (!is_capital_char(c)) {
      if (in_run) runs.back().offsets.push_back(start);
      in_run = false;
      before = c;
      continue;
    }
    if (!in_run) {
      runs.push_back({{}, {}, chars, is_numeral(before), true});
      in_run = true;
    }
    CapitalRun& run = runs.back();
    run.chars.push_back(c);
    run.offsets.push_back(start);
  }
  if (in_run) runs.back().offsets.push_back(text.size());
  for (CapitalRun& run : runs) {
    const char32_t last = run.chars.back();
    run.open = !run.after_numeral && can_begin(run.chars, 0) && last != U'分' && !closes_whole(last);
  }
  return runs;
}

namespace {

// The start of what may stand between a red-letter total's sign and its
// words that begin at byte `start`: white space, the currency's name
// (人民币) and a mark ahead of the words (⊗, ⓧ, ×), at most kLeadBytes.
std::size_t words_lead_start(std::string_view text, std::size_t start) {
  constexpr std::size_t kLeadBytes = 24;  // 人民币, a mark and spaces
  constexpr std::string_view kCurrency = "人民币";
  constexpr std::u32string_view kMarks = U"⊗ⓧ×";
  std::size_t at = start;
  while (at > 0 && start - at < kLeadBytes) {
    if (text.substr(0, at).ends_with(kCurrency)) {
      at -= kCurrency.size();
      continue;
    }
    const std::size_t before = previous_char_start(text, at);
    std::size_t next = before;
    const char32_t c = next_code_point(text, next);
    if (next != at || !(is_white_space(c) || kMarks.find(c) != std::u32string_view::npos)) break;
    at = before;
  }
  return at;
}

}  // namespace

long long signed_fen(std::string_view text, std::size_t start, long long fen) {
  constexpr std::size_t kSignReach = 12;  // bytes: （负数） and a space
  const std::size_t lead = words_lead_start(text, start);
  const std::size_t reach = std::min(lead, kSignReach);
  return contains(text.substr(lead - reach, reach), "负") ? -fen : fen;
}

void amounts_of_run(std::string_view text, const CapitalRun& run,
                    std::vector<CapitalAmount>& amounts) {
  const std::u32string_view chars = run.chars;
  for (std::size_t i = 0; i < chars.size();) {
    // Words begin where the run does (unless right after a numeral) or
    // where words of money ended; words under one yuan only where the run
    // begins or after 整/正: right after 元, 角 or 分 they are the tail of
    // the words before them (伍角 of 壹仟贰圆伍角, whose 佰 was lost).
    const bool at_start = i == 0;
    const bool may_begin = at_start ? !run.after_numeral : ends_money_word(chars[i - 1]);
    if (may_begin && can_begin(chars, i)) {
      const auto read = read_capital(chars.substr(i));
      if (read && (read->fen >= 100 || at_start || closes_whole(chars[i - 1]))) {
        const std::size_t start = run.offsets[i];
        amounts.push_back({start, run.offsets[i + read->length], signed_fen(text, start, read->fen)});
        i += read->length;
        continue;
      }
    }
    ++i;
  }
}

}  // namespace tallyvane
