#include "desktop_support.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "common/hashing.hpp"
#include "gate/computer/linux/desktop.hpp"

// Xlib last: its macros (Status, None, Bool) would clash with the names above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace qm::computer::desktop_test {

DesktopPlatform& desktop() {
  static DesktopPlatform* const platform = [] {
    auto opened = open_linux_desktop();
    if (!opened) {
      ADD_FAILURE() << "no desktop (run inside scripts/with-desktop): " << opened.error();
      std::abort();
    }
    DesktopPlatform* platform = opened->release();
    // As the program does at its first tool call.
    platform->ensure_prepared();
    return platform;
  }();
  return *platform;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// ---- Program ----

Program::Program(Options options) {
  std::vector<std::string> argv;
  if (options.as_nobody) {
    argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/env", "HOME=/tmp"};
  }
  argv.insert(argv.end(), options.argv.begin(), options.argv.end());
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());

  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  std::vector<char*> raw_argv;
  for (std::string& arg : argv) raw_argv.push_back(arg.data());
  raw_argv.push_back(nullptr);
  std::vector<char*> raw_environment;
  for (std::string& entry : environment) raw_environment.push_back(entry.data());
  raw_environment.push_back(nullptr);
  const int error = posix_spawn(&pid_, raw_argv[0], &actions, nullptr, raw_argv.data(), raw_environment.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  output_ = pipe_ends[0];
  if (error != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(error);
  }
}

Program::~Program() {
  stop();
  if (output_ >= 0) close(output_);
}

void Program::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool reaped = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s);
    if (!reaped) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
}

