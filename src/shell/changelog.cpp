/*
 * Reads the resource folder's CHANGELOG.md, checks it is UTF-8, and parses it line by line into
 * versions of sections of items, which changelog_to_json turns into the page's JSON. The parser
 * keeps one open version and one open section. A section joins its version only when the next
 * section line, version line or the end closes it.
 */
#include "changelog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "unicode_regex.h"
#include "text_decoding.h"

namespace tallyvane {
namespace {

// The captures of `pattern` on `line`, or nothing when it does not match.
std::optional<std::vector<std::string>> match(const Regex& pattern, std::string_view line) {
  // Each line is matched on its own, so the patterns' ^ stands for the line's start.
  const auto found = pattern.find(line);
  if (!found) return std::nullopt;
  std::vector<std::string> captures;
  for (std::size_t i = 0; i < found->spans.size(); ++i) {
    // Index 0 is the whole match, and a group that took no part becomes an empty text, so group
    // numbers keep their positions.
    captures.emplace_back(found->group(i).value_or(""));
  }
  return captures;
}

// Lines split at line feeds; a carriage return right before a line feed
// goes with it, any other stays in the text.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // The last line needs no line feed, and a text ending in one gives no empty last line.
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    auto line = text.substr(0, end);
    // For example, "a\r\nb" gives "a" and "b".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::vector<ChangelogVersion> parse_changelog(std::string_view text) {
  const Regex version_line = fixed_regex(R"(^## \[(.+?)\] - (\d{4}-\d{2}-\d{2}))");
  const Regex section_line = fixed_regex(R"(^### (.+))");
  const Regex item_line = fixed_regex(R"(^- (.+))");

  std::vector<ChangelogVersion> versions;
  std::optional<ChangelogVersion> current;
  std::optional<ChangelogSection> open;
  const auto close_section = [&] {
    // A section opened before any version line has no version to join and is dropped here.
    if (current && open) current->sections.push_back(std::move(*open));
    open.reset();
  };
  for (const auto line : split_lines(text)) {
    if (auto captures = match(version_line, line)) {
      close_section();
      if (current) versions.push_back(std::move(*current));
      // Capture 1 is the bracketed version and capture 2 the date.
      current = ChangelogVersion{(*captures)[1], (*captures)[2], {}};
    } else if (auto captures = match(section_line, line)) {
      close_section();
      open = ChangelogSection{(*captures)[1], {}};
    } else if (auto captures = match(item_line, line)) {
      // Items before any section line are dropped.
      if (open) open->items.push_back((*captures)[1]);
    }
  }
  // Without this the final section and version would be lost.
  close_section();
  if (current) versions.push_back(std::move(*current));
  return versions;
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

Result<std::vector<ChangelogVersion>> get_changelog(const std::filesystem::path& resource_dir) {
  const auto path = resource_dir / "CHANGELOG.md";
  std::error_code error;
  // With the error_code overload, a failed check returns false instead of throwing, so it is
  // reported as not found.
  if (!std::filesystem::exists(path, error)) {
    return fail("CHANGELOG.md not found at " + quote_text(path.string()));
  }
  const auto read_error = [](const std::string& cause) {
    return fail("Failed to read CHANGELOG.md: " + cause);
  };
  // A directory is refused with the EISDIR message before any read is tried.
  if (std::filesystem::is_directory(path, error)) return read_error(std::strerror(EISDIR));
  std::ifstream in(path, std::ios::binary);
  if (!in) return read_error(std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return read_error(std::strerror(errno));
  const std::string text = content.str();
  if (!is_valid_utf8(text)) return read_error("stream did not contain valid UTF-8");
  return parse_changelog(text);
}

nlohmann::ordered_json changelog_to_json(const std::vector<ChangelogVersion>& versions) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& version : versions) {
    auto sections = nlohmann::ordered_json::array();
    for (const auto& section : version.sections) {
      sections.push_back({{"category", section.category}, {"items", section.items}});
    }
    list.push_back({{"version", version.version}, {"date", version.date}, {"sections", sections}});
  }
  return list;
}

}  // namespace tallyvane
