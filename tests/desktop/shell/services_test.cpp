// The shell's services in the real program under a private X server: the asset protocol as a page sees it, the
// overlay's window options and operations, global shortcuts pressed through XTest, external links through a
// default browser registered for the test, and restart.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "program_harness.hpp"

#include <gio/gio.h>

// Last: Xlib's macros (Status, None, Bool) would rewrite names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qm::desktop_test;
using qm::Json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Runs a helper program (xdotool) with its arguments, no shell; answers its exit code.
int run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunOptions with_env(std::vector<std::string> env, std::vector<std::string> args = {}) {
  RunOptions options;
  options.env = std::move(env);
  options.args = std::move(args);
  return options;
}

// ---- A second X client, to look at the program's windows from outside and to compete for key grabs ----------

int last_x_error = 0;
int record_x_error(Display*, XErrorEvent* event) {
  last_x_error = event->error_code;
  return 0;
}

class XClient {
 public:
  XClient() : dpy_(XOpenDisplay(nullptr)) {}
  ~XClient() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* dpy() const { return dpy_; }

  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }

  std::vector<unsigned long> cardinals(Window w, const char* property, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(dpy_, w, atom(property), 0, 64, False, type, &actual, &format, &count, &after, &data) ==
            0 &&
        data && format == 32) {
      // 32-bit items come as C longs, sign-extended: keep their 32 bits.
      auto* values = reinterpret_cast<long*>(data);
      for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<unsigned long>(values[i]) & 0xFFFFFFFFul);
    }
    if (data) XFree(data);
    return out;
  }

  std::vector<std::string> wm_state(Window w) {
    std::vector<std::string> names;
    for (unsigned long a : cardinals(w, "_NET_WM_STATE", XA_ATOM)) {
      char* name = XGetAtomName(dpy_, static_cast<Atom>(a));
      names.emplace_back(name ? name : "");
      if (name) XFree(name);
    }
    return names;
  }

  // The top-left corner of the window's content in root coordinates, and its size.
  std::array<int, 4> geometry(Window w) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(dpy_, w, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }

  // The toplevel (a child of the root or of the window manager's frame) that holds the keyboard focus: GTK
  // gives it to a small input window inside its toplevel.
  bool focus_within(Window top) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(dpy_, &focus, &revert);
    for (Window w = focus; w != 0 && w != PointerRoot;) {
      if (w == top) return true;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy_, w, &root, &parent, &children, &count)) return false;
      if (children) XFree(children);
      if (parent == root) return false;
      w = parent;
    }
    return false;
  }

  // Tries to grab the combination on the root window as another application would; answers the X error code.
  int try_grab(const char* keysym, unsigned mask) {
    last_x_error = 0;
    auto old = XSetErrorHandler(record_x_error);
    XGrabKey(dpy_, XKeysymToKeycode(dpy_, XStringToKeysym(keysym)), mask, DefaultRootWindow(dpy_), True,
             GrabModeAsync, GrabModeAsync);
    XSync(dpy_, False);
    XSetErrorHandler(old);
    return last_x_error;
  }
  void ungrab(const char* keysym, unsigned mask) {
    XUngrabKey(dpy_, XKeysymToKeycode(dpy_, XStringToKeysym(keysym)), mask, DefaultRootWindow(dpy_));
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
};

// The overlay window as the overlay probe asks for it.
Json overlay_options(double x, double y, bool transparent) {
  return Json{{"label", "gate-overlay"}, {"page", "overlay.html"}, {"title", "Quillmora \u2014 overlay do gate"},
              {"width", 380},           {"height", 200},          {"x", x},
              {"y", y},                 {"decorations", false},   {"resizable", false},
              {"always_on_top", true},  {"skip_taskbar", true},   {"all_workspaces", true},
              {"focus", false},         {"transparent", transparent}};
}

// ---- The asset protocol, fetched by a real page ------------------------------------------------------------

class AssetProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_ = home_.data() / "com.quillmora.desktop" / "meetings" / "audio";
    write_text(audio_ / "m1.wav", recording_);
    write_text(audio_ / "sub" / "m2.wav", "in a sub-folder");
    write_text(home_.root() / "outside.txt", "outside");
    fs::create_symlink(home_.root() / "outside.txt", audio_ / "link-out.wav");
    fs::create_symlink(audio_ / "m1.wav", audio_ / "link-in.wav");
    fs::create_symlink(audio_ / "sub", audio_ / "linked-sub");
    fs::create_hard_link(home_.root() / "outside.txt", audio_ / "hard-out.wav");
    run_.emplace(home_);
    run_->wait_loaded("main");
  }

  // The page fetches convertFileSrc(path) (or a raw address) and reports status, headers and body.
  Json fetch(const std::string& address_expression, const std::string& range = "") {
    const std::string headers = range.empty() ? "{}" : "{Range: " + Json(range).dump() + "}";
    return run_->eval("main", "const r = await fetch(" + address_expression + ", {headers: " + headers + "});\n" +
                                  "const body = await r.text();\n"
                                  "return {status: r.status, body, range: r.headers.get('Content-Range'),\n"
                                  "        length: r.headers.get('Content-Length'), type: r.headers.get('Content-Type')};");
  }
  static std::string file_src(const fs::path& path) {
    return "'asset://localhost/' + encodeURIComponent(" + Json(path.string()).dump() + ")";
  }

  TempHome home_;
  std::optional<ProgramRun> run_;
  fs::path audio_;
  const std::string recording_ = "RIFF\x24\x01\x02\x03WAVEfmt the rest of a recording";
};

TEST_F(AssetProtocol, APageReadsRecordingsWholeAndByRangeAndNothingElse) {
  const fs::path db = home_.data() / "com.quillmora.desktop" / "meetings" / "meetings.db";
  ASSERT_TRUE(eventually([&] { return fs::exists(db); })) << "the program keeps its meetings library here";
  const std::string size = std::to_string(recording_.size());

  const struct {
    std::string address;
    std::string range;
    int status;
    std::string body;
    Json content_range;
  } cases[] = {
      {file_src(audio_ / "m1.wav"), "", 200, recording_, nullptr},
      {file_src(audio_ / "m1.wav"), "bytes=8-11", 206, "WAVE", "bytes 8-11/" + size},
      {file_src(audio_ / "m1.wav"), "bytes=12-", 206, recording_.substr(12),
       "bytes 12-" + std::to_string(recording_.size() - 1) + "/" + size},
      {file_src(audio_ / "m1.wav"), "bytes=9999-", 416, "", "bytes */" + size},
      {file_src(audio_ / "sub" / "m2.wav"), "", 200, "in a sub-folder", nullptr},
      {file_src(audio_ / "gone.wav"), "", 404, "", nullptr},
      {file_src(db), "", 403, "", nullptr},
      {file_src(db), "bytes=0-15", 403, "", nullptr},
      {file_src(audio_ / "link-out.wav"), "", 403, "", nullptr},
      // Links are not followed below the audio folder, even where they lead back inside it.
      {file_src(audio_ / "link-in.wav"), "", 403, "", nullptr},
      {file_src(audio_ / "linked-sub" / "m2.wav"), "", 403, "", nullptr},
      // A hard link is the outside file itself under a name inside the folder.
      {file_src(audio_ / "hard-out.wav"), "", 403, "", nullptr},
      {file_src(home_.root() / "outside.txt"), "", 403, "", nullptr},
      {file_src(audio_) + " + '%2F%2e%2e%2Fmeetings.db'", "", 403, "", nullptr},
      {file_src(audio_ / "m1.wav") + " + '%00'", "", 403, "", nullptr},
  };
  for (const auto& c : cases) {
    Json got = fetch(c.address, c.range);
    EXPECT_EQ(got["status"], c.status) << c.address << " " << c.range << " → " << got.dump();
    EXPECT_EQ(got["body"], c.body) << c.address << " " << c.range;
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(got["range"], c.content_range) << c.address << " " << c.range;
      EXPECT_EQ(got["length"], std::to_string(c.body.size())) << c.address;
      EXPECT_EQ(got["type"], "audio/wav") << c.address;
    }
    if (c.status == 416) {
      EXPECT_EQ(got["range"], c.content_range);
    }
  }
}

