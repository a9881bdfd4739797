/*
 * Answers two X11-only facts about a GDK window, the server's current time and its X window id,
 * with a fallback for null or non-X11 windows.
 */
#include "shell/gtk/x11_time.hpp"
#include "shell/gtk/x11_window_id.hpp"

#include <gdk/gdkx.h>

namespace qm::shell::gtk {

guint32 server_time(GdkWindow* window) {
  if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_get_server_time(window);
  return GDK_CURRENT_TIME;
}

std::uint64_t x11_window_id(GdkWindow* window) {
  if (window && GDK_IS_X11_WINDOW(window)) return gdk_x11_window_get_xid(window);
  // A null window also gives 0, the same as a display that is not X11.
  return 0;
}

}  // namespace qm::shell::gtk
