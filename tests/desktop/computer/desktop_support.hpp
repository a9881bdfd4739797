#pragma once
// What the desktop tests of the computer-use platform share: the platform under test (one per test process, as
// in the program), programs started for a test and ended with it, the GTK fixture, an executor over the real
// desktop, JPEG frames decoded, and the few X requests a test makes itself (as a user or the window manager
// would).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_text.hpp"
#include "gate/computer/accessibility.hpp"
#include "gate/computer/executor.hpp"
#include "gate/computer/platform.hpp"

namespace qm::computer::desktop_test {

using namespace std::chrono_literals;

DesktopPlatform& desktop();

// Polls the condition until it holds or the limit passes; true when it held.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);

class Program {
 public:
  struct Options {
    std::vector<std::string> argv;
    std::vector<std::string> environment;  // "NAME=value" added to the test's own
    bool as_nobody = false;                // run as the user nobody
  };
  explicit Program(Options options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // Ends the program now (the destructor does it otherwise).
  void stop();
  // Waits at most the limit for the program to end by itself; its exit status, none when it did not end.
  std::optional<int> finish(std::chrono::milliseconds limit = 15s);
  // The next line the program writes on its standard output, waiting at most the limit.
  std::optional<std::string> line(std::chrono::milliseconds limit = 15s);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
};

std::string gtk_form_path();

// The GTK fixture, started with the arguments; waits until it has mapped its windows.
class GtkForm {
 public:
  explicit GtkForm(std::vector<std::string> args = {}, std::size_t windows = 1);
  WindowId window(std::size_t index = 0) const { return windows_.at(index); }
  const std::vector<WindowId>& windows() const { return windows_; }
  pid_t pid() const { return program_.pid(); }
  // The next line the fixture reports after announcing its windows, waiting at most the limit.
  std::optional<std::string> line(std::chrono::milliseconds limit = 15s) { return program_.line(limit); }
  // Started with --report-pointer: every line it reported since the last look (the pointer events its windows
  // received, the clicks on its button), once it has handled every event the X server sent it before this call.
  std::vector<std::string> reports_until_now();

 private:
  Program program_;
  std::vector<WindowId> windows_;
};

// An xterm; its window is found among the desktop's windows by its process.
class Xterm {
 public:
  explicit Xterm(std::vector<std::string> args = {}, bool as_nobody = false, std::vector<std::string> environment = {});
  WindowId window() const { return window_; }
  pid_t pid() const { return program_.pid(); }

 private:
  Program program_;
  WindowId window_ = 0;
};

// The first element of the window's tree (depth first, at most 500 nodes) that the predicate accepts.
ElementHandle platform_element(WindowId window, const std::function<bool(const ElementHandle&)>& accept);
// Waits for the window to expose its accessible element; false when it did not.
bool accessible(WindowId window);

// The window of a process as the desktop enumerates it, waiting for it to appear.
std::optional<WindowId> window_of(pid_t pid, std::chrono::milliseconds limit = 15s);
std::optional<EnumeratedWindow> enumerated(WindowId id);

// An executor over the real desktop (or a desktop in front of it) with a registry of its own.
class Agent {
 public:
  explicit Agent(DesktopPlatform& platform = desktop());
  ToolResult call(std::string_view tool, const Json& args = Json::object());
  // A call that must succeed; its result (a test failure is recorded otherwise).
  Json ok(std::string_view tool, const Json& args = Json::object());
  // Grants the windows (with frames to spend) and lists the desktop.
  void grant(const std::vector<WindowId>& windows, bool fullscreen = false);
  // The refs of a find_element that must succeed.
  Json find(WindowId window, std::string_view query);
  ComputerExecutor& executor() { return executor_; }
  ElementRegistry& registry() { return registry_; }

