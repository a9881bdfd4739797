// desktop_bench: the Linux desktop layer through execute_tool against the bare calls, medians of 20 runs each, on
// a private X server at 1920 × 1080 with openbox (the accessibility bus of the surrounding session is shared).
//
//   window.list        50 windows of the GTK fixture          goal: under 5 ms
//   screen.capture     pixels of the whole screen              goal: within 1.5 × XGetImage + libturbojpeg, < 40 ms
//   find_element       the fixture's 2,500-node tree           goal: under 150 ms and within 0.15 × a raw libatspi
//                                                               walk; what it reads equals, element for element,
//                                                               what the raw walk reads
//   mouse.click        a granted window's button, no grab held  p50 and p99 of 300 clicks, each done once the window
//                                                               manager has let it through, against the same click
//                                                               sent bare through XTest
//   a stopped click    the same click while another program     from the stop (50 ms into the wait) to the answer:
//                      holds the pointer grabbed, stopped from   goal: at once, well within one look at the grab
//                      another thread as a closing channel does  (4 ms)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json_text.hpp"
#include "gate/computer/accessibility.hpp"
#include "gate/computer/executor.hpp"
#include "gate/computer/text_rules.hpp"
#include "gate/computer/linux/atspi/roles.hpp"
#include "gate/computer/linux/desktop.hpp"

#include <atspi/atspi.h>
#include <turbojpeg.h>
// Xlib last: its macros clash with names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qm::Json;
constexpr int runs = 20;
constexpr int clicks = 300;

// A program the benchmark started; ended and reaped when it goes.
class Spawned {
 public:
  explicit Spawned(std::vector<std::string> argv, bool quiet = false) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> raw;
    for (std::string& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    out_ = ends[0];
  }
  ~Spawned() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  pid_t pid() const { return pid_; }
  std::optional<std::string> line(std::chrono::milliseconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd wait{out_, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The time of each repetition of the work, shortest first.
std::vector<double> sorted_times_ms(int repetitions, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < repetitions; ++i) {
    const auto start = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times;
}

double median_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
}

double median_ms(const std::function<void()>& work) { return median_of(sorted_times_ms(runs, work)); }

// The median of the times that each run of the work measures itself.
double median_ms_of(const std::function<double()>& measured) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(measured());
  return median_of(std::move(times));
}

// The median and the 99th percentile (nearest rank) of the times of many repetitions.
struct Spread {
  double p50 = 0;
  double p99 = 0;
};

Spread spread_ms(int repetitions, const std::function<void()>& work) {
  const std::vector<double> times = sorted_times_ms(repetitions, work);
  auto rank = [&](int percent) { return times[static_cast<std::size_t>((repetitions * percent + 99) / 100 - 1)]; };
  return Spread{rank(50), rank(99)};
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "desktop_bench: %s\n", why.c_str());
  std::exit(1);
}

Json must(qm::computer::ComputerExecutor& executor, std::string_view tool, const Json& args) {
  auto result = executor.execute_tool(tool, args);
  if (!result) give_up(std::string(tool) + ": " + result.error().message);
  return *result;
}

// ---- Bare calls ----

// What a plain Xlib program reads for a listing: the stacking list, then each window's title, geometry, position
// and frame, one request after another.
std::size_t bare_listing(Display* display) {
  const Window root = DefaultRootWindow(display);
  const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, left = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, root, stacking, 0, 65536, False, XA_WINDOW, &type, &format, &count, &left, &data);
  std::vector<Window> windows(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
  if (data) XFree(data);
  std::size_t titled = 0;
  for (Window window : windows) {
    unsigned char* title = nullptr;
    unsigned long items = 0;
    XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &items, &left, &title);
    if (title) {
      ++titled;
      XFree(title);
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    unsigned char* frame = nullptr;
    XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items, &left, &frame);
    if (frame) XFree(frame);
  }
  return titled;
}

// The whole screen read with XGetImage and encoded at quality 80; the time of the read alone is added to `read`.
std::size_t bare_capture(Display* display, tjhandle encoder, std::vector<double>& read) {
  const int screen = DefaultScreen(display);
  const auto start = Clock::now();
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(DisplayWidth(display, screen)),
                            static_cast<unsigned>(DisplayHeight(display, screen)), AllPlanes, ZPixmap);
  read.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  if (!image) give_up("XGetImage of the screen failed");
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjCompress2(encoder, reinterpret_cast<unsigned char*>(image->data), image->width, image->bytes_per_line,
              image->height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 80, 0);
  tjFree(jpeg);
  XDestroyImage(image);
  return size;
}

// What the raw walk reads of one node, in the executor's terms.
struct RawRecord {
  std::string role;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> value;
  bool password = false;
  qm::computer::ScreenRect extents;
};