TEST_F(AssetProtocol, ALargeRecordingIsServedByRangeWithoutDamage) {
  // 8 MiB of a known pattern: a range in the middle must hold exactly the bytes at that offset.
  std::string big(8 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  write_text(audio_ / "long.wav", big);
  const std::size_t first = 5'000'003, length = 70'001;
  Json got = fetch(file_src(audio_ / "long.wav"),
                   "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1));
  EXPECT_EQ(got["status"], 206);
  EXPECT_EQ(got["body"], big.substr(first, length));
  Json whole = run_->eval("main", "const r = await fetch(" + file_src(audio_ / "long.wav") +
                                      "); const b = await r.arrayBuffer(); return [r.status, b.byteLength];");
  EXPECT_EQ(whole, Json::array({200, big.size()}));
}

// ---- Window options and operations -------------------------------------------------------------------------

class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.dpy()) << "no X display";
    run_.wait_loaded("main");
    Json monitor = run_.value({{"op", "primary-monitor"}});
    const double width = monitor["geometry"][2].get<double>(), scale = monitor["scale_factor"].get<double>();
    x_pos_ = std::max(0.0, width / scale - 380 - 24);
  }

  Json facts(const std::string& label) { return run_.value({{"op", "facts"}, {"label", label}}); }

  TempHome home_;
  ProgramRun run_{home_};
  XClient x_;
  double x_pos_ = 0;
};

TEST_F(Overlay, TransparencyIsRefusedOnAnUncompositedScreenAndTheOpaqueWindowHasEveryOption) {
  run_.value({{"op", "focus"}, {"label", "main"}});
  ASSERT_TRUE(eventually([&] { return run_.window("main").value_or(Json())["active"] == true; }));
  const Window main_window = facts("main")["xid"].get<unsigned long>();
  ASSERT_TRUE(eventually([&] { return x_.focus_within(main_window); }));

  // Xvfb has no compositing manager: the transparent attempt fails with a reason and builds nothing.
  Json first = run_.request({{"op", "create-window"}, {"options", overlay_options(x_pos_, 48, true)}});
  ASSERT_EQ(first["ok"], false);
  EXPECT_EQ(first["error"], "no compositing manager is running, so the screen cannot blend a transparent window");
  EXPECT_FALSE(run_.window("gate-overlay"));

  // The second attempt, opaque, from a worker thread as the probe makes it.
  run_.value({{"op", "create-window"}, {"options", overlay_options(x_pos_, 48, false)}, {"worker", true}});
  run_.wait_loaded("gate-overlay");
  Json overlay = facts("gate-overlay");
  const Window w = overlay["xid"].get<unsigned long>();
  ASSERT_NE(w, 0u);

  EXPECT_EQ(overlay["visible"], true);
  EXPECT_EQ(overlay["decorated"], false);
  EXPECT_EQ(overlay["resizable"], false);
  EXPECT_EQ(overlay["scale_factor"], 1.0);
  EXPECT_EQ(overlay["inner"], Json::array({std::lround(x_pos_), 48, 380, 200}));

  // What the X server and the window manager hold, seen from another client.
  ASSERT_TRUE(eventually([&] {
    auto g = x_.geometry(w);
    return g[0] == std::lround(x_pos_) && g[1] == 48;
  })) << x_.geometry(w)[0] << "," << x_.geometry(w)[1];
  auto g = x_.geometry(w);
  EXPECT_EQ(g[2], 380);
  EXPECT_EQ(g[3], 200);
  ASSERT_TRUE(eventually([&] {
    auto state = x_.wm_state(w);
    auto has = [&](const char* s) { return std::find(state.begin(), state.end(), s) != state.end(); };
    return has("_NET_WM_STATE_ABOVE") && has("_NET_WM_STATE_SKIP_TASKBAR");
  })) << Json(x_.wm_state(w)).dump();
  // On every desktop: the window manager files it under the "all desktops" number.
  EXPECT_TRUE(eventually([&] {
    return x_.cardinals(w, "_NET_WM_DESKTOP", XA_CARDINAL) == std::vector<unsigned long>{0xFFFFFFFFul};
  }));
  // No frame: the Motif hints say "no decorations" and the window manager adds no extents.
  auto motif = x_.cardinals(w, "_MOTIF_WM_HINTS", x_.atom("_MOTIF_WM_HINTS"));
  ASSERT_GE(motif.size(), 3u);
  EXPECT_TRUE(motif[0] & 2) << "decorations flag";
  EXPECT_EQ(motif[2], 0u);
  EXPECT_EQ(x_.cardinals(w, "_NET_FRAME_EXTENTS", XA_CARDINAL), (std::vector<unsigned long>{0, 0, 0, 0}));
  // Not resizable: the size hints pin the size.
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(x_.dpy(), w, &hints, &supplied));
  EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
  EXPECT_EQ(hints.min_width, 380);
  EXPECT_EQ(hints.max_width, 380);
  EXPECT_EQ(hints.min_height, 200);
  EXPECT_EQ(hints.max_height, 200);

  // It did not take the focus: the main window keeps it.
  EXPECT_TRUE(x_.focus_within(main_window));
  EXPECT_FALSE(x_.focus_within(w));
  EXPECT_EQ(facts("gate-overlay")["focused"], false);
  EXPECT_EQ(run_.window("main").value_or(Json())["active"], true);
}