std::optional<int> Program::finish(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  if (!eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit)) return std::nullopt;
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> Program::line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || output_ < 0) return std::nullopt;
    pollfd wait{output_, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

// ---- Fixtures ----

std::string gtk_form_path() { return QM_GTK_FORM; }

GtkForm::GtkForm(std::vector<std::string> args, std::size_t windows)
    : program_(Program::Options{[&] {
        std::vector<std::string> argv{gtk_form_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
      }(), {}, false}) {
  while (windows_.size() < windows) {
    auto line = program_.line();
    if (!line) {
      ADD_FAILURE() << "the GTK fixture did not report its windows";
      return;
    }
    if (line->starts_with("ready ")) windows_.push_back(std::stoll(line->substr(6), nullptr, 16));
  }
  // The window manager has framed the windows once they are listed.
  for (WindowId id : windows_) {
    if (!eventually([&] { return enumerated(id) && enumerated(id)->rect; })) ADD_FAILURE() << "window not listed";
  }
}

std::vector<std::string> GtkForm::reports_until_now() {
  std::vector<std::string> reports;
  if (pid() <= 0) return reports;
  kill(pid(), SIGUSR1);
  for (;;) {
    auto line = program_.line();
    if (!line) {
      ADD_FAILURE() << "the GTK fixture did not report that it had handled its events";
      return reports;
    }
    if (*line == "handled") return reports;
    reports.push_back(std::move(*line));
  }
}

Xterm::Xterm(std::vector<std::string> args, bool as_nobody, std::vector<std::string> environment)
    : program_(Program::Options{[&] {
                                  std::vector<std::string> argv{"/usr/bin/xterm"};
                                  argv.insert(argv.end(), args.begin(), args.end());
                                  return argv;
                                }(),
                                std::move(environment), as_nobody}) {
  auto found = window_of(program_.pid());
  if (!found) {
    ADD_FAILURE() << "the xterm window did not appear";
    return;
  }
  window_ = *found;
}

// The first element of the window's tree (depth first, at most 500 nodes) that the predicate accepts.
ElementHandle platform_element(WindowId window, const std::function<bool(const ElementHandle&)>& accept) {
  auto root = desktop().window_element(window);
  if (!root || !*root) return nullptr;
  std::vector<ElementHandle> stack{*root};
  for (int visited = 0; !stack.empty() && visited < 500; ++visited) {
    ElementHandle element = std::move(stack.back());
    stack.pop_back();
    if (accept(element)) return element;
    for (ElementHandle& child : desktop().children(element).items) stack.push_back(std::move(child));
  }
  return nullptr;
}

bool accessible(WindowId window) {
  return eventually([&] {
    auto root = desktop().window_element(window);
    return root && *root;
  });
}

std::optional<WindowId> window_of(pid_t pid, std::chrono::milliseconds limit) {
  std::optional<WindowId> found;
  eventually(
      [&] {
        auto windows = desktop().enumerate_windows();
        if (!windows) return false;
        for (const EnumeratedWindow& window : *windows) {
          if (window.identity.pid == static_cast<std::uint32_t>(pid) && window.rect && window.visible) {
            found = window.identity.id;
          }
        }
        return found.has_value();
      },
      limit);
  return found;
}

std::optional<EnumeratedWindow> enumerated(WindowId id) {
  auto windows = desktop().enumerate_windows();
  if (!windows) return std::nullopt;
  for (EnumeratedWindow& window : *windows) {
    if (window.identity.id == id) return std::move(window);
  }
  return std::nullopt;
}

// ---- Agent ----

Agent::Agent(DesktopPlatform& platform) : executor_(platform, registry_) {}

ToolResult Agent::call(std::string_view tool, const Json& args) { return executor_.execute_tool(tool, args); }

std::string outcome(const ToolResult& result) {
  if (result) return json_text(*result);
  return std::string(code_text(result.error().code)) + ": " + result.error().message;
}

Json Agent::ok(std::string_view tool, const Json& args) {
  auto result = call(tool, args);
  if (!result) {
    ADD_FAILURE() << tool << " failed: " << outcome(result);
    return Json();
  }
  return *result;
}

void Agent::grant(const std::vector<WindowId>& windows, bool fullscreen) {
  Json scope = Json::object();
  scope["window_ids"] = windows;
  scope["vision_frames"] = 100;
  scope["fullscreen"] = fullscreen;
  Json args = Json::object();
  args["scope"] = scope;
  ok("session.update", args);
  ok("window.list");
}

Json Agent::find(WindowId window, std::string_view query) {
  Json args = Json::object();
  args["window_id"] = window;
  args["query"] = std::string(query);
  Json result = ok("find_element", args);
  return result.is_object() && result.contains("refs") ? result["refs"] : Json::array();
}

// ---- Frames ----

Rgb Image::at(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

Image decode_frame(const Json& capture) {
  Image image;
  const std::string url = capture.value("data_url", std::string());
  const std::string prefix = "data:image/jpeg;base64,";
  if (!url.starts_with(prefix)) {
    ADD_FAILURE() << "no JPEG in the capture";
    return image;
  }
  auto bytes = base64_decode(std::string_view(url).substr(prefix.size()));
  if (!bytes) {
    ADD_FAILURE() << "bad base64";
    return image;
  }
  tjhandle decoder = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(decoder, bytes->data(), static_cast<unsigned long>(bytes->size()), &image.width,
                          &image.height, &subsampling, &colourspace) != 0) {
    ADD_FAILURE() << "not a JPEG: " << tjGetErrorStr2(decoder);
    tjDestroy(decoder);
    return image;
  }
  image.rgb.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3);
  if (tjDecompress2(decoder, bytes->data(), static_cast<unsigned long>(bytes->size()), image.rgb.data(),
                    image.width, 0, image.height, TJPF_RGB, 0) != 0) {
    ADD_FAILURE() << "JPEG did not decode: " << tjGetErrorStr2(decoder);
  }
  tjDestroy(decoder);
  return image;
}

bool close_to(Rgb actual, Rgb expected, int tolerance) {
  return std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
         std::abs(actual.b - expected.b) <= tolerance;
}

// ---- X requests of the tests ----

namespace x {
namespace {

// The tests' own connection, kept apart from the platform's.
Display* test_display() {
  static Display* const display = XOpenDisplay(nullptr);
  return display;
}

std::mutex x_mutex;

void send_root_message(Window window, const char* type, long a, long b) {
  Display* d = test_display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, type, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = a;
  event.xclient.data.l[1] = b;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(d, False);
}

}  // namespace

void iconify(WindowId window) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  XIconifyWindow(d, static_cast<Window>(window), DefaultScreen(d));
  XSync(d, False);
}

void send_to_desktop(WindowId window, std::uint32_t desktop) {
  std::lock_guard lock(x_mutex);
  send_root_message(static_cast<Window>(window), "_NET_WM_DESKTOP", static_cast<long>(desktop), 2);
}

void move(WindowId window, int x, int y) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  XMoveWindow(d, static_cast<Window>(window), x, y);
  XSync(d, False);
}

std::pair<int, int> pointer() {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  return {root_x, root_y};
}

void warp_pointer(int x, int y) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  XSync(d, False);
}

