/*
 * Holds the program's fixed configuration and the two checks the host applies to requests from the
 * page. A map built once inside a function lists, for each plugin, the command names that the
 * window "main" may call. command_granted splits a "plugin:<plugin>|<name>" text and looks up both
 * halves in that map. app_config builds its AppConfig on the first call and returns the same
 * reference after that. opener_url_allowed judges an address by its scheme, and for http and https
 * it also requires "//" followed by more text.
 */
#include "app_config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

#include "version.h"

namespace tallyvane {
namespace {

// The host services granted to the window "main", by plugin.
const std::map<std::string_view, std::vector<std::string_view>>& main_window_grants() {
  // Built on first use and never changed. The string_views point at string literals, so they stay
  // valid for the whole run. Order inside each list does not matter, because a lookup scans the
  // whole vector.
  static const std::map<std::string_view, std::vector<std::string_view>> grants = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "version", "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"window",
       {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
        "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
        "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
        "scale_factor", "theme", "title"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position",
                   "webview_size"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"fs",
       {"exists", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "copy_file", "create", "ftruncate", "mkdir", "remove",
        "rename", "truncate", "write", "write_file", "write_text_file"}},
      {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"process", {"exit", "restart"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  return grants;
}

}  // namespace

const AppConfig& app_config() {
  // The designated initializers must follow AppConfig's member order. The version and identifier
  // come from build-time macros in version.h. As a function-local static, the config is
  // initialized only once, even if several threads make the first call at the same time.
  static const AppConfig config{
      .product_name = "Tallyvane",
      .version = std::string(PROGRAM_VERSION),
      .identifier = std::string(PROGRAM_IDENTIFIER),
      .window = {.label = "main",
                 .title = "Tallyvane",
                 .url = "app://localhost/index.html",
                 .width = 1440,
                 .height = 900},
      .updater = {.endpoints = {"https://updates.tallyvane.cn/software/tallyvane/latest.json"},
                  .pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQURCMTZGMzQyQ0ZBRUVBNgpSV1NtN3Zvc05HK3hyZWhMaklldE5SZEp0UU1udURSREt0VElZU21XWGpFcTJwaW5xYUFnc1JZNwo=",
                  .install_mode = "passive"},
  };
  return config;
}

bool command_granted(std::string_view window, std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  // Any window label other than "main" gets false. So does any command without the "plugin:"
  // prefix, which means non-plugin commands never pass this check.
  if (window != "main" || !command.starts_with(prefix)) return false;
  command.remove_prefix(prefix.size());
  // The text is split at the first '|'. For example, "plugin:fs|read_file" becomes "fs|read_file",
  // so bar is 2, the plugin is "fs" and the name is "read_file". A text with no '|' is refused.
  const auto bar = command.find('|');
  if (bar == std::string_view::npos) return false;
  const auto& grants = main_window_grants();
  const auto plugin = grants.find(command.substr(0, bar));
  if (plugin == grants.end()) return false;
  const auto& names = plugin->second;
  // The name must match exactly and with the same case. So "Read_file", an empty name, or
  // "read_file|x" (from "fs|read_file|x") is refused.
  return std::find(names.begin(), names.end(), command.substr(bar + 1)) != names.end();
}

bool opener_url_allowed(std::string_view url) {
  // The scheme ends at the first colon. A URL with no colon, or with nothing after the colon, is
  // refused.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon + 1 == url.size()) return false;
  std::string scheme(url.substr(0, colon));
  // Schemes are compared without regard to case, so "HTTPS" becomes "https". Passing each byte
  // through unsigned char keeps tolower defined for bytes above 127.
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const auto rest = url.substr(colon + 1);
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  return scheme == "mailto" || scheme == "tel";
}

}  // namespace tallyvane
