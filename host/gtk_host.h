// The Linux host: one GTK window showing the embedded page in a WebKitGTK
// view, the app:// scheme, the bridge, the host services and the drag
// events. Only app/ and the host's tests include this header.
#pragma once

#include <memory>
#include <string>

#include "app_config.h"
#include "assets.h"
#include "lib.h"

namespace tallyvane {

struct HostOptions {
  // Lets WebKitWebDriver drive the window; only then may canned dialog
  // answers be given (TALLYVANE_AUTOMATION_DIALOGS), drops be simulated and
  // the update feed be pointed elsewhere (TALLYVANE_AUTOMATION_UPDATE_FEED).
  bool automation = false;
};

// The configuration the window runs with: the built-in one, except that an
// automated run takes the update feed's address from
// TALLYVANE_AUTOMATION_UPDATE_FEED when it is set. A normal run never reads it.
AppConfig host_config(const HostOptions& options);

// Fails when no display can be opened. Takes GTK's own options out of argv.
Result<std::unique_ptr<Host>> make_gtk_host(int& argc, char**& argv, HostOptions options,
                                            AssetTable assets);

// Shows `text`, with `detail` below it, in a message dialog of its own for
// a start of the program that ends without a window, and returns once the
// user has closed it. Fails when no display can be opened. Takes GTK's own
// options out of argv.
Result<void> show_start_message(int& argc, char**& argv, const std::string& text, const std::string& detail);

// The folder of the program's resources for an executable in `exe_dir`:
// share/tallyvane beside the bin folder, in the build tree as installed.
std::filesystem::path resource_dir_for(const std::filesystem::path& exe_dir);

}  // namespace tallyvane
