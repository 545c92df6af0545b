// The desktop program's built-in configuration: identity, the one window,
// the update feed, and the grants that say which host services the page
// may call. There is no configuration file to read at run time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tallyvane {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // the page, served from the embedded assets
  int width = 0;    // logical pixels
  int height = 0;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // the HTTPS address of the feed's manifest
  std::string pubkey;                  // base64 of a minisign public key file
  std::string install_mode;            // Windows installer mode
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain; also the data folder's name
  WindowConfig window;
  UpdaterConfig updater;
};

// The configuration the program is built with.
const AppConfig& app_config();

// Whether the window labelled `window` may call the host service `command`
// ("plugin:<plugin>|<name>"). Only the window "main" holds grants.
bool command_granted(std::string_view window, std::string_view command);

// Addresses the opener hands to the system: http, https, mailto and tel.
bool opener_url_allowed(std::string_view url);

}  // namespace tallyvane
