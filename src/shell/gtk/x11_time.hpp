#pragma once
#include <gdk/gdk.h>

namespace qm::shell::gtk {

// The X server's current time for the window (kept apart: Xlib's headers define macros such as `Status`);
// GDK_CURRENT_TIME on other backends.
guint32 server_time(GdkWindow* window);

}  // namespace qm::shell::gtk
