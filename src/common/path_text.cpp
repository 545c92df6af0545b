/*
 * Names and splits paths held as raw bytes, always on '/' alone. trim_tail strips trailing
 * separators and "." components, so file_name_of and parent_of see the same last component.
 * extension_of and has_extension build on file_name_of. Display text comes from decode_entry_name,
 * applied per component by path_text and to the last name only by file_name_of. is_system_file and
 * join_path work on the bytes as given.
 */
#include "path_text.h"

#include <algorithm>

#include "text_decoding.h"
#include "text_util.h"

namespace tallyvane {

namespace {

bool is_separator(char c) { return c == '/'; }

// The path with trailing separators and trailing "." components removed,
// keeping a leading root or a lone ".".
std::string_view trim_tail(std::string_view path) {
  // Stops at one byte so a root "/" or a lone "." survives; "a/b/./" loses "/", then ".", then
  // "/", and becomes "a/b".
  while (path.size() > 1) {
    if (is_separator(path.back())) {
      path.remove_suffix(1);
    } else if (path.size() >= 2 && path.back() == '.' && is_separator(path[path.size() - 2])) {
      path.remove_suffix(1);
    } else {
      break;
    }
  }
  return path;
}

// The name without leading "." and empty components, which name no folder
// of their own: archivers write "./a.pdf" for "a.pdf".
std::string_view without_current_folder(std::string_view name) {
  for (;;) {
    if (name == "." || name.starts_with("./") || name.starts_with(".\\")) {
      // A lone "." is emptied, since min keeps the removal within its one byte; "./a.pdf" becomes
      // "a.pdf".
      name.remove_prefix(std::min<std::size_t>(name.size(), 2));
    } else if (name.starts_with('/') || name.starts_with('\\')) {
      name.remove_prefix(1);
    } else {
      return name;
    }
  }
}

}  // namespace

std::string path_text(std::string_view path) {
  // Valid UTF-8 is kept whole; only otherwise is each component decoded apart, judged by its own
  // bytes.
  if (is_valid_utf8(path)) return std::string(path);
  std::string text;
  text.reserve(path.size() * 3 / 2);
  for (std::size_t begin = 0;;) {
    const std::size_t slash = path.find('/', begin);
    // On the last component slash is npos, and substr clamps the huge count to the rest of the
    // path.
    text += decode_entry_name(path.substr(begin, slash - begin));
    if (slash == std::string_view::npos) return text;
    text += '/';
    begin = slash + 1;
  }
}

std::optional<std::string> file_name_of(std::string_view path) {
  const std::string_view trimmed = trim_tail(path);
  const std::size_t slash = trimmed.find_last_of('/');
  const std::string_view last =
      slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  // For example "a/b/" gives "b", while "", "/" and "a/.." give none.
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return decode_entry_name(last);
}

std::optional<std::string> parent_of(std::string_view path) {
  const std::string_view trimmed = trim_tail(path);
  if (trimmed.empty() || trimmed == "/") return std::nullopt;
  const std::size_t slash = trimmed.find_last_of('/');
  // A bare name's parent is "", and "/a" keeps the root as "/".
  if (slash == std::string_view::npos) return std::string();
  if (slash == 0) return std::string("/");
  // Separators before the cut are trimmed too: "a//b" has parent "a".
  std::string_view parent = trim_tail(trimmed.substr(0, slash));
  return path_text(parent);
}

std::optional<std::string> extension_of(std::string_view path) {
  const auto name = file_name_of(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->find_last_of('.');
  // A leading dot marks no extension; "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

bool has_extension(std::string_view path, std::string_view lower_extension) {
  const auto extension = extension_of(path);
  return extension && to_ascii_lower(*extension) == lower_extension;
}

bool has_pdf_extension(std::string_view path) { return has_extension(path, "pdf"); }

bool is_system_file(std::string_view name) {
  const std::string_view named = without_current_folder(name);
  // A name made only of "." and empty components counts as no system file.
  if (named.empty()) return false;
  return named.front() == '.' || named.starts_with("__MACOSX") ||
         named.find("/__MACOSX/") != std::string_view::npos ||
         named.find("\\__MACOSX\\") != std::string_view::npos;
}

std::string join_path(std::string_view base, std::string_view name) {
  std::string joined(base);
  // An empty base gives `name` unchanged.
  if (!joined.empty() && !is_separator(joined.back())) joined.push_back('/');
  joined.append(name);
  return joined;
}

}  // namespace tallyvane
