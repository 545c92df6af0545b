// Capital amounts (大写) as invoices write them, read strictly: units
// falling from 亿 and 万 down to 元/圆, each unit skipped between two digits
// marked by 零 (壹仟零伍圆整; 〇 reads as 零), an end in 整, 正, 角 or 分;
// under one yuan 角 and 分 alone (伍角, 玖分) or after 零元. Traditional
// forms (貳 參 陸 萬 億 圓) read as the simplified ones. Words that lost a
// glyph in the text layer (壹仟贰圆整 for 壹仟贰佰圆整: the skipped 佰 and 拾
// unmarked) read as none, and so do fragments: a run that begins right
// after a numeral of any kind, or inside a run of capital characters after
// anything but the end of a word of money (元 圆 角 分 整 正).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallyvane {

// More characters than any capital amount has (玖仟玖佰玖拾玖亿 and two more
// sections, 零s, 元 and 角分整).
inline constexpr std::size_t kLongestCapital = 48;

struct CapitalRead {
  long long fen = 0;       // hundredths of a yuan
  std::size_t length = 0;  // characters read
};

// The simplified form of a traditional capital numeral or unit (貳 reads
// as 贰, 圓 as 圆), else `c`.
char32_t capital_form(char32_t c);

// The well-formed capital amount at the start of `s` (in simplified forms),
// read as far as it goes; nothing where it is not well-formed.
std::optional<CapitalRead> read_capital(std::u32string_view s);

// The value in fen of a text that is one well-formed capital amount, such
// as 贰佰叁拾肆万伍仟陆佰柒拾捌圆玖角整; nothing for any other text.
std::optional<long long> capital_amount_fen(std::string_view capital);

// A run of capital characters (numerals, units, 元, 角, 分, 整, 正) in a text.
struct CapitalRun {
  std::u32string chars;              // in simplified forms
  std::vector<std::size_t> offsets;  // the byte of each character, then the run's end
  std::size_t first_char = 0;        // the index of its first character in the text
  bool after_numeral = false;
  // Words that may go on (not ended by 分, 整 or 正: 贰万叁仟, 肆佰圆,
  // 肆佰圆伍角): the head of words wrapped onto the next line.
  bool open = false;
};

std::vector<CapitalRun> capital_runs(std::string_view text);

// A capital amount of a text: its bytes and its value in fen, negative
// when 负 stands just before it, or before the currency's name or a mark
// ahead of it, as a red-letter invoice writes it (（负数）壹佰圆整,
// ⊗负壹佰圆整, （负数）人民币壹佰圆整).
struct CapitalAmount {
  std::size_t start = 0;
  std::size_t end = 0;
  long long fen = 0;
};

// `fen` with the sign of the words that begin at byte `start` of `text`.
long long signed_fen(std::string_view text, std::size_t start, long long fen);

// Appends the well-formed amounts of a run of `text`, from left to right.
void amounts_of_run(std::string_view text, const CapitalRun& run,
                    std::vector<CapitalAmount>& amounts);

}  // namespace tallyvane
