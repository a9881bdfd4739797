#pragma once
// What the program hands the shell before it runs: plugins, the invoke handler for program commands, the setup
// hook and the menu listeners.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "app/invocation.hpp"
#include "shell/shell_plugin.hpp"

namespace qm::shell {

class AppHandle;

// False when the program has no command of that name; the invocation is then released unanswered and the shell
// answers it.
using InvokeHandler = std::function<bool(AppHandle&, app::Invocation)>;
// Runs once on the main thread when the event loop is ready, before any window exists.
using SetupHook = std::function<Status(AppHandle&)>;
// Receives the id of every custom menu item chosen, whichever window's menu bar was used.
using MenuListener = std::function<void(AppHandle&, std::string_view id)>;
// Told the label of every window that is gone, closed by the user, by a page or by the program, or replaced.
using WindowClosedListener = std::function<void(AppHandle&, std::string_view label)>;
// Receives the address of a link a page asked to open in a new window (refused in the page either way).
using ExternalLinkHandler = std::function<void(AppHandle&, std::string_view uri)>;

struct ShellBuilder {
  std::vector<std::unique_ptr<ShellPlugin>> plugins;
  InvokeHandler invoke;
  SetupHook setup;
  std::vector<MenuListener> menu_listeners;
  std::vector<WindowClosedListener> window_closed_listeners;
  ExternalLinkHandler external_link;

  ShellBuilder& plugin(std::unique_ptr<ShellPlugin> p) {
    plugins.push_back(std::move(p));
    return *this;
  }
  ShellBuilder& invoke_handler(InvokeHandler h) {
    invoke = std::move(h);
    return *this;
  }
  ShellBuilder& setup_hook(SetupHook h) {
    setup = std::move(h);
    return *this;
  }
  ShellBuilder& menu_listener(MenuListener l) {
    menu_listeners.push_back(std::move(l));
    return *this;
  }
  ShellBuilder& window_closed_listener(WindowClosedListener l) {
    window_closed_listeners.push_back(std::move(l));
    return *this;
  }
  ShellBuilder& external_link_handler(ExternalLinkHandler h) {
    external_link = std::move(h);
    return *this;
  }
};

}  // namespace qm::shell
