// The desktop program's process entry.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "embedded_assets.h"
#include "gtk_host.h"
#include "lib.h"
#include "temp_dir.h"
#include "utf8_locale.h"

int main(int argc, char** argv) {
  // The user's locale for the dialogs' texts, but a UTF-8 character type
  // whatever it says: archive entry names depend on it.
  std::setlocale(LC_ALL, "");
  tallyvane::use_utf8_ctype();
  // Folders left by an earlier run that crashed or was killed.
  tallyvane::remove_stale_temp_dirs();
  const std::vector<char*> original(argv, argv + argc + 1);  // for a restart
  // A restart runs the program by its path, so that after an update has
  // swapped the installed tree it is the new program that starts.
  std::error_code unknown;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", unknown);
  tallyvane::HostOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  const auto failed = tallyvane::run(
      [&] { return tallyvane::make_gtk_host(argc, argv, options, tallyvane::embedded_assets()); },
      [&](const std::string& text, const std::string& detail) {
        if (const auto shown = tallyvane::show_start_message(argc, argv, text, detail); !shown) {
          std::fprintf(stderr, "tallyvane: %s: %s\n", text.c_str(), shown.error().c_str());
        }
      },
      [&](const tallyvane::Host::Exit& exit) {
        std::fflush(nullptr);
        // Stops the unpacks still running before their folders go.
        tallyvane::close_temp_dirs();
        if (exit.restart) {
          execv(unknown ? "/proc/self/exe" : self.c_str(), original.data());
          std::perror("tallyvane: restart failed");
          std::_Exit(1);
        }
        std::_Exit(exit.code);
      },
      options.automation);
  std::fprintf(stderr, "tallyvane: %s\n", failed.ok() ? "ended unexpectedly" : failed.error().c_str());
  return 1;
}
