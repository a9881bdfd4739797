#pragma once
// What the program hands the shell before it runs: plugins, the invoke handler for program commands, the setup
// hook, the menu listeners, what outlives a lost display and whether the program runs once per data folder.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
// Runs when the connection to the display is lost, in place of the rest of the event loop: what the program
// finishes after the loop ends (a recording, a channel) is finished here, since no window is left to close. The
// process ends with exit code 1 once it returns.
using DisplayLostHandler = std::function<void()>;

// One program per application-data folder: the shell claims the folder before anything touches it; a start that
// finds it claimed asks the running program to show its window `show_label` and ends with exit code 0.
struct SingleInstance {
  std::string show_label;
  // This start is the fresh one a restart made: the previous run still holds the folder until it has finished
  // exiting, so the lock is waited for this long before the holder is taken for another running program.
  bool restarted = false;
  std::chrono::milliseconds restart_wait{0};
};

struct ShellBuilder {
  std::vector<std::unique_ptr<ShellPlugin>> plugins;
  InvokeHandler invoke;
  SetupHook setup;
  std::vector<MenuListener> menu_listeners;
  std::vector<WindowClosedListener> window_closed_listeners;
  ExternalLinkHandler external_link;
  DisplayLostHandler display_lost;
  std::optional<SingleInstance> single_instance;
  // Called when this start ends for a reason outside the program: another start holds the data folder (this one
  // handed over to it), there is no display to open a window on, or the program is ended as asked, through its own
  // orderly path (the event loop ends: Quit, the last window closed, a termination signal; or the display goes
  // away), before what it finishes then; never for a setup that fails. A later end may call it again.
  std::function<void()> start_not_counted;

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
  ShellBuilder& display_lost_handler(DisplayLostHandler h) {
    display_lost = std::move(h);
    return *this;
  }
  ShellBuilder& one_instance_per_data_folder(SingleInstance s) {
    single_instance = std::move(s);
    return *this;
  }
  ShellBuilder& start_not_counted_handler(std::function<void()> h) {
    start_not_counted = std::move(h);
    return *this;
  }
};

}  // namespace qm::shell
