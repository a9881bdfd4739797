#pragma once
// The desktop shell on GTK 3 + WebKitGTK 4.1: one event loop on the main thread, windows by label, one shared web
// context, the page bridge and event delivery.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "shell/app_handle.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bridge_router.hpp"
#include "shell/builder.hpp"
#include "shell/event_hub.hpp"

namespace qm::shell::gtk {

class GtkShell;

// One window: a toplevel holding an optional menu bar above one web view.
struct WebWindow {
  GtkShell* shell = nullptr;
  std::string label;
  std::uint64_t view_id = 0;
  GtkWindow* window = nullptr;
  GtkBox* box = nullptr;
  GtkWidget* menu_bar = nullptr;  // null when the window has none
  bool wants_menu = false;
  bool keep_above = false;        // asked to stay above other windows
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  BridgePage page;                // the document on screen (address, secret) and a load on its way
  bool loaded = false;            // the current load has finished
  std::int64_t loaded_at_ns = 0;  // CLOCK_MONOTONIC of the last finished load
  unsigned refused_navigations = 0;  // moves off our pages and new-window requests turned down
};

// Lets a tool follow windows without holding pointers to them.
struct WindowObserver {
  std::function<void(WebWindow&)> loaded;
  std::function<void(WebWindow&)> destroyed;
};

class GtkShell final : public AppHandle {
 public:
  GtkShell(ShellBuilder builder, config::AppContext context);

  // After the toolkit is initialised: web context, default icon, plugins.
  Status start();
  // Runs the setup hook from the loop and the loop until it ends; answers the exit code.
  int run_loop();

  // The window operations may be called from any thread: off the main thread they wait for it to run them.
  void deliver_to_view(std::uint64_t view_id, std::string delivery_text) override;
  const config::AppConfig* app_config() const override { return &context_.config; }
  void run_on_main(std::function<void()> work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Status create_window(const app::WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  Status focus_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Status destroy_window(std::string_view label) override;
  Status replace_window(const app::WindowOptions& options) override;
  Status start_dragging(std::string_view label) override;
  Result<app::WindowFacts> window_facts(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  Result<app::MonitorFacts> primary_monitor() const override;
  Status set_app_menu(const MenuDescription& menu) override;
  Status open_url(std::string_view url) override;
  app::GlobalShortcuts& global_shortcuts() override;
  void quit() override;
  Result<std::filesystem::path> app_data_dir() const override;
  Result<std::filesystem::path> resource_dir() const override;

  // Brings the window forward (or any window when it is gone), shown again if hidden, for a start of the program
  // that found this one running. From any thread but the main one; false when it could not be done in time.
  bool show_for_other_start(const std::string& label);

  WebWindow* find_window(std::string_view label);
  std::vector<WebWindow*> windows();
  void add_window_observer(WindowObserver observer) { observers_.push_back(std::move(observer)); }

  // Events: serialised by the caller, delivered on the main thread in the order posted.
  void post_event(std::string event, std::string payload_text, std::optional<std::string> only_label);
  // Hands one delivery (docs/bridge.md) to the page receiver of the web view, if it still exists. Main thread.
  void deliver_to_page(std::uint64_t view_id, const std::string& message);

  // Called by the window and menu code (main thread).
  void menu_chosen(const std::string& window_label, const MenuItem& item);
  // The answer is made in the engine context of the message it answers (see ScriptReply).
  void bridge_message(WebWindow& window, Result<BridgeMessage> message, JSCContext* context,
                      WebKitScriptMessageReply* reply);
  void load_started(WebWindow& window);
  void load_committed(WebWindow& window);
  void load_finished(WebWindow& window);
  void window_destroyed(WebWindow& window);
  void new_window_requested(std::string_view uri);

 private:
  void send_event(std::string_view event, const OrderedJson& payload) override;
  static gboolean drain_main_queue(gpointer self);
  static gboolean run_setup(gpointer self);
  bool present_window(std::string_view label);
  void deliver_event(const std::string& event, const std::string& payload_text,
                     const std::optional<std::string>& only_label);

  ShellBuilder builder_;
  config::AppContext context_;
  std::thread::id main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::optional<MenuDescription> app_menu_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::uint64_t next_view_id_ = 1;
  EventHub hub_;
  std::vector<std::unique_ptr<ShellPlugin>> builtins_;
  std::unique_ptr<BridgeRouter> router_;
  std::vector<WindowObserver> observers_;
  app::GlobalShortcuts* shortcuts_ = nullptr;  // the installed plugin's service, if any
  bool replacing_ = false;                // a window is destroyed only to be built again at once
  bool started_ = false;                  // a window's page has finished loading once

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
};

}  // namespace qm::shell::gtk
