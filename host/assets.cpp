#include "assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tallyvane {

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(name.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    for (const auto& [known, type] : types) {
      if (known == extension) return type;
    }
  }
  return "application/octet-stream";
}

AssetResponse serve_asset(AssetTable assets, std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : assets) {
    if (path == asset.path) {
      return {200, mime_type_for(path),
              {reinterpret_cast<const char*>(asset.data), static_cast<std::size_t>(asset.size)}};
    }
  }
  return {404, "text/plain; charset=utf-8", "Not Found"};
}

}  // namespace tallyvane
