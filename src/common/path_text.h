// Path and name rules of the analysis, on paths held as raw bytes. Texts
// made from path bytes decode each component as archive entry names are:
// UTF-8 when it is valid, else by byte-order mark or as GBK (a name written
// by a Windows tool), so that the text shows the name and names the file
// (path_of_text in folder_walk.h finds it again).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallyvane {

// The path as text, each component decoded on its own.
std::string path_text(std::string_view path);

// The last component, trailing separators and "." components ignored;
// none for an empty path, a root, or a path ending in "..".
std::optional<std::string> file_name_of(std::string_view path);

// The path without its last component ("" for a bare name); none for an
// empty path or a root.
std::optional<std::string> parent_of(std::string_view path);

// The text after the last dot of the file name, when that dot is not the
// name's first character ("a." has the empty extension, ".pdf" none).
std::optional<std::string> extension_of(std::string_view path);

// The extension, ASCII letters lower-cased, is "pdf".
bool has_pdf_extension(std::string_view path);

// The extension, ASCII letters lower-cased, equals `lower_extension`.
bool has_extension(std::string_view path, std::string_view lower_extension);

// Clutter left by operating systems: a name starting with "." or
// "__MACOSX", or holding a "__MACOSX" folder between two equal separators.
// Leading "." and empty components ("./a.pdf") are passed over first.
bool is_system_file(std::string_view name);

// `base` joined with `name`, adding a separator only when `base` lacks one.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace tallyvane