TEST_F(Overlay, ItsPageDragsAndClosesOnlyItself) {
  run_.value({{"op", "create-window"}, {"options", overlay_options(x_pos_, 48, false)}});
  run_.wait_loaded("gate-overlay");
  const Window w = facts("gate-overlay")["xid"].get<unsigned long>();
  ASSERT_TRUE(eventually([&] { return x_.geometry(w)[1] == 48; }));

  // Dragging by the page's bar, with a real pointer: press on the bar, move, release.
  Json bar = run_.eval("gate-overlay",
                       "const r = document.getElementById('drag-bar').getBoundingClientRect();"
                       "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];");
  ASSERT_TRUE(bar.is_array()) << bar.dump();
  const auto before = x_.geometry(w);
  const int press_x = before[0] + bar[0].get<int>(), press_y = before[1] + bar[1].get<int>();
  ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(press_x), std::to_string(press_y)}), 0);
  ASSERT_EQ(run_tool({"xdotool", "mousedown", "1"}), 0);
  // The page asks the shell to start the move on pointerdown, from where the pointer is by then. Nudge the
  // pointer by one pixel until the window follows, so the move starts within a pixel of the press.
  int step = 0;
  bool moved = eventually([&] {
    const int nudge = ++step % 2;  // a pointer that does not move sends no motion
    run_tool({"xdotool", "mousemove", std::to_string(press_x + nudge), std::to_string(press_y)});
    auto now = x_.geometry(w);
    return now[0] != before[0] || now[1] != before[1];
  }, 10s);
  run_tool({"xdotool", "mousemove", std::to_string(press_x - 300), std::to_string(press_y + 200)});
  run_tool({"xdotool", "mouseup", "1"});
  ASSERT_TRUE(moved) << "the window never followed the pointer";
  EXPECT_TRUE(eventually([&] {
    auto now = x_.geometry(w);
    return std::abs(now[0] - (before[0] - 300)) <= 1 && now[1] == before[1] + 200;
  })) << x_.geometry(w)[0] << "," << x_.geometry(w)[1];

  // The close operation acts on the page's own window only.
  Json other = run_.eval("gate-overlay", bridge_call("plugin:window|close", Json{{"label", "main"}}));
  EXPECT_EQ(other, (Json{{"ok", false}, {"error", "a page may only close its own window"}}));
  Json refused = run_.eval("gate-overlay", bridge_call("plugin:window|inner_size", Json::object()));
  EXPECT_EQ(refused, (Json{{"ok", false}, {"error", "Command plugin:window|inner_size not allowed by ACL"}}));
  Json size = run_.eval("main", bridge_call("plugin:window|inner_size", Json::object()));
  EXPECT_EQ(size["value"], (Json{{"width", 1280}, {"height", 800}})) << size.dump();
  // The page goes with its window, so the call's own answer may never come back.
  run_.request({{"op", "eval"},
                {"label", "gate-overlay"},
                {"script", bridge_call("plugin:window|close", Json{{"label", "gate-overlay"}})}});
  EXPECT_TRUE(eventually([&] { return !run_.window("gate-overlay"); }));
  EXPECT_TRUE(run_.window("main"));
}

