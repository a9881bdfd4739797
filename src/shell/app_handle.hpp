#pragma once
// What the program's own code may ask of the desktop shell. The GTK shell implements it; tests use a fake.
// Nothing here names a toolkit type, so the portable core stays free of GTK and WebKit.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "common/result.hpp"
#include "shell/menu_model.hpp"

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
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to every window. Safe from any thread; events from one thread arrive in the order sent.
  virtual void emit_all(std::string_view event, const OrderedJson& payload) = 0;

  // Runs work on the main thread (fire and forget). Safe from any thread.
  virtual void run_on_main(std::function<void()> work) = 0;

  // Main thread only.
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Status focus_window(std::string_view label) = 0;
  // Asks the window to close, as its title-bar button does. Main thread only.
  virtual Status close_window(std::string_view label) { return fail("window `" + std::string(label) + "` not found"); }

  // Installs the application menu: every window built afterwards with `menu` set carries it. Main thread only.
  virtual Status set_app_menu(const MenuDescription& menu) {
    (void)menu;
    return fail("this shell has no application menu");
  }

  // The application-data folder (XDG data home joined with the identifier) and the program's own folder.
  virtual Result<std::filesystem::path> app_data_dir() const = 0;
  virtual Result<std::filesystem::path> resource_dir() const = 0;
};

}  // namespace qm::shell
