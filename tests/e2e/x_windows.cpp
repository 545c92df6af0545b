// The windows of the X display as a user sees them, for the tests:
//   x_windows count <title>  prints how many shown top-level windows have that title
//   x_windows unfocus        takes the keyboard focus away from every window
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

namespace {

int count_shown(Display* display, const char* title) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return -1;
  int found = 0;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    char* name = nullptr;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        XFetchName(display, children[i], &name) && name) {
      if (std::strcmp(name, title) == 0) ++found;
    }
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  int status = 0;
  if (argc == 3 && std::strcmp(argv[1], "count") == 0) {
    const int found = count_shown(display, argv[2]);
    std::printf("%d\n", found);
    status = found < 0 ? 1 : 0;
  } else if (argc == 2 && std::strcmp(argv[1], "unfocus") == 0) {
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    XSync(display, False);
  } else {
    status = 2;
  }
  XCloseDisplay(display);
  return status;
}