TEST_F(Overlay, ALabelIsFreeAgainAsSoonAsItsWindowIsReplaced) {
  run_.value({{"op", "create-window"}, {"options", overlay_options(x_pos_, 48, false)}});
  run_.wait_loaded("gate-overlay");
  run_.eval("gate-overlay", "window.__mark = 'old page';");
  const auto old_window = facts("gate-overlay")["xid"];

  Json again = run_.request({{"op", "create-window"}, {"options", overlay_options(x_pos_, 48, false)}});
  EXPECT_EQ(again["ok"], false) << "a second window with a label that is taken";
  run_.value({{"op", "create-window"}, {"options", overlay_options(24, 24, false)}, {"replace", true},
              {"worker", true}});
  run_.wait_loaded("gate-overlay");
  EXPECT_NE(facts("gate-overlay")["xid"], old_window);
  EXPECT_EQ(run_.eval("gate-overlay", "return window.__mark ?? null;"), nullptr);
  EXPECT_EQ(run_.windows().size(), 2u);

  // Destroying is immediate too: the label can be built again in the very next request.
  run_.value({{"op", "destroy"}, {"label", "gate-overlay"}});
  run_.value({{"op", "create-window"}, {"options", overlay_options(24, 24, false)}});
  run_.wait_loaded("gate-overlay");
  EXPECT_TRUE(run_.running());
}

// ---- Global shortcuts ---------------------------------------------------------------------------------------

class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.dpy()) << "no X display";
    run_.wait_loaded("main");
  }
  Json events(const std::string& accelerator) {
    Json all = run_.value({{"op", "shortcut-events"}});
    return all.contains(accelerator) ? all[accelerator] : Json::array();
  }
  Json registration(const std::string& op, const std::string& accelerator) {
    return run_.request({{"op", op}, {"accelerator", accelerator}});
  }

  TempHome home_;
  ProgramRun run_{home_};
  XClient x_;
};

TEST_F(Shortcuts, APressAnywhereReachesTheProgramWhateverTheLocksAndTheGrabIsItsOwn) {
  const std::string accel = "CmdOrCtrl+Shift+Y";
  ASSERT_EQ(registration("shortcut-register", accel)["ok"], true);

  // Another client cannot take the combination while the program holds it.
  EXPECT_EQ(x_.try_grab("y", ControlMask | ShiftMask), BadAccess);

  ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+shift+y"}), 0);
  ASSERT_TRUE(eventually([&] { return events(accel).size() == 2; })) << events(accel).dump();
  EXPECT_EQ(events(accel), Json::array({"pressed", "released"}));

  // With Num Lock on the press carries one more modifier bit; the lock variants of the grab catch it.
  ASSERT_EQ(run_tool({"xdotool", "key", "Num_Lock"}), 0);
  ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+shift+y"}), 0);
  const bool with_lock = eventually([&] { return events(accel).size() == 4; });
  run_tool({"xdotool", "key", "Num_Lock"});
  ASSERT_TRUE(with_lock) << events(accel).dump();

  // Taken twice by the program itself, or spelt differently: refused.
  Json twice = registration("shortcut-register", "Ctrl+Shift+Y");
  EXPECT_EQ(twice, (Json{{"ok", false}, {"error", "the shortcut `Ctrl+Shift+Y` is already registered"}}));

  ASSERT_EQ(registration("shortcut-unregister", accel)["ok"], true);
  // The grab is gone: another client may take the combination now.
  EXPECT_EQ(x_.try_grab("y", ControlMask | ShiftMask), 0);
  x_.ungrab("y", ControlMask | ShiftMask);
  EXPECT_EQ(registration("shortcut-unregister", accel),
            (Json{{"ok", false}, {"error", "the shortcut `CmdOrCtrl+Shift+Y` is not registered"}}));

  // Registered again after unregistering, it works again.
  ASSERT_EQ(registration("shortcut-register", accel)["ok"], true);
  ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+shift+y"}), 0);
  EXPECT_TRUE(eventually([&] { return events(accel).size() == 6; })) << events(accel).dump();
}

