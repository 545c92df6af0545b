/*
 * Serves the page's embedded files from an in-memory table and builds the content security policy
 * they carry. serve_asset scans the table for an exact path match and returns views into the
 * embedded bytes, so each response borrows the table's storage. content_security_policy serves
 * "/index.html" through the same function and finds its inline scripts with a plain text scan. It
 * then adds a SHA-256 hash source for each script body, so the page runs only those inline
 * scripts.
 */
#include "assets.h"

#include <array>
#include <utility>
#include <vector>

#include <glib.h>

#include "text_util.h"

namespace tallyvane {

std::string_view mime_type_for(std::string_view path) {
  // Each key is lower-case and includes the dot. The array size of 17 must equal the number of
  // entries.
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
  // Only the last path segment is examined, so a dot in a directory name such as "/v1.2/file" is
  // not taken as an extension.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // The extension is lowered before the lookup, so "/LOGO.PNG" gives ".png" and "image/png". For
    // "a.tar.gz" the extension is ".gz", which is not in the table.
    const std::string extension = to_ascii_lower(name.substr(dot));
    for (const auto& [known, type] : types) {
      if (known == extension) return type;
    }
  }
  return "application/octet-stream";
}

namespace {

// The CSP source of an inline script: 'sha256-' and its base64 digest.
std::string script_hash_source(std::string_view script) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(script.data()),
                    static_cast<gssize>(script.size()));
  // A SHA-256 digest is 32 bytes. length goes in as the buffer size and comes back as the number
  // of bytes written.
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  gchar* encoded = g_base64_encode(digest, length);
  // Produces the quoted 'sha256-<base64>' form that CSP uses for a hash source.
  std::string source = "'sha256-" + std::string(encoded) + "'";
  g_free(encoded);
  return source;
}

// The bodies of the <script> elements without a src attribute.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t at = 0;
  // A text scan, not an HTML parser. Each "<script" starts a tag, and its body runs from the first
  // '>' to the next "</script". If a tag or body is left open, the scan stops and keeps what it
  // has found so far.
  while ((at = html.find("<script", at)) != std::string_view::npos) {
    const auto tag_end = html.find('>', at);
    if (tag_end == std::string_view::npos) break;
    const auto body_end = html.find("</script", tag_end);
    if (body_end == std::string_view::npos) break;
    const auto tag = html.substr(at, tag_end - at);
    // A tag containing " src=" loads an external file, which 'self' already allows. Only tags
    // without it add a body to hash.
    if (tag.find(" src=") == std::string_view::npos) {
      scripts.push_back(html.substr(tag_end + 1, body_end - tag_end - 1));
    }
    // Resuming at the closing tag means a "<script" text inside a script body is not taken as a
    // new tag.
    at = body_end;
  }
  return scripts;
}

}  // namespace

bool shown_in_window(std::string_view uri) {
  // Checks the prefix against the origin including its trailing slash. The exact string
  // about:blank is also allowed.
  return uri.starts_with(APP_ORIGIN) || uri == "about:blank";
}

std::string content_security_policy(AssetTable assets) {
  std::string scripts = "script-src 'self' app:";
  const auto page = serve_asset(assets, "/index.html");
  // If the table has no "/index.html", the policy is still built, but it allows no inline scripts.
  if (page.status == 200) {
    for (const auto script : inline_scripts(page.body)) scripts += " " + script_hash_source(script);
  }
  return "default-src 'self' app:; " + scripts +
         "; style-src 'self' app: 'unsafe-inline'; img-src 'self' app: data: blob:; "
         "font-src 'self' app: data:; connect-src 'self' app:; object-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

AssetResponse serve_asset(AssetTable assets, std::string_view path) {
  // An empty path and "/" both stand for the page. Any other path must match an entry exactly;
  // there is no normalising and no query handling.
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : assets) {
    if (path == asset.path) {
      // The body is a view of the embedded bytes, so the table must live longer than the response.
      return {200, mime_type_for(path),
              {reinterpret_cast<const char*>(asset.data), static_cast<std::size_t>(asset.size)}};
    }
  }
  return {404, "text/plain; charset=utf-8", "Not Found"};
}

}  // namespace tallyvane
