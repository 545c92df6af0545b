// A JSON reader that keeps what lenient readers lose: every member of an
// object in its order (duplicates included) and whether a number was written
// as an integer. Record readers build their strict rules on top of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace tallyvane {

struct JsonMember;

struct JsonNode {
  enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  std::string text;  // string value
  std::vector<JsonNode> items;
  std::vector<JsonMember> members;  // in the order written, duplicates kept
};

// One member of an object.
struct JsonMember {
  std::string key;
  JsonNode value;
};

// Deepest nesting of arrays and objects that is read.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// Reads exactly one JSON value, with only JSON white space around it (no
// byte-order mark, no NUL byte anywhere). Fails with the reader's
// description of the fault.
Result<JsonNode> parse_strict_json(std::string_view text);

// Compact JSON text: no white space, keys in insertion order, non-ASCII
// characters unescaped (invalid UTF-8 becomes U+FFFD).
std::string write_compact_json(const nlohmann::ordered_json& value);

// Walks the members of an object for one record: each of the record's keys
// may occur once; other keys are skipped. Keys absent stay null pointers.
class RecordMembers {
 public:
  // Fails when `node` is not an object or a record key occurs twice.
  static Result<RecordMembers> read(const JsonNode& node, std::vector<std::string_view> keys);

  const JsonNode* find(std::string_view key) const;

  // A required text: missing, null or another type fails.
  Result<std::string> text(std::string_view key) const;
  // An optional text: missing or null is absent; another type fails.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;

 private:
  std::vector<std::pair<std::string_view, const JsonNode*>> found_;
};

}  // namespace tallyvane
