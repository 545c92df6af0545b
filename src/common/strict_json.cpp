/*
 * Parses JSON into a JsonNode tree through nlohmann's SAX interface, so every member is kept in
 * order, duplicate keys included, and integers keep their signed or unsigned kind.
 * parse_strict_json first rejects a byte-order mark and a raw NUL. It then lets TreeBuilder stack
 * the open containers, failing past MAX_JSON_DEPTH. RecordMembers picks the wanted keys from one
 * object, rejects a wanted key given twice, and reads them as typed fields. write_compact_json is
 * the writing side.
 */
#include "strict_json.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tallyvane {
namespace {

// Builds a JsonNode tree from the events of nlohmann's push parser, which
// reports duplicate keys and the written form of numbers as they come.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(JsonNode{}); }
  bool boolean(bool value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::boolean;
    node.boolean = value;
    return add(std::move(node));
  }
  bool number_integer(number_integer_t value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::integer;
    node.integer = value;
    return add(std::move(node));
  }
  bool number_unsigned(number_unsigned_t value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::unsigned_integer;
    node.unsigned_integer = value;
    return add(std::move(node));
  }
  // Only the kind is recorded; the float's value and written form are dropped.
  bool number_float(number_float_t, const string_t&) override {
    JsonNode node;
    node.kind = JsonNode::Kind::floating;
    return add(std::move(node));
  }
  bool string(string_t& value) override {
    JsonNode node;
    node.kind = JsonNode::Kind::string;
    node.text = std::move(value);
    return add(std::move(node));
  }
  // Returning false from any handler ends the parse, and sax_parse then reports failure.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(JsonNode::Kind::object); }
  bool key(string_t& value) override {
    // The key waits in the slot of the innermost open container until add() receives its value.
    keys_.back() = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(JsonNode::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    return false;
  }

  JsonNode take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool open(JsonNode::Kind kind) {
    // open_ holds the containers now open, so with a limit of N the container opening at depth N +
    // 1 fails; the message set here replaces the generic one.
    if (open_.size() >= MAX_JSON_DEPTH) {
      error_ = "nesting deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
      return false;
    }
    JsonNode node;
    node.kind = kind;
    open_.push_back(std::move(node));
    // keys_ grows beside open_ for arrays too, so the two stacks keep one height and close() can
    // pop both.
    keys_.emplace_back();
    return true;
  }

  bool close() {
    // The finished container is handed to its parent, or becomes the root when none is open.
    JsonNode done = std::move(open_.back());
    open_.pop_back();
    keys_.pop_back();
    return add(std::move(done));
  }

  bool add(JsonNode node) {
    if (open_.empty()) {
      root_ = std::move(node);
    } else if (open_.back().kind == JsonNode::Kind::array) {
      open_.back().items.push_back(std::move(node));
    } else {
      // Members form a list rather than a map, so a repeated key is kept twice and
      // RecordMembers::read can see it.
      open_.back().members.push_back({std::move(keys_.back()), std::move(node)});
    }
    return true;
  }

  std::vector<JsonNode> open_;
  std::vector<std::string> keys_;
  JsonNode root_;
  std::string error_;
};

std::string backticked(std::string_view key) { return "`" + std::string(key) + "`"; }

}  // namespace

Result<JsonNode> parse_strict_json(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("unexpected byte-order mark at the start");
  // nlohmann's reader takes a NUL byte for the end of the input and would
  // accept whatever follows it. A raw NUL is never valid JSON (a string
  // writes it as \u0000), wherever it stands.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("unexpected NUL byte at offset " + std::to_string(nul));
  }
  TreeBuilder builder;
  bool parsed = false;
  try {
    // strict (true) makes any text after the first value an error; comments are not accepted
    // (false).
    parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& error) {
    // An exception thrown while parsing comes back as its text instead of leaving this function.
    return fail(error.what());
  }
  // A handler that stopped without setting error_, such as binary, gives the generic text.
  if (!parsed) return fail(builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take_root();
}

std::string write_compact_json(const nlohmann::ordered_json& value) {
  // Compact output with non-ASCII written as is; invalid UTF-8 in strings is replaced instead of
  // throwing.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<RecordMembers> RecordMembers::read(const JsonNode& node, std::vector<std::string_view> keys) {
  if (node.kind != JsonNode::Kind::object) return fail("invalid type: expected an object");
  RecordMembers members;
  // Keys not asked for are passed over, even when repeated.
  for (const auto& [key, value] : node.members) {
    const auto known = std::find(keys.begin(), keys.end(), key);
    if (known == keys.end()) continue;
    if (members.find(key)) return fail("duplicate field " + backticked(key));
    // The stored name views the caller's key and the value points into `node`, so both must
    // outlive these members.
    members.found_.emplace_back(*known, &value);
  }
  return members;
}

const JsonNode* RecordMembers::find(std::string_view key) const {
  for (const auto& [name, value] : found_) {
    // A linear scan; null when the key was absent or not asked for.
    if (name == key) return value;
  }
  return nullptr;
}

Result<std::string> RecordMembers::text(std::string_view key) const {
  const JsonNode* value = find(key);
  if (!value) return fail("missing field " + backticked(key));
  if (value->kind != JsonNode::Kind::string) {
    return fail("invalid type for " + backticked(key) + ": expected a string");
  }
  return value->text;
}

Result<std::optional<std::string>> RecordMembers::optional_text(std::string_view key) const {
  const JsonNode* value = find(key);
  // An absent key and an explicit null both give an empty optional.
  if (!value || value->kind == JsonNode::Kind::null) return std::optional<std::string>{};
  if (value->kind != JsonNode::Kind::string) {
    return fail("invalid type for " + backticked(key) + ": expected a string or null");
  }
  return std::optional<std::string>{value->text};
}

}  // namespace tallyvane