std::optional<std::string> non_empty(gchar* text) {
  std::optional<std::string> kept;
  if (text && *text) kept = text;
  g_free(text);
  return kept;
}

// A walk as the executor makes it, straight on libatspi: node before children, siblings from the last, 2,000
// nodes and depth 48 at most, each node's role, states, name, description, extents and, when editable, text.
// With `records`, what it read of each node is kept there.
std::size_t raw_walk(AtspiAccessible* root, std::vector<RawRecord>* records = nullptr) {
  std::vector<std::pair<AtspiAccessible*, int>> stack{{static_cast<AtspiAccessible*>(g_object_ref(root)), 0}};
  std::size_t count = 0;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (count == qm::computer::walk_node_limit) {
      g_object_unref(node);
      continue;
    }
    GError* error = nullptr;
    RawRecord record;
    const AtspiRole role = atspi_accessible_get_role(node, &error);
    g_clear_error(&error);
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool editable = states && atspi_state_set_contains(states, ATSPI_STATE_EDITABLE);
    const bool multi_line = states && atspi_state_set_contains(states, ATSPI_STATE_MULTI_LINE);
    if (states) g_object_unref(states);
    record.password = role == ATSPI_ROLE_PASSWORD_TEXT;
    record.role = record.password ? "AXSecureTextField" : std::string(qm::computer::atspi::ax_role_name(role, multi_line));
    record.title = non_empty(atspi_accessible_get_name(node, &error));
    g_clear_error(&error);
    record.description = non_empty(atspi_accessible_get_description(node, &error));
    g_clear_error(&error);
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
      if (AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error)) {
        record.extents = {rect->x, rect->y, rect->width, rect->height};
        g_free(rect);
      }
      g_clear_error(&error);
      g_object_unref(component);
    }
    if (editable && role != ATSPI_ROLE_PASSWORD_TEXT) {
      if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        record.value = non_empty(atspi_text_get_text(text, 0, -1, &error));
        g_clear_error(&error);
        g_object_unref(text);
      }
    }
    if (records) records->push_back(std::move(record));
    if (static_cast<std::size_t>(depth) < qm::computer::walk_depth_limit) {
      const int children = atspi_accessible_get_child_count(node, &error);
      g_clear_error(&error);
      for (int i = 0; i < children; ++i) {
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error)) {
          stack.emplace_back(child, depth + 1);
        }
        g_clear_error(&error);
      }
    }
    g_object_unref(node);
    ++count;
  }
  return count;
}

AtspiAccessible* frame_of(pid_t pid) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = nullptr;
  const int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid) &&
        atspi_accessible_get_child_count(app, nullptr) > 0) {
      found = atspi_accessible_get_child_at_index(app, 0, nullptr);
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

// The executor's walk of the window against the raw walk, node by node, and a search against the matches among
// the raw walk's nodes; the first difference, if any.
std::optional<std::string> differs_from_raw_walk(qm::computer::DesktopPlatform& platform,
                                                 qm::computer::ComputerExecutor& executor, qm::computer::WindowId window,
                                                 AtspiAccessible* frame, const std::string& query) {
  using namespace qm::computer;
  std::vector<RawRecord> raw;
  raw_walk(frame, &raw);
  const auto live = platform.live_window(window);
  if (!live) return "the window is gone";
  ElementRegistry registry;
  auto walked = walk_element_tree(platform, registry, live->identity, walk_node_limit);
  if (!walked) return "the walk failed: " + walked.error().message;
  std::vector<RegistryId> ids;
  for (const ElementRecord& record : *walked) ids.push_back(record.registry_id);
  registry.release_elements(ids);
  if (walked->size() != raw.size()) {
    return std::to_string(walked->size()) + " nodes walked, " + std::to_string(raw.size()) + " by the raw walk";
  }
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const ElementRecord& ours = (*walked)[i];
    if (ours.role != raw[i].role || ours.title != raw[i].title || ours.description != raw[i].description ||
        ours.value != raw[i].value || ours.password != raw[i].password) {
      return "node " + std::to_string(i) + " differs: " + ours.role + " " + ours.title.value_or("-") + " against " +
             raw[i].role + " " + raw[i].title.value_or("-");
    }
  }

  Json expected = Json::array();
  const std::string folded = fold_search_text(query);
  for (const RawRecord& node : raw) {
    ElementRecord record{node.role, node.title, node.description, node.value, 0, {}, node.password, nullptr};
    if (!element_matches_query(record, folded) || expected.size() == 40) continue;
    Json ref = Json::object();
    const bool empty = node.extents.width <= 0 || node.extents.height <= 0;
    ref["bounds"] = Json{{"height", empty ? 0.0 : double(node.extents.height)},
                         {"width", empty ? 0.0 : double(node.extents.width)},
                         {"x", empty ? 0.0 : double(node.extents.x)},
                         {"y", empty ? 0.0 : double(node.extents.y)}};
    ref["description"] = node.description ? Json(*node.description) : Json(nullptr);
    ref["role"] = node.role;
    ref["title"] = node.title ? Json(*node.title) : Json(nullptr);
    expected.push_back(std::move(ref));
  }
  Json found = must(executor, "find_element", Json{{"window_id", window}, {"query", query}})["refs"];
  for (Json& ref : found) ref.erase("element_ref");
  if (found != expected) return "find_element gives " + found.dump() + ", the raw walk " + expected.dump();
  return std::nullopt;
}

