// The Linux host: one GTK window showing the embedded page in a WebKitGTK
// view, the app:// scheme, the bridge, the host services and the drag
// events. Only app/ and the host's tests include this header.
#pragma once

#include <memory>

#include "assets.h"
#include "lib.h"

namespace tallyvane {

struct HostOptions {
  // Lets WebKitWebDriver drive the window; only then may canned dialog
  // answers be given (TALLYVANE_AUTOMATION_DIALOGS) and drops be simulated.
  bool automation = false;
};

// Fails when no display can be opened. Takes GTK's own options out of argv.
Result<std::unique_ptr<Host>> make_gtk_host(int& argc, char**& argv, HostOptions options,
                                            AssetTable assets);

// The folder of the program's resources for an executable in `exe_dir`:
// share/tallyvane beside the bin folder, in the build tree as installed.
std::filesystem::path resource_dir_for(const std::filesystem::path& exe_dir);

}  // namespace tallyvane
