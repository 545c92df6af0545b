// The page's files, embedded in the executable and served under the app
// scheme (app://localhost/...).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tallyvane {

// One embedded file; the layout matches the table the build generates.
struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-1a2b.js", ...
  const unsigned char* data;
  std::uint64_t size;
};

using AssetTable = std::span<const EmbeddedAsset>;

// What the scheme answers for one request.
struct AssetResponse {
  int status = 200;
  std::string_view mime_type;
  std::string_view body;
};

// The policy every served file carries: the page loads only its own files
// and renders nothing from elsewhere. Scripts run from the page's own files
// and, inline, only the scripts written into its "/index.html" (by hash).
std::string content_security_policy(AssetTable assets);

// Where the page lives; the window shows nothing else.
inline constexpr std::string_view APP_ORIGIN = "app://localhost/";

// Whether the window may navigate to `uri`: the page's own files, or blank.
bool shown_in_window(std::string_view uri);

// The MIME type served for a file name, by its extension.
std::string_view mime_type_for(std::string_view path);

// The asset at `path` ("/" stands for "/index.html"), or 404.
AssetResponse serve_asset(AssetTable assets, std::string_view path);

}  // namespace tallyvane
