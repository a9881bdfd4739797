#pragma once
// What the program's own code may ask of the desktop shell. The GTK shell implements it; tests use a fake.
// Nothing here names a toolkit type, so the portable core stays free of GTK and WebKit.
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json_text.hpp"
#include "common/result.hpp"
#include "shell/global_shortcuts.hpp"
#include "shell/menu_model.hpp"
#include "shell/resources.hpp"

namespace qm::config {
struct AppConfig;
}

namespace qm::shell {

struct WindowOptions {
  std::string label;
  std::string page;   // asset path such as "login.html"
  std::string title;
  int width = 800;    // inner size of the page area, logical pixels
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool menu = true;   // carries the application menu bar
  // Outer position in logical pixels; the window manager places the window when absent.
  std::optional<double> x;
  std::optional<double> y;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool all_workspaces = false;
  bool focus = true;        // takes the focus when first shown
  // Window and page see through where the page paints nothing. Where the screen cannot show that (no
  // compositing manager) creation fails and nothing is built, so the caller can ask again opaque.
  bool transparent = false;
};

// What the shell can say about one window. Sizes and positions in physical pixels.
struct WindowFacts {
  std::string label;
  std::string title;
  bool visible = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  double scale_factor = 1.0;
  int inner_x = 0, inner_y = 0, inner_width = 0, inner_height = 0;  // the page area
  int outer_x = 0, outer_y = 0, outer_width = 0, outer_height = 0;  // with the frame the window manager adds
};

struct MonitorFacts {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels
  double scale_factor = 1.0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every window. Safe from any thread; events from one thread arrive in the order sent.
  virtual void emit_all(std::string_view event, const OrderedJson& payload) = 0;

  // Hands one delivery (docs/bridge.md) to the page of that web view, if it is still there. Safe from any thread;
  // deliveries handed over from one thread arrive in that order.
  virtual void deliver_to_view(std::uint64_t view_id, std::string delivery_text) {
    (void)view_id;
    (void)delivery_text;
  }

  // Native objects held for pages ("plugin:resources|close").
  ResourceTable& page_resources() { return resources_; }

  // The compiled-in configuration the shell runs with; nothing before the shell has it.
  virtual const config::AppConfig* app_config() const { return nullptr; }

  // Runs work on the main thread (fire and forget). Safe from any thread.
  virtual void run_on_main(std::function<void()> work) = 0;
  virtual bool on_main_thread() const { return false; }

  // Windows. The desktop shell runs these on its main thread; called from another thread they wait for it (so
  // never call them from a worker the main thread is itself waiting for).
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Status focus_window(std::string_view label) = 0;
  // Asks the window to close, as its title-bar button does; the error says why the request could not be made.
  virtual Status close_window(std::string_view label) { return fail("window `" + std::string(label) + "` not found"); }
  // Destroys the window at once, without asking its page; the label is free again when this returns. The
  // program ends if it was the last window.
  virtual Status destroy_window(std::string_view label) {
    return fail("window `" + std::string(label) + "` cannot be destroyed by this shell");
  }
  // Builds a window, first destroying one that holds the same label (the program does not end in between).
  virtual Status replace_window(const WindowOptions& options) {
    if (has_window(options.label))
      if (auto gone = destroy_window(options.label); !gone) return gone;
    return create_window(options);
  }
  // Lets the user move the window with the pointer from where it is now until the button is released.
  virtual Status start_dragging(std::string_view label) {
    return fail("window `" + std::string(label) + "` cannot be dragged by this shell");
  }
  virtual Result<WindowFacts> window_facts(std::string_view label) const {
    return fail("window `" + std::string(label) + "` not found");
  }
  virtual std::vector<std::string> window_labels() const { return {}; }
  virtual Result<MonitorFacts> primary_monitor() const { return fail("no monitor is known"); }

  // Installs the application menu: every window built afterwards with `menu` set carries it. Main thread only.
  virtual Status set_app_menu(const MenuDescription& menu) {
    (void)menu;
    return fail("this shell has no application menu");
  }

  // Opens the address with the system's handler for its scheme (the default browser for https), as one argument
  // and unaltered; returns once the system accepted. The error is the system's own text. Any thread.
  virtual Status open_url(std::string_view url) {
    (void)url;
    return fail("this shell cannot open addresses in the browser");
  }

  // The global-shortcut service of the installed plugin (one that refuses everything when none is installed).
  virtual GlobalShortcuts& global_shortcuts() { return unavailable_global_shortcuts(); }

  // Ends the event loop; the program then ends with exit code 0. Any thread.
  virtual void quit() {}

  // The application-data folder (XDG data home joined with the identifier) and the program's own folder.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual Result<std::filesystem::path> resource_dir() const = 0;

 private:
  ResourceTable resources_;
};

// Runs work on the main thread and waits for its result; at once when called there.
template <class Work>
auto run_on_main_and_wait(AppHandle& app, Work work) -> std::invoke_result_t<Work&> {
  using Value = std::invoke_result_t<Work&>;
  if (app.on_main_thread()) return work();
  auto done = std::make_shared<std::promise<Value>>();
  auto result = done->get_future();
  app.run_on_main([done, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<Value>) {
      work();
      done->set_value();
    } else {
      done->set_value(work());
    }
  });
  return result.get();
}

}  // namespace qm::shell
