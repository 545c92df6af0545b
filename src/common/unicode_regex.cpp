#include "unicode_regex.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace tallyvane {
namespace {

// Work limits of one search, so that no text can make a search run away:
// the number of internal match steps and the backtracking depth.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 100'000;

// The compiled code's own stack, one per thread: it grows from the first
// size up to the second as a search needs, which is far more than the
// 32 KB of the machine stack that the compiled code uses by default, so a
// search that repeats a group many times stays in the compiled code.
constexpr PCRE2_SIZE kJitStackStart = 64 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 16 * 1024 * 1024;

// The members of the Unicode White_Space property, as class items.
constexpr std::string_view kWhiteSpaceItems =
    "\\x{09}-\\x{0D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
    "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct ContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct JitStackDeleter {
  void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

// The JIT stack of the calling thread, made on its first search; nothing
// when it cannot be made, and the compiled code then uses the machine stack.
pcre2_jit_stack* thread_jit_stack(void*) {
  thread_local const std::unique_ptr<pcre2_jit_stack, JitStackDeleter> stack(
      pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
  return stack.get();
}

std::string engine_message(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
    return "error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

struct Regex::Compiled {
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  std::unique_ptr<pcre2_match_context, ContextDeleter> context;
};

std::optional<std::string_view> RegexMatch::group(std::size_t index) const {
  if (index >= spans.size() || !spans[index]) return std::nullopt;
  return text.substr(spans[index]->first, spans[index]->second - spans[index]->first);
}

std::string translate_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      if (next == 'u' && i + 6 <= pattern.size() && is_hex(pattern[i + 2]) &&
          is_hex(pattern[i + 3]) && is_hex(pattern[i + 4]) && is_hex(pattern[i + 5])) {
        out += "\\x{";
        out += pattern.substr(i + 2, 4);
        out += '}';
        i += 5;
      } else if (next == 's') {
        out += in_class ? std::string(kWhiteSpaceItems) : "[" + std::string(kWhiteSpaceItems) + "]";
        ++i;
      } else if (next == 'S' && !in_class) {
        out += "[^" + std::string(kWhiteSpaceItems) + "]";
        ++i;
      } else {
        out += c;
        out += next;
        ++i;
      }
      continue;
    }
    out += c;
    if (!in_class && c == '[') {
      in_class = true;
      // A leading "^" negates; a "]" right after the opening is a member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
    } else if (in_class && c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
      // A POSIX class such as [:alpha:] inside a class: copy it whole.
      const auto close = pattern.find(":]", i + 2);
      if (close != std::string_view::npos) {
        out += pattern.substr(i + 1, close + 1 - i);
        i = close + 1;
      }
    } else if (in_class && c == ']') {
      in_class = false;
    }
  }
  return out;
}

Result<Regex> Regex::compile(std::string_view pattern) {
  const std::string translated = translate_pattern(pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY, &error,
                    &offset, nullptr));
  if (!code) return fail("正则表达式无效: " + engine_message(error));
  // Searches run in compiled code; only where the platform cannot compile
  // a pattern does the interpreter run it, under the same limits.
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  std::unique_ptr<pcre2_match_context, ContextDeleter> context(pcre2_match_context_create(nullptr));
  if (!context) return fail("正则表达式无效: 内存不足");
  pcre2_set_match_limit(context.get(), kMatchLimit);
  pcre2_set_depth_limit(context.get(), kDepthLimit);
  pcre2_jit_stack_assign(context.get(), thread_jit_stack, nullptr);
  auto compiled = std::make_shared<Compiled>();
  compiled->code = std::move(code);
  compiled->context = std::move(context);
  return Regex(std::move(compiled));
}

std::optional<RegexMatch> Regex::find(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::nullopt;
  pcre2_code* code = compiled_->code.get();
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) return std::nullopt;
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  // A search that runs out of its limits or of its stack ends as no match:
  // running it again elsewhere would only spend more on the same text.
  const int count =
      pcre2_match(code, subject, text.size(), from, 0, data.get(), compiled_->context.get());
  if (count <= 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  RegexMatch match{text, {}};
  match.spans.reserve(groups + 1);
  for (uint32_t i = 0; i <= groups; ++i) {
    const PCRE2_SIZE begin = ovector[2 * i];
    const PCRE2_SIZE end = ovector[2 * i + 1];
    if (static_cast<int>(i) >= count || begin == PCRE2_UNSET) {
      match.spans.emplace_back(std::nullopt);
    } else {
      match.spans.emplace_back(std::pair<std::size_t, std::size_t>{begin, end});
    }
  }
  return match;
}

std::vector<RegexMatch> Regex::find_all(std::string_view text) const {
  std::vector<RegexMatch> matches;
  std::size_t from = 0;
  while (auto match = find(text, from)) {
    from = match->end();
    if (match->start() == match->end()) {
      // An empty match: step over one character before searching again.
      if (from >= text.size()) {
        matches.push_back(std::move(*match));
        break;
      }
      ++from;
      while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
    }
    matches.push_back(std::move(*match));
  }
  return matches;
}

Regex fixed_regex(std::string_view pattern) {
  auto compiled = Regex::compile(pattern);
  if (!compiled) {
    std::fprintf(stderr, "%s: %.*s\n", compiled.error().c_str(), static_cast<int>(pattern.size()),
                 pattern.data());
    std::abort();
  }
  return std::move(compiled).value();
}

std::vector<Regex> fixed_regexes(std::span<const std::string_view> patterns) {
  std::vector<Regex> regexes;
  regexes.reserve(patterns.size());
  for (std::string_view pattern : patterns) regexes.push_back(fixed_regex(pattern));
  return regexes;
}

}  // namespace tallyvane
