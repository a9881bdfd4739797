#include "shell/gtk/end_requests.hpp"

#include "shell/app_handle.hpp"
#include "shell/diagnostics.hpp"

// After the program's headers: Xlib defines macros (Status, None) that clash with their names.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace qm::shell::gtk {
namespace {

struct EndSignal {
  int number;
  const char* name;
  AppHandle* app = nullptr;
};

EndSignal end_signals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};

gboolean on_end_signal(gpointer data) {
  auto* signal = static_cast<EndSignal*>(data);
  write_diagnostic(std::string("[shell] ") + signal->name + ": the program ends as on Quit");
  signal->app->quit();
  return G_SOURCE_CONTINUE;
}

// Set once, before the event loop runs; read by the handler, which Xlib may call on any thread.
Display* watched_display = nullptr;
XIOErrorHandler previous_io_handler = nullptr;
std::function<void()>* finish_after_loss = nullptr;

int on_io_error(Display* display) {
  if (display != watched_display) return previous_io_handler ? previous_io_handler(display) : 0;
  // Returning would let Xlib end the process at once; a second thread that finds the loss waits for the first
  // to end it.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  write_diagnostic("[shell] the connection to the display was lost; the program ends");
  if (finish_after_loss && *finish_after_loss) (*finish_after_loss)();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(1);
}

}  // namespace

void quit_on_end_signals(AppHandle& app) {
  for (EndSignal& signal : end_signals) {
    struct sigaction current{};
    if (::sigaction(signal.number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    signal.app = &app;
    g_unix_signal_add(signal.number, on_end_signal, &signal);
  }
}

void finish_on_lost_display(std::function<void()> finish) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  // Never freed: the handler may run until the process ends.
  finish_after_loss = new std::function<void()>(std::move(finish));
  watched_display = gdk_x11_display_get_xdisplay(display);
  // In place of the toolkit's handler, which ends the process with nothing finished.
  previous_io_handler = XSetIOErrorHandler(on_io_error);
}

}  // namespace qm::shell::gtk
