// Presses one key on the X display, as a user would, for whatever window
// has the focus:  press_key <keysym name, e.g. Escape>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  const KeySym symbol = XStringToKeysym(argv[1]);
  const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
  if (code == 0) return 2;
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