// A click as a plain program sends it: the pointer put on the point, the button pressed and let go, and one round
// trip for the server to take them in.
void bare_click(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

void report(const char* what, double ours, std::optional<double> bare, const char* goal) {
  if (bare) {
    std::printf("%-52s %9.2f ms   bare %9.2f ms   ratio %5.2f   (%s)\n", what, ours, *bare, ours / *bare, goal);
  } else {
    std::printf("%-52s %9.2f ms   (%s)\n", what, ours, goal);
  }
  std::fflush(stdout);
}

}  // namespace

int main() {
  // A private server at the benchmark's own size, with a window manager; it goes when the benchmark ends.
  // Xvfb reports every display number it finds taken while it looks for a free one.
  Spawned server({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, true);
  auto number = server.line();
  if (!number) give_up("Xvfb did not start");
  const std::string display_name = ":" + *number;
  setenv("DISPLAY", display_name.c_str(), 1);
  Spawned window_manager({"/usr/bin/openbox", "--sm-disable"});
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) give_up("cannot open " + display_name);
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  if (!eventually([&] {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &left, &data);
        if (data) XFree(data);
        return count == 1;
      })) {
    give_up("openbox did not start");
  }

  auto opened = qm::computer::open_linux_desktop(display_name.c_str());
  if (!opened) give_up(opened.error());
  qm::computer::DesktopPlatform& platform = **opened;
  qm::computer::ElementRegistry registry;
  qm::computer::ComputerExecutor executor(platform, registry);

  Spawned many({QM_GTK_FORM, "--windows", "50"});
  Spawned wide({QM_GTK_FORM, "--nodes", "2500", "--title", "Larga", "--pos", "0,0"});
  std::vector<qm::computer::WindowId> windows;
  for (int i = 0; i < 50; ++i) {
    auto line = many.line();
    if (!line) give_up("the 50 windows did not appear");
    windows.push_back(std::stoll(line->substr(6), nullptr, 16));
  }
  auto wide_line = wide.line();
  if (!wide_line) give_up("the 2,500-node window did not appear");
  const qm::computer::WindowId wide_window = std::stoll(wide_line->substr(6), nullptr, 16);
  windows.push_back(wide_window);
  must(executor, "session.update",
       Json{{"scope", Json{{"window_ids", windows}, {"vision_frames", 1000}, {"fullscreen", true}}}});
  if (!eventually([&] { return must(executor, "window.list", Json::object())["count"] == 51; })) {
    give_up("the windows were not all listed");
  }
  if (!eventually([&] {
        auto root = platform.window_element(wide_window);
        return root && *root;
      })) {
    give_up("the 2,500-node window has no accessible object");
  }

  std::printf("desktop_bench: %s 1920x1080, medians of %d runs\n", display_name.c_str(), runs);
  const double listing = median_ms([&] { must(executor, "window.list", Json::object()); });
  const double bare_list = median_ms([&] { bare_listing(display); });
  report("window.list, 51 windows", listing, bare_list, "goal: under 5 ms");

  tjhandle encoder = tjInitCompress();
  const Json fullscreen{{"mode", "pixels"}, {"ask", "a tela"}, {"scope", "fullscreen"}};
  const double capture = median_ms([&] { must(executor, "screen.capture", fullscreen); });
  std::vector<double> reads;
  const double bare_shot = median_ms([&] { bare_capture(display, encoder, reads); });
  report("screen.capture pixels, whole screen", capture, bare_shot, "goal: ratio <= 1.5 and under 40 ms");
  std::printf("%-52s %9.2f ms\n", "  of the bare calls, XGetImage alone", median_of(reads));
  tjDestroy(encoder);

  atspi_init();
  AtspiAccessible* frame = frame_of(wide.pid());
  if (!frame) give_up("libatspi does not see the 2,500-node window");
  const Json find{{"window_id", wide_window}, {"query", "r1998"}};
  if (must(executor, "find_element", find)["count"] != 1) give_up("find_element did not find r1998");
  // The application's bridge keeps the cache that bulk reads serve from once it learns that a client listens.
  if (!eventually([&] {
        auto reading = platform.read_window_tree(wide_window);
        return reading && reading->held;
      })) {
    give_up("the 2,500-node window offers no bulk read");
  }
  for (const char* query : {"r199", "AXStaticText", "r1998"}) {
    if (auto difference = differs_from_raw_walk(platform, executor, wide_window, frame, query)) {
      give_up(std::string("the executor's reading differs from the raw walk: ") + *difference);
    }
  }
  std::printf("%-52s %9s\n", "find_element and walk equal to the raw walk", "yes");
  const double finding = median_ms([&] { must(executor, "find_element", find); });
  std::size_t walked = 0;
  const double raw = median_ms([&] { walked = raw_walk(frame); });
  report("find_element, 2,500-node tree (2,000 walked)", finding, raw, "goal: under 150 ms and ratio <= 0.15");
  std::printf("%-52s %9zu\n", "nodes in the raw walk", walked);
  g_object_unref(frame);

  // Started last, so it lies on top of the others where its button is clicked.
  Spawned form({QM_GTK_FORM, "--title", "Cliques", "--pos", "700,300"});
  auto form_line = form.line();
  if (!form_line) give_up("the form did not appear");
  const qm::computer::WindowId form_window = std::stoll(form_line->substr(6), nullptr, 16);
  windows.push_back(form_window);
  must(executor, "session.update", Json{{"scope", Json{{"window_ids", windows}, {"vision_frames", 1000}}}});
  Json button;
  if (!eventually([&] {
        must(executor, "window.list", Json::object());
        auto found = executor.execute_tool("find_element", Json{{"window_id", form_window}, {"query", "Enviar"}});
        if (!found) return false;
        for (const Json& ref : (*found)["refs"]) {
          if (ref["role"] == "AXButton") button = ref;
        }
        return button.is_object();
      })) {
    give_up("the form's button was not found");
  }
  const Json click{{"element_ref", button["element_ref"]}};
  const Spread clicking = spread_ms(clicks, [&] { must(executor, "mouse.click", click); });
  const Json& b = button["bounds"];
  const int x = static_cast<int>(b["x"].get<double>() + b["width"].get<double>() / 2);
  const int y = static_cast<int>(b["y"].get<double>() + b["height"].get<double>() / 2);
  const Spread bare_clicking = spread_ms(clicks, [&] { bare_click(display, x, y); });
  char what[64];
  std::snprintf(what, sizeof what, "mouse.click on a granted window, %d clicks, p50", clicks);
  report(what, clicking.p50, bare_clicking.p50, "no goal: the figure to compare");
  report("  p99", clicking.p99, bare_clicking.p99, "no goal: the figure to compare");

  // Another program holds the pointer grabbed, as an open menu does, on a window of its own at the screen's corner.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const Window holder = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                      CopyFromParent, CWOverrideRedirect, &attributes);
  XMapWindow(display, holder);
  XSync(display, False);
  // The window manager may still hold the pointer for the last bare click, until it has let that click through.
  if (!eventually([&] {
        return XGrabPointer(display, holder, False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None, None,
                            CurrentTime) == GrabSuccess;
      })) {
    give_up("the pointer could not be grabbed");
  }
  XSync(display, False);
  const double stopping = median_ms_of([&] {
    // A stopped executor stays stopped: each run has its own, as each connection of the channel does.
    qm::computer::ComputerExecutor stopped(platform, registry);
    must(stopped, "session.update", Json{{"scope", Json{{"window_ids", {form_window}}}}});
    must(stopped, "window.list", Json::object());
    const Json found = must(stopped, "find_element", Json{{"window_id", form_window}, {"query", "Enviar"}});
    Json ref;
    for (const Json& candidate : found["refs"]) {
      if (candidate["role"] == "AXButton") ref = candidate["element_ref"];
    }
    Clock::time_point answered;
    std::thread acting([&] {
      stopped.execute_tool("mouse.click", Json{{"element_ref", ref}});
      answered = Clock::now();
    });
    std::this_thread::sleep_for(50ms);
    const Clock::time_point stop = Clock::now();
    stopped.stop_input();
    acting.join();
    return std::chrono::duration<double, std::milli>(answered - stop).count();
  });
  XUngrabPointer(display, CurrentTime);
  XDestroyWindow(display, holder);
  XSync(display, False);
  report("a click waiting out a grab, from its stop to its answer", stopping, std::nullopt,
         "goal: at once, well within 4 ms");
  XCloseDisplay(display);
  return 0;
}
