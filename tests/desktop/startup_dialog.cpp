#include "startup_dialog.hpp"

#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (Status, None, Bool) would rewrite names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qm::desktop_test {
namespace {

std::vector<unsigned char> property(Display* display, Window window, const char* name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> out;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False, type, &actual,
                         &format, &count, &after, &data) == Success &&
      data) {
    const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    out.assign(data, data + count * unit);
  }
  if (data) XFree(data);
  return out;
}

std::vector<Window> client_list(Display* display) {
  auto bytes = property(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
  std::vector<Window> windows(bytes.size() / sizeof(long));
  for (std::size_t i = 0; i < windows.size(); ++i)
    windows[i] = static_cast<Window>(reinterpret_cast<const unsigned long*>(bytes.data())[i]);
  return windows;
}

std::optional<Window> find_dialog(Display* display, pid_t pid) {
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  for (Window window : client_list(display)) {
    auto owner = property(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (owner.size() < sizeof(long) || *reinterpret_cast<const long*>(owner.data()) != pid) continue;
    auto title = property(display, window, "_NET_WM_NAME", utf8);
    if (std::string(title.begin(), title.end()) == kStartupFailureTitle) return window;
  }
  return std::nullopt;
}

// Other programs' windows come and go on the shared display while the list is read: a window gone between the list
// and a read of its properties is one to pass over, not an error that ends the test process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool close_startup_failure_dialog(pid_t pid, std::chrono::milliseconds limit) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const auto previous_handler = XSetErrorHandler(ignore_x_error);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<Window> dialog;
  while (!(dialog = find_dialog(display, pid)) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (dialog) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = *dialog;
    close.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = CurrentTime;
    close.xclient.data.l[1] = 2;  // from a pager: the user's own request
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &close);
    XFlush(display);
  }
  XSync(display, False);
  XCloseDisplay(display);
  XSetErrorHandler(previous_handler);
  return dialog.has_value();
}

}  // namespace qm::desktop_test
