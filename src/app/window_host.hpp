#pragma once
// The program's windows, by label, as the shell keeps them: what the probes and the window commands may do with
// them and learn about them. The shell implements it; nothing here names a toolkit type.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qm::app {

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

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // The desktop shell runs these on its main thread; called from another thread they wait for it (so never call
  // them from a worker the main thread is itself waiting for).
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
};

}  // namespace qm::app
