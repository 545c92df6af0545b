// The RAR helper's process entry: the program starts it for every RAR
// archive it unpacks (src/archive/rar_helper.h).
#include "rar_helper.h"

#if defined(__SANITIZE_ADDRESS__)
// Built with AddressSanitizer (make test SANITIZE=1), the helper still ends
// by the signal of a crash, as it does when built normally: the sanitizer's
// own handlers would end it with an exit code, which the program cannot tell
// from an unfinished report.
extern "C" const char* __asan_default_options() {
  return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0";
}
#endif

int main(int argc, char** argv) { return tallyvane::rar_helper_main(argc, argv); }
