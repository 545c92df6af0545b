/*
 * Splits PDF bytes into tokens on white space and delimiters, keeping the unfinished token across
 * feed calls so a token may span pieces, and hands each token to take_token, which counts a header
 * whose obj follows two whole numbers and adds an object stream's /N when its stream or endobj
 * arrives. count flushes the last token, so it belongs after the final feed.
 */
#include "pdf_objects.h"

#include <algorithm>
#include <limits>

#include "text_util.h"

namespace tallyvane {
namespace {

// Tokens longer than this are never a keyword, a name we look for or a
// count we can use.
constexpr std::size_t kLongestToken = 19;

bool is_white_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_delimiter(char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // Stops at the largest value instead of wrapping, so a huge /N cannot make the count small.
  return a > kMost - b ? kMost : a + b;
}

}  // namespace

void PdfObjectCounter::feed(std::string_view bytes) {
  for (const char c : bytes) {
    if (is_white_space(c)) {
      end_token();
    } else if (is_delimiter(c)) {
      end_token();
      // A name starts with its slash; other delimiters stand between tokens.
      if (c == '/') {
        token_.push_back(c);  // empty: the token before it has ended
      } else {
        take_token(std::string_view(&c, 1));
      }
    } else if (token_.size() < kLongestToken) {
      token_.push_back(c);
    } else {
      // The token is kept short but marked, so end_token hands over an empty view that matches no
      // keyword or number.
      token_too_long_ = true;
    }
  }
}

std::uint64_t PdfObjectCounter::count() {
  end_token();
  return count_;
}

void PdfObjectCounter::end_token() {
  if (token_.empty()) return;
  take_token(token_too_long_ ? std::string_view() : std::string_view(token_));
  token_.clear();
  token_too_long_ = false;
}

void PdfObjectCounter::take_token(std::string_view token) {
  if (const auto number = whole_number(token)) {
    if (declared_next_) declared_ = *number;
    declared_next_ = false;
    // Capped at 2, so "1 2 3 obj" still counts: only the last two numbers matter.
    numbers_in_a_row_ = std::min(numbers_in_a_row_ + 1, 2);
    return;
  }
  if (token == "obj" && numbers_in_a_row_ == 2) {
    count_ = saturating_add(count_, 1);
    in_object_ = true;
    object_stream_ = false;
    declared_ = 0;
  } else if (token == "/ObjStm") {
    object_stream_ = in_object_;
  } else if (token == "stream" || token == "endobj") {
    if (in_object_ && object_stream_) count_ = saturating_add(count_, declared_);
    in_object_ = false;
  }
  declared_next_ = token == "/N";
  numbers_in_a_row_ = 0;
}

}  // namespace tallyvane
