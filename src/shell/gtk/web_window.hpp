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
std::unique_ptr<WebWindow> build_web_window(GtkShell& shell, const WindowOptions& options, const WindowParts& parts);

// Makes a fresh secret and injects it, with the window label, into the top frame of the next document.
void install_bridge_script(WebWindow& window);

// Replaces the window's menu bar (or adds one) built from the description.
void replace_menu_bar(WebWindow& window, const MenuDescription& menu);

// Disconnects every handler that points at the window record, before it is freed.
void detach_web_window(WebWindow& window);

}  // namespace qm::shell::gtk