int keymap_changes_during(const std::function<void()>& action) {
  int event_base = 0;
  {
    std::lock_guard lock(x_mutex);
    Display* d = test_display();
    int opcode = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &event_base, &error_base, &major, &minor)) return -1;
    XkbSelectEvents(d, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
    }
  }
  action();
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  XSync(d, False);
  // One change is announced to every keyboard device (the core one, XTest's, the server's own), stamped with the
  // time of the change; the core keyboard may hear of it twice. The device told least often counts the changes.
  std::map<int, std::set<unsigned long>> times_by_device;
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    const auto* xkb = reinterpret_cast<XkbAnyEvent*>(&event);
    if (event.type == event_base && xkb->xkb_type == XkbMapNotify) times_by_device[xkb->device].insert(xkb->time);
  }
  std::size_t changes = times_by_device.empty() ? 0 : SIZE_MAX;
  for (const auto& [device, times] : times_by_device) changes = std::min(changes, times.size());
  return static_cast<int>(changes);
}

std::set<unsigned long> keysyms_of(int keycode) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(keycode), 1, &per);
  std::set<unsigned long> found;
  for (int i = 0; syms && i < per; ++i) {
    if (syms[i] != NoSymbol) found.insert(syms[i]);
  }
  if (syms) XFree(syms);
  return found;
}

std::vector<unsigned long> root_cardinals(const char* property) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), 0, 256, False, XA_CARDINAL, &type,
                     &format, &items, &left, &data);
  std::vector<unsigned long> values;
  if (data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + items);
  }
  if (data) XFree(data);
  return values;
}

void delete_root_property(const char* property) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False));
  XSync(d, False);
}

void lock_keyboard(int group, bool caps_lock) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
  XkbLockModifiers(d, XkbUseCoreKbd, LockMask, caps_lock ? LockMask : 0);
  XSync(d, False);
  eventually([&] {
    XkbStateRec state{};
    return XkbGetState(d, XkbUseCoreKbd, &state) == Success && state.group == group &&
           ((state.locked_mods & LockMask) != 0) == caps_lock;
  }, 2s);
}

bool caps_lock_on() {
  std::lock_guard lock(x_mutex);
  XkbStateRec state{};
  return XkbGetState(test_display(), XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;
}

void set_text_property(WindowId window, const char* property, const char* type, std::string_view bytes) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  const Atom name = XInternAtom(d, property, False);
  if (*type == '\0') {
    XDeleteProperty(d, static_cast<Window>(window), name);
  } else {
    XChangeProperty(d, static_cast<Window>(window), name, XInternAtom(d, type, False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  }
  XSync(d, False);
}

std::string property_type(WindowId window, const char* property) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, static_cast<Window>(window), XInternAtom(d, property, False), 0, 1024, False,
                     AnyPropertyType, &type, &format, &items, &left, &data);
  if (data) XFree(data);
  if (type == 0) return {};
  char* name = XGetAtomName(d, type);
  std::string text = name ? name : "";
  if (name) XFree(name);
  return text;
}

bool window_exists(WindowId window) {
  std::lock_guard lock(x_mutex);
  // Through XCB, so that the error naming a window that is gone comes back here instead of to Xlib's handler.
  xcb_connection_t* c = XGetXCBConnection(test_display());
  xcb_generic_error_t* error = nullptr;
  auto* attributes =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), &error);
  const bool exists = attributes != nullptr;
  std::free(attributes);
  std::free(error);
  return exists;
}

std::string held_down() {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  char keys[32] = {};
  XQueryKeymap(d, keys);
  std::string keycodes;
  for (int keycode = 0; keycode < 256; ++keycode) {
    if (keys[keycode / 8] & (1 << (keycode % 8))) keycodes += " " + std::to_string(keycode);
  }
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  std::string buttons;
  const unsigned masks[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
  for (int button = 1; button <= 5; ++button) {
    if (mask & masks[button - 1]) buttons += " " + std::to_string(button);
  }
  std::string held;
  if (!keycodes.empty()) held += "keycodes" + keycodes;
  if (!buttons.empty()) held += (held.empty() ? "" : "; ") + std::string("buttons") + buttons;
  return held;
}

void hold_button(unsigned button, int x, int y) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XSync(d, False);
}

void let_go_of_button(unsigned button) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XSync(d, False);
}

