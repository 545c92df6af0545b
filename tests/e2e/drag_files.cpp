// Drags files onto whatever window lies under a screen point, as a user
// would from a file manager: a small GTK window offers the files as
// text/uri-list, and the X test extension moves the pointer with the
// button held from that window to the point.
//   drag_files <x> <y> <uri>...
// Ends with status 0 once the drop has finished, 1 when it did not happen.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Drag {
  std::vector<std::string> uris;
  int source_x = 0, source_y = 0, target_x = 0, target_y = 0;
  int step = 0;
  bool dropped = false;
  Display* display = nullptr;
};

constexpr int STEPS = 40;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
  auto* drag = static_cast<Drag*>(user);
  std::vector<gchar*> uris;
  for (auto& uri : drag->uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer user) {
  static_cast<Drag*>(user)->dropped = true;
  gtk_main_quit();
}

// One pointer step per tick: press on the source, travel, release.
gboolean tick(gpointer user) {
  auto* drag = static_cast<Drag*>(user);
  if (drag->step == 0) {
    XTestFakeMotionEvent(drag->display, -1, drag->source_x, drag->source_y, CurrentTime);
    XTestFakeButtonEvent(drag->display, 1, True, CurrentTime);
  } else if (drag->step <= STEPS) {
    const int x = drag->source_x + (drag->target_x - drag->source_x) * drag->step / STEPS;
    const int y = drag->source_y + (drag->target_y - drag->source_y) * drag->step / STEPS;
    XTestFakeMotionEvent(drag->display, -1, x, y, CurrentTime);
  } else {
    XTestFakeButtonEvent(drag->display, 1, False, CurrentTime);
    XFlush(drag->display);
    return G_SOURCE_REMOVE;
  }
  XFlush(drag->display);
  ++drag->step;
  return G_SOURCE_CONTINUE;
}

gboolean start(gpointer user) {
  g_timeout_add(25, tick, user);
  return G_SOURCE_REMOVE;
}

gboolean give_up(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || !gtk_init_check(&argc, &argv)) return 2;
  Drag drag;
  drag.target_x = std::atoi(argv[1]);
  drag.target_y = std::atoi(argv[2]);
  for (int i = 3; i < argc; ++i) drag.uris.emplace_back(argv[i]);
  drag.display = gdk_x11_display_get_xdisplay(gdk_display_get_default());

  GdkScreen* screen = gdk_screen_get_default();
  const int size = 80;
  drag.source_x = gdk_screen_get_width(screen) - size / 2 - 10;
  drag.source_y = size / 2 + 10;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_default_size(GTK_WINDOW(window), size, size);
  gtk_window_move(GTK_WINDOW(window), drag.source_x - size / 2, drag.source_y - size / 2);
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), &drag);
  g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), &drag);
  gtk_widget_show_all(window);

  g_timeout_add(300, start, &drag);
  g_timeout_add_seconds(20, give_up, nullptr);
  gtk_main();
  return drag.dropped ? 0 : 1;
}
