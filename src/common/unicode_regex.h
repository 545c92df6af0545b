// One regular-expression engine for the extractors: PCRE2 in UTF mode with
// Unicode classes. Matching is leftmost-first; `\s` and `\S` mean exactly
// the Unicode White_Space property; `\uXXXX` names a code point; inline
// flags such as (?m) and (?i) work as usual. A compiled Regex is immutable
// and may be used from several threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

namespace tallyvane {

// One match: byte offsets into the searched text.
struct RegexMatch {
  std::string_view text;                                                  // the searched text
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> spans;  // [0] = whole match

  std::size_t start() const { return spans[0]->first; }
  std::size_t end() const { return spans[0]->second; }
  // The text of capture group `index`, or nothing when it did not take part.
  std::optional<std::string_view> group(std::size_t index) const;
};

class Regex {
 public:
  // Compiles `pattern`; a bad pattern gives the engine's message.
  static Result<Regex> compile(std::string_view pattern);

  // The leftmost match starting at or after byte `from`, or nothing. A text
  // that is not valid UTF-8 is searched too: invalid bytes never match.
  // A search runs compiled to machine code with bounded work (its steps,
  // its depth and its thread's stack); one that exceeds them counts as no
  // match.
  std::optional<RegexMatch> find(std::string_view text, std::size_t from = 0) const;

  // Every non-overlapping match from left to right.
  std::vector<RegexMatch> find_all(std::string_view text) const;

  bool is_match(std::string_view text) const { return find(text).has_value(); }

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// Compiles one of the program's own fixed patterns; such a pattern is a
// constant that always compiles, so a failure stops the program.
Regex fixed_regex(std::string_view pattern);

// fixed_regex over a list of patterns, in their order.
std::vector<Regex> fixed_regexes(std::span<const std::string_view> patterns);

// The pattern as handed to PCRE2: `\uXXXX` becomes `\x{XXXX}`, and `\s`/`\S`
// become explicit White_Space classes. Exposed for tests.
std::string translate_pattern(std::string_view pattern);

}  // namespace tallyvane
