// Saves what the X display shows as a PNG, as a user would see it:
//   grab_screen <out.png> [x y width height]
// Reads the screen itself, so it never waits on the web view's own drawing.
#include <gtk/gtk.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) return 2;
  if (!gtk_init_check(nullptr, nullptr)) return 2;
  GdkWindow* root = gdk_get_default_root_window();
  int x = 0, y = 0, width = gdk_window_get_width(root), height = gdk_window_get_height(root);
  if (argc == 6) {
    x = std::atoi(argv[2]);
    y = std::atoi(argv[3]);
    width = std::atoi(argv[4]);
    height = std::atoi(argv[5]);
  }
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, x, y, width, height);
  if (!shot) return 1;
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr);
  if (error) g_error_free(error);
  g_object_unref(shot);
  return saved ? 0 : 1;
}
