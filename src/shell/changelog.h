// The change log shown by the page: "CHANGELOG.md" from the application's
// resource folder, read into version entries on every call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace tallyvane {

struct ChangelogSection {
  std::string category;
  std::vector<std::string> items;
};

struct ChangelogVersion {
  std::string version;
  std::string date;
  std::vector<ChangelogSection> sections;
};

// Version lines ("## [1.6.3] - 2025-01-02"), section lines ("### Added") and
// item lines ("- text"); every other line is ignored, and sections or items
// outside a dated version are dropped.
std::vector<ChangelogVersion> parse_changelog(std::string_view text);

// Reads and parses `resource_dir`/CHANGELOG.md.
Result<std::vector<ChangelogVersion>> get_changelog(const std::filesystem::path& resource_dir);

// The page's form: keys in the order version, date, sections.
nlohmann::ordered_json changelog_to_json(const std::vector<ChangelogVersion>& versions);

// `text` in double quotes, with quotes and backslashes escaped and control
// characters written as escapes.
std::string quote_text(std::string_view text);

}  // namespace tallyvane
