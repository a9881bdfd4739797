#pragma once
// Key grabs on the X root window, kept apart from the rest of the shell because Xlib's headers define macros
// (`Status`, `None`, `Bool`) that collide with ordinary names.
#include <gdk/gdk.h>

#include <functional>

namespace qm::shell::gtk {

struct KeyCombination {
  unsigned keycode = 0;
  unsigned mask = 0;  // X modifier mask without lock modifiers
  bool operator==(const KeyCombination&) const = default;
};

inline constexpr int kX11BadAccess = 10;

bool is_x11_display(GdkDisplay* display);

// The key code that produces the keysym named (Xlib's names: "y", "Return", "Prior"); 0 when the keyboard has none.
unsigned x11_keycode(GdkDisplay* display, const char* keysym_name);

// The X mask of the shell's modifiers (shortcuts.hpp: kShift, kControl, kAlt, kSuper).
unsigned x11_modifier_mask(unsigned modifiers);

// Grabs the combination on the root window together with every Caps Lock / Num Lock / Scroll Lock variant, so it
// fires whatever the lock state. Answers the X error code, 0 on success (kX11BadAccess: another client holds
// it); after a failure none of the variants stays grabbed.
int x11_grab(GdkDisplay* display, KeyCombination combination);
void x11_ungrab(GdkDisplay* display, KeyCombination combination);

// Receives every key press and release on the root window, with the modifier state stripped of lock modifiers;
// answers whether the event was one of ours (it is then not passed on to GDK). Runs on the main thread.
using RootKeySink = std::function<bool(unsigned keycode, unsigned mask, bool pressed)>;
void x11_watch_root_keys(RootKeySink* sink);

}  // namespace qm::shell::gtk