 private:
  ElementRegistry registry_;
  ComputerExecutor executor_;
};

std::string outcome(const ToolResult& result);

// The platform under test behind a desktop of the test's own: every call goes on to desktop(), and a test
// overrides the ones it watches.
class ForwardingDesktop : public DesktopPlatform {
 public:
  std::expected<std::vector<EnumeratedWindow>, std::uint32_t> enumerate_windows() override {
    return desktop().enumerate_windows();
  }
  std::optional<LiveWindow> live_window(WindowId id) override { return desktop().live_window(id); }
  std::optional<WindowId> window_at_point(ScreenPoint point) override { return desktop().window_at_point(point); }
  std::uint32_t own_uid() override { return desktop().own_uid(); }
  void activate_window(WindowId id, std::stop_token stop) override { desktop().activate_window(id, stop); }
  std::optional<WindowId> active_window() override { return desktop().active_window(); }
  LaunchOutcome launch(const std::string& executable_path) override { return desktop().launch(executable_path); }
  ScreenRect virtual_screen() override { return desktop().virtual_screen(); }
  std::optional<std::vector<std::uint8_t>> capture_window(WindowId id, std::int32_t width,
                                                          std::int32_t height) override {
    return desktop().capture_window(id, width, height);
  }
  std::optional<std::vector<std::uint8_t>> capture_screen(const ScreenRect& area) override {
    return desktop().capture_screen(area);
  }
  AxResult<void> accessibility_ready() override { return desktop().accessibility_ready(); }
  AxResult<ElementHandle> window_element(WindowId id) override { return desktop().window_element(id); }
  AxResult<TreeReading> read_window_tree(WindowId id) override { return desktop().read_window_tree(id); }
  ElementChildren children(const ElementHandle& element) override { return desktop().children(element); }
  AxResult<bool> is_password(const ElementHandle& element) override { return desktop().is_password(element); }
  AxResult<std::string> role(const ElementHandle& element) override { return desktop().role(element); }
  std::optional<std::string> name(const ElementHandle& element) override { return desktop().name(element); }
  std::optional<std::string> description(const ElementHandle& element) override {
    return desktop().description(element);
  }
  std::optional<std::string> value(const ElementHandle& element) override { return desktop().value(element); }
  AxResult<ScreenRect> bounds(const ElementHandle& element) override { return desktop().bounds(element); }
  std::vector<AxResult<ScreenRect>> bounds_of(std::span<const ElementHandle> elements) override {
    return desktop().bounds_of(elements);
  }
  AxResult<ElementHandle> element_at_point(std::int32_t x, std::int32_t y) override {
    return desktop().element_at_point(x, y);
  }
  AxResult<ElementHandle> focused_element() override { return desktop().focused_element(); }
  std::optional<WindowId> element_window(const ElementHandle& element) override {
    return desktop().element_window(element);
  }
  bool focus_element(const ElementHandle& element, std::stop_token stop) override {
    return desktop().focus_element(element, stop);
  }
  std::optional<Untypable> untypable(std::span<const InputEvent> events) override {
    return desktop().untypable(events);
  }
  std::size_t ready_input(std::span<const InputEvent> events, std::stop_token stop) override {
    return desktop().ready_input(events, stop);
  }
  InputDelivery inject(std::span<const InputEvent> events, std::optional<WindowId> keyboard_holder,
                       std::stop_token stop) override {
    return desktop().inject(events, keyboard_holder, stop);
  }
  bool keyboard_grabbed_elsewhere() override { return desktop().keyboard_grabbed_elsewhere(); }
  void await_pointer_input_delivered(std::stop_token stop) override { desktop().await_pointer_input_delivered(stop); }
  void await_input_handled(std::stop_token stop) override { desktop().await_input_handled(stop); }
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const;
};

// The JPEG of a pixels capture result, decoded.
Image decode_frame(const Json& capture);
bool close_to(Rgb actual, Rgb expected, int tolerance = 24);

// X requests the tests make themselves.
namespace x {
void iconify(WindowId window);
void send_to_desktop(WindowId window, std::uint32_t desktop);
void move(WindowId window, int x, int y);
std::pair<int, int> pointer();
void warp_pointer(int x, int y);
// How many times the keyboard map changed while the action ran.
int keymap_changes_during(const std::function<void()>& action);
// The distinct keysyms of a keycode in the core keyboard map (NoSymbol left out).
std::set<unsigned long> keysyms_of(int keycode);
// The CARDINAL values of a property of the root window.
std::vector<unsigned long> root_cardinals(const char* property);
// Replaces a window property with 8-bit data of the named type ("UTF8_STRING", "STRING", …); removes it when the
// type is empty.
void set_text_property(WindowId window, const char* property, const char* type, std::string_view bytes);
// Removes a property of the root window, as a window manager that does not publish it would leave it.
void delete_root_property(const char* property);
// Locks the keyboard on a group (0 is the first layout) and Caps Lock on or off, and waits until the server
// reports that state.
void lock_keyboard(int group, bool caps_lock);
bool caps_lock_on();
// The type of a window property ("STRING", "UTF8_STRING", …); empty when the window does not have it.
std::string property_type(WindowId window, const char* property);
bool window_exists(WindowId window);
// What is held down on the server's keyboard and pointer, as "keycodes 37 50; buttons 1"; empty when nothing is.
std::string held_down();
// Holds a mouse button down at the screen point, as the user's hand on the mouse would, until let go of.
void hold_button(unsigned button, int x, int y);
void let_go_of_button(unsigned button);
// Binds every keycode without a symbol to a placeholder and takes the keysym off every key that types it: a
// keyboard on which the keysym can neither be typed nor bound to a spare keycode.
void remove_keysym_and_spares(unsigned long keysym);

// Another program holding the pointer grabbed, as an open popup menu of another application or a screen locker
// holds it: a client of its own maps a 1×1 override-redirect window at the screen's corner (no focus moves, no
// window of others is restacked) and grabs the pointer on it; a confining grab also keeps the pointer inside that
// window, as some lockers and games do. The grab ends with it.
class PointerGrab {
 public:
  explicit PointerGrab(bool confining = false);
  ~PointerGrab();
  PointerGrab(const PointerGrab&) = delete;
  PointerGrab& operator=(const PointerGrab&) = delete;

  // Whether the server gave the grab.
  bool held() const { return held_; }
  // The pointer events the grab has brought it so far, as "press 1 at 60,40", "release 1 at 60,40", "motion at
  // 60,40" (screen points).
  std::vector<std::string> received();
  // Lets the pointer go, as a menu closing does.
  void release();

 private:
  struct Client;
  std::unique_ptr<Client> client_;
  bool held_ = false;
};

// The window manager of the test's own desktop (the openbox scripts/with-desktop started, named by
// QM_TEST_WINDOW_MANAGER_PID), stopped while this lives, as a window manager too busy to answer for a while would
// be; it runs again on resume() or when this ends.
class WindowManagerPause {
 public:
  WindowManagerPause();
  ~WindowManagerPause();
  WindowManagerPause(const WindowManagerPause&) = delete;
  WindowManagerPause& operator=(const WindowManagerPause&) = delete;

  // Whether the window manager was found and is stopped.
  bool paused() const { return pid_ > 0; }
  void resume();

 private:
  pid_t pid_ = -1;
};

// The keyboard map as it is now, put back when this ends, with the first layout and Caps Lock off.
class SavedKeymap {
 public:
  SavedKeymap();
  ~SavedKeymap();
  SavedKeymap(const SavedKeymap&) = delete;
  SavedKeymap& operator=(const SavedKeymap&) = delete;

 private:
  std::string display_;
  std::string file_;
};
}  // namespace x

}  // namespace qm::computer::desktop_test
