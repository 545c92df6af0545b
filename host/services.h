// The host services the page may call as "plugin:<plugin>|<command>":
// native dialogs, writing a file the user chose, the system opener, the
// platform name, the version, exit and restart. Each call is checked
// against the window's grants first. Runs on the main thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app_config.h"
#include "lib.h"
#include "updater.h"

namespace tallyvane {

// Every path the page gets from the host (chosen, dropped) is the path's
// text (path_text): valid UTF-8, a name that is not UTF-8 decoded as an
// archive entry's name. A path the page sends back names that file.

// The absolute paths of the file: URIs of a text/uri-list, as texts; other
// URIs are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The page's answer of a dialog that chose `paths` (one unless `multiple`):
// their texts, a text or a list of them.
std::string chosen_answer(const std::vector<std::string>& paths, bool multiple);

// The path to open for a path text of the page (path_of_text). The opener
// opens only existing PDF files: whatever else a path names (a program, a
// launcher, a script) is not started from the page.
Result<std::string> openable_path(const std::string& text);

// Whole-file bytes as the page sends them: a list of numbers 0 to 255.
Result<std::string> bytes_from_json(const nlohmann::json& data);

class Services {
 public:
  // Ends the event loop with an exit code, and asks for a restart or not.
  using Quit = std::function<void(int code, bool restart)>;

  // `canned_dialogs` answers the dialogs by kind ("open", "save", "message",
  // "ask", "confirm") instead of showing them: only automated runs give it.
  // `app` carries the self-update's progress events to the page.
  Services(GtkWindow* window, const AppConfig& config,
           std::optional<nlohmann::json> canned_dialogs, Quit quit, AppHandle& app);

  void call(const std::string& command, const nlohmann::json& args, Responder respond);

 private:
  void open_dialog(const nlohmann::json& options, Responder respond);
  void save_dialog(const nlohmann::json& options, Responder respond);
  void message_dialog(const std::string& kind, const nlohmann::json& args, Responder respond);
  Result<std::string> write_file(const nlohmann::json& args);
  bool canned(const char* kind, const Responder& respond);

  GtkWindow* window_;
  const AppConfig& config_;
  std::optional<nlohmann::json> canned_dialogs_;
  Quit quit_;
  // What save dialogs returned: the text the page got, and the path chosen.
  std::map<std::string, std::string> writable_paths_;
  AppHandle& app_;
  Updater updater_;  // last: its thread uses the members above
};

}  // namespace tallyvane
