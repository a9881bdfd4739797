#pragma once
#include <gdk/gdk.h>

#include <cstdint>

namespace qm::shell::gtk {

// The X window id of a toplevel (0 when it has none yet or the display is not X11).
std::uint64_t x11_window_id(GdkWindow* window);

}  // namespace qm::shell::gtk
