#include "shell/gtk/x11_keys.hpp"

#include <vector>

// Before Xlib, whose `Status` macro would rewrite the result type these headers declare.
#include "shell/global_shortcuts.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace qm::shell::gtk {
namespace {

constexpr unsigned kSignificant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

Display* xdisplay(GdkDisplay* display) { return gdk_x11_display_get_xdisplay(display); }

// The modifier bit a lock key is mapped to (Num Lock is usually Mod2); 0 when the key is not a modifier.
unsigned modifier_bit_of(Display* dpy, KeySym keysym) {
  const KeyCode code = XKeysymToKeycode(dpy, keysym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  unsigned bit = 0;
  for (int mod = 0; mod < 8 && !bit; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == code) {
        bit = 1u << mod;
        break;
      }
  XFreeModifiermap(map);
  return bit;
}

std::vector<unsigned> lock_variants(Display* dpy) {
  std::vector<unsigned> locks{LockMask};
  for (KeySym lock : {static_cast<KeySym>(XK_Num_Lock), static_cast<KeySym>(XK_Scroll_Lock)}) {
    const unsigned bit = modifier_bit_of(dpy, lock);
    if (bit && (bit & kSignificant) == 0 && bit != LockMask) locks.push_back(bit);
  }
  std::vector<unsigned> variants;
  for (unsigned subset = 0; subset < (1u << locks.size()); ++subset) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < locks.size(); ++i)
      if (subset & (1u << i)) mask |= locks[i];
    variants.push_back(mask);
  }
  return variants;
}

GdkFilterReturn root_key_filter(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  if (event->xkey.window != event->xkey.root) return GDK_FILTER_CONTINUE;
  auto& sink = *static_cast<RootKeySink*>(data);
  const bool ours = sink(event->xkey.keycode, event->xkey.state & kSignificant, event->type == KeyPress);
  return ours ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

bool is_x11_display(GdkDisplay* display) { return display && GDK_IS_X11_DISPLAY(display); }

unsigned x11_keycode(GdkDisplay* display, const char* keysym_name) {
  const KeySym keysym = XStringToKeysym(keysym_name);
  if (keysym == NoSymbol) return 0;
  return XKeysymToKeycode(xdisplay(display), keysym);
}

unsigned x11_modifier_mask(unsigned modifiers) {
  unsigned mask = 0;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

int x11_grab(GdkDisplay* display, KeyCombination combination) {
  Display* dpy = xdisplay(display);
  const Window root = DefaultRootWindow(dpy);
  const auto variants = lock_variants(dpy);
  // Another client's grab is reported asynchronously, as BadAccess; the trap waits for the server's answer.
  gdk_x11_display_error_trap_push(display);
  // Not owner_events: while the combination is held, its release comes to the root window too, even when one of
  // our own windows has the focus.
  for (unsigned locks : variants)
    XGrabKey(dpy, static_cast<int>(combination.keycode), combination.mask | locks, root, False, GrabModeAsync,
             GrabModeAsync);
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) x11_ungrab(display, combination);
  return error;
}

void x11_ungrab(GdkDisplay* display, KeyCombination combination) {
  Display* dpy = xdisplay(display);
  const Window root = DefaultRootWindow(dpy);
  gdk_x11_display_error_trap_push(display);
  // Releases only grabs this client holds; the variants another client holds are left alone.
  for (unsigned locks : lock_variants(dpy))
    XUngrabKey(dpy, static_cast<int>(combination.keycode), combination.mask | locks, root);
  // Waits for the server to have let the combination go: once a removal is answered, another program may take it
  // at once. Without the round trip the requests could still sit in our buffer (or unread in the server's) when
  // that program asks, and it would be refused a combination the caller was told is free.
  XSync(dpy, False);
  gdk_x11_display_error_trap_pop_ignored(display);
}

void x11_watch_root_keys(RootKeySink* sink) { gdk_window_add_filter(nullptr, root_key_filter, sink); }

}  // namespace qm::shell::gtk