TEST_F(Shortcuts, ACombinationAnotherApplicationHoldsOrAnUnknownTextIsARegistrationError) {
  ASSERT_EQ(x_.try_grab("u", ControlMask | Mod1Mask), 0);
  Json taken = registration("shortcut-register", "Ctrl+Alt+U");
  EXPECT_EQ(taken, (Json{{"ok", false}, {"error", "the shortcut `Ctrl+Alt+U` is already taken by another application"}}));
  x_.ungrab("u", ControlMask | Mod1Mask);
  // Nothing of the failed attempt stayed grabbed: the program may now take it.
  EXPECT_EQ(registration("shortcut-register", "Ctrl+Alt+U")["ok"], true);

  Json unknown = registration("shortcut-register", "CmdOrCtrl+Shift+Why");
  EXPECT_EQ(unknown, (Json{{"ok", false}, {"error", "unknown key `Why` in the accelerator `CmdOrCtrl+Shift+Why`"}}));
  EXPECT_TRUE(run_.running());
}

// ---- External links -----------------------------------------------------------------------------------------

// A default browser for https made for the test: a desktop entry whose program records the one argument it got.
class ExternalLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_browser(home_, {"https"});
    run_.emplace(home_, with_env({"QM_FAKE_BROWSER_LOG=" + log_.string()}));
    run_->wait_loaded("main");
  }

  // What the browser got: the argument count and the first argument.
  std::optional<std::pair<std::string, std::string>> received() {
    if (!eventually([&] { return fs::exists(log_); })) return std::nullopt;
    std::string text = read_text(log_);
    fs::remove(log_);
    const auto newline = text.find('\n');
    return std::make_pair(text.substr(0, newline), text.substr(newline + 1));
  }

  TempHome home_;
  fs::path log_ = home_.root() / "browser.log";
  std::optional<ProgramRun> run_;
};

TEST_F(ExternalLinks, AnHttpsAddressReachesTheDefaultBrowserWholeAsOneArgument) {
  const std::string urls[] = {
      "https://example.com/search?q=two words&lang=pt-BR&quote=\"x\"&apostrophe='y'&semi=a;b&amp=%20#frag",
      "https://example.com/$(touch pwned)`id`|&&",
      "https://",
  };
  for (const auto& url : urls) {
    Json opened = run_->request({{"op", "open-external"}, {"url", url}});
    ASSERT_EQ(opened, (Json{{"ok", true}, {"value", nullptr}})) << url;
    auto got = received();
    ASSERT_TRUE(got) << url;
    EXPECT_EQ(got->first, "1") << url;
    EXPECT_EQ(got->second, url);
  }
  EXPECT_FALSE(fs::exists(home_.root() / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

  for (const std::string url : {"http://example.com", "HTTPS://example.com", " https://example.com"}) {
    Json refused = run_->request({{"op", "open-external"}, {"url", url}});
    EXPECT_EQ(refused, (Json{{"ok", false}, {"error", "only https URLs can be opened"}})) << url;
  }
}

TEST_F(ExternalLinks, ALinkAPageOpensInANewWindowGoesToTheBrowserInstead) {
  // The address the link names, as the page's own parser writes it.
  const Json url = run_->eval(
      "main",
      "const a = document.createElement('a'); a.href = 'https://example.org/doc?a=1&b=two words&c=\"q\"';"
      "a.target = '_blank'; a.id = 'qm-link'; a.textContent = 'link';"
      "a.style = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:99999;display:block';"
      "document.body.appendChild(a); return a.href;");
  ASSERT_TRUE(url.is_string()) << url.dump();
  Json inner = run_->value({{"op", "facts"}, {"label", "main"}})["inner"];
  const int x = inner[0].get<int>() + 200, y = inner[1].get<int>() + 200;
  ASSERT_EQ(run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}), 0);
  auto got = received();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second, url);
  EXPECT_EQ(run_->windows().size(), 1u);
  EXPECT_EQ(run_->eval("main", "return location.href;"), "quillmora://localhost/login.html");
}