void remove_keysym_and_spares(unsigned long keysym) {
  std::lock_guard lock(x_mutex);
  Display* d = test_display();
  int min_keycode = 0, max_keycode = 0, per = 0;
  XDisplayKeycodes(d, &min_keycode, &max_keycode);
  const int count = max_keycode - min_keycode + 1;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_keycode), count, &per);
  if (!syms) return;
  const KeySym placeholder = XK_F35;
  for (int k = 0; k < count; ++k) {
    KeySym* key = syms + static_cast<std::ptrdiff_t>(k) * per;
    bool empty = true;
    for (int column = 0; column < per; ++column) {
      if (key[column] != NoSymbol) empty = false;
      if (key[column] == keysym) key[column] = placeholder;
    }
    if (empty) key[0] = placeholder;
  }
  XChangeKeyboardMapping(d, min_keycode, per, syms, count);
  XFree(syms);
  XSync(d, False);
}

struct PointerGrab::Client {
  Display* display = nullptr;
  Window window = 0;
};

PointerGrab::PointerGrab(bool confining) : client_(std::make_unique<Client>()) {
  Display* d = client_->display = XOpenDisplay(nullptr);
  if (!d) {
    ADD_FAILURE() << "the grabbing client could not connect";
    return;
  }
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  client_->window = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                  CWOverrideRedirect, &attributes);
  // No window manager stands between an override-redirect window and its mapping: once the map is through, the
  // window is viewable and can take the grab.
  XMapWindow(d, client_->window);
  XSync(d, False);
  held_ = XGrabPointer(d, client_->window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                       GrabModeAsync, GrabModeAsync, confining ? client_->window : None, None,
                       CurrentTime) == GrabSuccess;
  XSync(d, False);
  if (!held_) ADD_FAILURE() << "the grabbing client did not get the pointer";
}

PointerGrab::~PointerGrab() {
  if (client_->display) XCloseDisplay(client_->display);
}

std::vector<std::string> PointerGrab::received() {
  std::vector<std::string> events;
  Display* d = client_->display;
  if (!d) return events;
  // The round trip brings in every event the server sent before it: all the input injected before this call.
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    auto at = [](int x, int y) { return " at " + std::to_string(x) + "," + std::to_string(y); };
    if (event.type == ButtonPress || event.type == ButtonRelease) {
      events.push_back((event.type == ButtonPress ? "press " : "release ") + std::to_string(event.xbutton.button) +
                       at(event.xbutton.x_root, event.xbutton.y_root));
    } else if (event.type == MotionNotify) {
      events.push_back("motion" + at(event.xmotion.x_root, event.xmotion.y_root));
    }
  }
  return events;
}

void PointerGrab::release() {
  if (!client_->display) return;
  XUngrabPointer(client_->display, CurrentTime);
  XSync(client_->display, False);
  held_ = false;
}

namespace {

// The state letter of a process as /proc gives it ('T' once stopped); none when it is gone.
std::optional<char> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses; the state follows the last one.
  const std::size_t end = line.rfind(')');
  if (end == std::string::npos || end + 2 >= line.size()) return std::nullopt;
  return line[end + 2];
}

}  // namespace

WindowManagerPause::WindowManagerPause() {
  const char* named = std::getenv("QM_TEST_WINDOW_MANAGER_PID");
  const pid_t pid = named ? static_cast<pid_t>(std::atol(named)) : 0;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (pid <= 0 || !std::getline(comm, name) || name != "openbox") {
    ADD_FAILURE() << "the desktop names no openbox of its own to stop (run under scripts/with-desktop)";
    return;
  }
  if (kill(pid, SIGSTOP) != 0) {
    ADD_FAILURE() << "the window manager could not be stopped";
    return;
  }
  pid_ = pid;
  if (!eventually([&] { return process_state(pid) == 'T'; }, 5s)) ADD_FAILURE() << "the window manager did not stop";
}

WindowManagerPause::~WindowManagerPause() { resume(); }

void WindowManagerPause::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
  pid_ = -1;
}

SavedKeymap::SavedKeymap() : display_(std::getenv("DISPLAY")) {
  file_ = ::testing::TempDir() + "keymap-saved-" + std::to_string(getpid()) + ".xkb";
  if (Program({{"/usr/bin/xkbcomp", "-xkb", display_, file_}, {}, false}).finish() != 0) {
    ADD_FAILURE() << "the keyboard map could not be saved";
  }
}

SavedKeymap::~SavedKeymap() {
  lock_keyboard(0, false);
  Program({{"/usr/bin/xkbcomp", file_, display_}, {}, false}).finish();
  std::remove(file_.c_str());
}

}  // namespace x

}  // namespace qm::computer::desktop_test
