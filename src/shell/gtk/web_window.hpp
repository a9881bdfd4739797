#pragma once
#include <memory>

#include "shell/app_handle.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace qm::shell::gtk {

struct WindowParts {
  WebKitWebContext* context;
  WebKitSettings* settings;
  const MenuDescription* menu;  // null: no application menu installed
  std::uint64_t view_id;
};

// Builds and shows the window and starts loading its page. The inner size is the web view's: a menu bar adds
// its own height to the window.
std::unique_ptr<WebWindow> build_web_window(GtkShell& shell, const app::WindowOptions& options,
                                            const WindowParts& parts);

// Makes a fresh secret for the load that starts and injects it, with the window label, into the top frame of the
// next document; the page on screen keeps its own secret until that document commits.
void install_bridge_script(WebWindow& window);

// Replaces the window's menu bar (or adds one) built from the description.
void replace_menu_bar(WebWindow& window, const MenuDescription& menu);

// Disconnects every handler that points at the window record, before it is freed.
void detach_web_window(WebWindow& window);

// Whether a transparent window can be shown: the screen needs a visual with alpha and a compositing manager that
// blends it; the error says which is missing.
Status transparency_supported();

// Hands the window to the window manager's move with the pointer where it is now, as a press on a title bar does.
Status begin_pointer_drag(WebWindow& window);

app::WindowFacts describe_window(const WebWindow& window);
Result<app::MonitorFacts> describe_primary_monitor();

}  // namespace qm::shell::gtk