TEST(ExternalLinksWithoutBrowser, TheLaunchersOwnTextIsTheError) {
  TempHome home;
  // No folder that could name a handler for https.
  fs::create_directories(home.root() / "no-apps");
  ProgramRun run(home, with_env({"XDG_DATA_DIRS=" + (home.root() / "no-apps").string()}));
  run.wait_loaded("main");
  Json refused = run.request({{"op", "open-external"}, {"url", "https://example.com"}});
  ASSERT_EQ(refused["ok"], false);
  // GIO's own words, nothing of ours around them: the same as GIO says here under the same folders.
  ::setenv("XDG_DATA_DIRS", (home.root() / "no-apps").c_str(), 1);
  ::setenv("XDG_DATA_HOME", home.data().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", home.config().c_str(), 1);
  GError* error = nullptr;
  ASSERT_FALSE(g_app_info_launch_default_for_uri("https://example.com", nullptr, &error));
  const std::string expected = error ? error->message : "";
  g_clear_error(&error);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(refused["error"], expected);
}

// ---- Restart ------------------------------------------------------------------------------------------------

TEST(Restart, TheProgramStartsAgainWithItsArgumentsAndEndsWithZero) {
  TempHome home;
  ProgramRun run(home, with_env({}, {"--qm-test", "two words", "it's"}));
  run.wait_loaded("main");
  Json before = run.value({{"op", "process"}});
  ASSERT_EQ(before["pid"], run.pid());

  // The call is never answered: the page goes with the process.
  // The process may end before the control socket answers this request, so its answer is not looked at.
  run.request({{"op", "eval"},
               {"label", "main"},
               {"script", "window.webkit.messageHandlers.quillmora.postMessage(JSON.stringify({secret: "
                          "window.__QUILLMORA__.secret, cmd: 'plugin:process|restart', payload: {}})); return null;"}});
  ASSERT_EQ(run.wait_exit(30s), std::optional<int>(0)) << run.stderr_text();

  const fs::path socket = home.root() / "control.sock";
  Json after = control_request(socket, {{"op", "process"}});
  ASSERT_EQ(after["ok"], true) << after.dump() << run.stderr_text();
  const pid_t fresh = after["value"]["pid"].get<pid_t>();
  EXPECT_NE(fresh, run.pid());
  EXPECT_EQ(after["value"]["args"], before["args"]);
  EXPECT_EQ(after["value"]["args"], Json::array({program_path().string(), "--qm-test", "two words", "it's"}));
  EXPECT_EQ(control_request(socket, {{"op", "wait-loaded"}, {"label", "main"}})["ok"], true);

  // The fresh start is ours to end: closing its last window ends it normally.
  control_request(socket, {{"op", "close"}, {"label", "main"}});
  if (!eventually([&] { return process_gone(fresh); })) {
    ::kill(fresh, SIGKILL);
    ADD_FAILURE() << "the restarted program did not end when its window closed";
  }
}

}  // namespace
