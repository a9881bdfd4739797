// Window listing on the real desktop: titles in UTF-8 and in Latin-1 (and invalid or very long ones), the
// stacking order, windows that are not listed, minimised windows, the owning process and its executable,
// another user's window, and a window given the id of one that ended.
#include <gtest/gtest.h>
#include <pwd.h>

#include <filesystem>

#include "desktop_support.hpp"
#include "gate/computer/linux/desktop.hpp"
#include "gate/computer/messages.hpp"
#include "gate/computer/platform_messages.hpp"
#include "gate/computer/text_rules.hpp"
#include "gate/computer/linux/x11/connection.hpp"
#include "gate/computer/linux/x11/windows.hpp"

namespace qm::computer::desktop_test {
namespace {

const Json* listed(const Json& listing, WindowId id) {
  for (const Json& window : listing["windows"]) {
    if (window["window_id"] == id) return &window;
  }
  return nullptr;
}

std::string canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

TEST(WindowListing, TitlesInBothEncodingsWithTheirProcessAndExecutable) {
  GtkForm form({"--title", "Formulário ação €"});
  // xterm in the C locale names its window in WM_NAME only, as Latin-1.
  Xterm terminal({"-T", "Terminal \xe9"}, false, {"LANG=C", "LC_ALL=C"});
  struct Case {
    WindowId window;
    pid_t pid;
    std::string title;
    std::string path;
    std::string app;
  };
  ASSERT_EQ(x::property_type(form.window(), "_NET_WM_NAME"), "UTF8_STRING");
  ASSERT_EQ(x::property_type(terminal.window(), "_NET_WM_NAME"), "");
  ASSERT_EQ(x::property_type(terminal.window(), "WM_NAME"), "STRING");
  const Case cases[] = {
      {form.window(), form.pid(), "Formulário ação €", canonical(gtk_form_path()), "gtk_form"},
      {terminal.window(), terminal.pid(), "Terminal é", canonical("/usr/bin/xterm"), "xterm"},
  };
  Agent agent;
  const Json listing = agent.ok("window.list");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Json* window = listed(listing, c.window);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ((*window)["title"], c.title);
    EXPECT_EQ((*window)["bundle_id"], c.path);
    EXPECT_EQ((*window)["app"], c.app);
    EXPECT_EQ((*window)["available"], true);
    auto live = desktop().live_window(c.window);
    ASSERT_TRUE(live && live->rect);
    const Json& bounds = (*window)["bounds"];
    EXPECT_EQ(bounds["x"].get<double>(), static_cast<double>(live->rect->x));
    EXPECT_EQ(bounds["width"].get<double>(), static_cast<double>(live->rect->width));
    auto facts = enumerated(c.window);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->identity.pid, static_cast<std::uint32_t>(c.pid));
    EXPECT_EQ(facts->identity.image_path, c.path);
    EXPECT_EQ(facts->identity, live->identity);
    EXPECT_EQ(facts->owner_uid, desktop().own_uid());
  }
}

TEST(WindowListing, TitlesAreAlwaysValidUtf8AndFallBackToTheLegacyName) {
  GtkForm form({"--title", "Renomeada"});
  const std::string long_title = "x" + [] {
    std::string many;
    for (int i = 0; i < 40000; ++i) many += "é";
    return many;
  }();
  struct Case {
    const char* what;
    const char* net_wm_name_type;  // empty: the window has no _NET_WM_NAME
    std::string net_wm_name;
    const char* wm_name_type;
    std::string wm_name;
    std::string title;
  };
  const Case cases[] = {
      {"invalid UTF-8", "UTF8_STRING", "Ol\xc3\xa1 \xff!", "STRING", "ignorado", "Olá \uFFFD!"},
      {"legacy name in Latin-1", "", "", "STRING", "Caf\xe9", "Café"},
      {"legacy name in UTF-8", "", "", "UTF8_STRING", "Ação", "Ação"},
      {"legacy name as compound text", "", "", "COMPOUND_TEXT", "Ma\xe7\xe3", "Maçã"},
      // 64 KiB are read: the character the cut splits is left out, none is made up.
      {"a very long title", "UTF8_STRING", long_title, "STRING", "", long_title.substr(0, 65535)},
  };
  Agent agent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    x::set_text_property(form.window(), "_NET_WM_NAME", c.net_wm_name_type, c.net_wm_name);
    x::set_text_property(form.window(), "WM_NAME", c.wm_name_type, c.wm_name);
    const Json listing = agent.ok("window.list");
    const Json* window = listed(listing, form.window());
    ASSERT_NE(window, nullptr);
    const std::string title = (*window)["title"].get<std::string>();
    // A short note on failure: the long title would flood the log.
    EXPECT_TRUE(title == c.title) << title.size() << " bytes: " << title.substr(0, 40);
  }
}

TEST(WindowListing, TopmostWindowComesFirstAndTakesThePointer) {
  GtkForm lower({"--title", "Primeira", "--pos", "300,300"});
  GtkForm upper({"--title", "Segunda", "--pos", "360,340"});
  const WindowId a = lower.window(), b = upper.window();
  Agent agent;
  auto order = [&] {
    std::vector<WindowId> seen;
    const Json listing = agent.ok("window.list");
    for (const Json& window : listing["windows"]) {
      const WindowId id = window["window_id"].get<WindowId>();
      if (id == a || id == b) seen.push_back(id);
    }
    return seen;
  };
  // A point both windows cover.
  auto shared_point = [&] {
    const ScreenRect ra = *desktop().live_window(a)->rect, rb = *desktop().live_window(b)->rect;
    return ScreenPoint{(std::max(ra.x, rb.x) + std::min(ra.x + ra.width, rb.x + rb.width)) / 2.0,
                       (std::max(ra.y, rb.y) + std::min(ra.y + ra.height, rb.y + rb.height)) / 2.0};
  };
  struct Case {
    const char* what;
    WindowId raised;
    bool without_stacking_list;  // the window manager publishes only the plain client list
  };
  // The window manager focuses and raises a new window in its own time: the later one settles on top before the
  // cases begin, so no late focus of a window just shown undoes a case's raise.
  desktop().activate_window(b, {});
  ASSERT_TRUE(eventually([&] { return order() == std::vector<WindowId>{b, a}; }));
  const Case cases[] = {
      {"first raised", a, false},
      {"second raised", b, false},
      {"first raised, read from the frames", a, true},
      {"second raised, read from the frames", b, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desktop().activate_window(c.raised, {});
    ASSERT_EQ(desktop().active_window(), std::optional<WindowId>(c.raised));
    if (c.without_stacking_list) x::delete_root_property("_NET_CLIENT_LIST_STACKING");
    const WindowId other = c.raised == a ? b : a;
    EXPECT_EQ(order(), (std::vector<WindowId>{c.raised, other}));
    const ScreenPoint point = shared_point();
    EXPECT_EQ(desktop().window_at_point(point), std::optional<WindowId>(c.raised));
    // X coordinates are 16-bit: a point one wrap further on is on no window, not on the one it would wrap to.
    EXPECT_EQ(desktop().window_at_point(ScreenPoint{point.x + 65536, point.y}), std::nullopt);
  }
}

TEST(WindowListing, UntitledMinimisedAndOtherDesktopWindows) {
  GtkForm untitled({"--untitled"});
  GtkForm empty_title({"--title", ""});
  GtkForm minimised({"--title", "Minimizada"});
  GtkForm elsewhere({"--title", "Noutra área"});
  GtkForm everywhere({"--title", "Em todas as áreas"});
  x::iconify(minimised.window());
  x::send_to_desktop(elsewhere.window(), 1);
  x::send_to_desktop(everywhere.window(), 0xFFFFFFFF);
  ASSERT_TRUE(eventually([&] {
    auto m = enumerated(minimised.window());
    auto e = enumerated(elsewhere.window());
    auto a = enumerated(everywhere.window());
    return m && m->minimised && e && e->cloaked && a && !a->cloaked && desktop().live_window(everywhere.window());
  }));

  struct Case {
    const char* what;
    WindowId window;
    bool listed;
    bool available;
  };
  const Case cases[] = {
      {"without a name", untitled.window(), false, false},
      {"with an empty title", empty_title.window(), false, false},
      {"minimised", minimised.window(), true, false},
      {"on another desktop", elsewhere.window(), false, false},
      {"on every desktop", everywhere.window(), true, true},
  };
  Agent agent;
  const Json listing = agent.ok("window.list");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Json* window = listed(listing, c.window);
    ASSERT_EQ(window != nullptr, c.listed);
    if (window) {
      EXPECT_EQ((*window)["available"], c.available);
    }
  }
  // A minimised window keeps the rectangle it had on the screen.
  auto live = desktop().live_window(minimised.window());
  ASSERT_TRUE(live && live->rect);
  EXPECT_TRUE(live->minimised);
  EXPECT_GT(live->rect->width, 0);
}

TEST(WindowListing, AnotherUsersWindowIsListedButNeitherReadNorTouched) {
  Xterm alien({"-T", "Alheia"}, /*as_nobody=*/true);
  GtkForm own({"--title", "Própria"});
  desktop().activate_window(own.window(), {});
  ASSERT_EQ(desktop().active_window(), std::optional<WindowId>(own.window()));
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  auto live = desktop().live_window(alien.window());
  ASSERT_TRUE(live);
  EXPECT_EQ(live->owner_uid, nobody->pw_uid);

  Agent agent;
  agent.grant({alien.window()});
  ASSERT_NE(listed(agent.ok("window.list"), alien.window()), nullptr);
  const std::string refused = "not_granted: " + std::string(platform_messages().foreign_window);
  const Json id = alien.window();
  struct Case {
    const char* tool;
    Json args;
  };
  const Case cases[] = {
      {"screen.capture", Json{{"mode", "pixels"}, {"ask", "q"}, {"window_id", id}}},
      {"find_element", Json{{"window_id", id}, {"query", "Alheia"}}},
      {"window.focus", Json{{"window_id", id}}},
  };
  const auto pointer_before = x::pointer();
  const auto active_before = desktop().active_window();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(outcome(agent.call(c.tool, c.args)), refused);
  }
  EXPECT_EQ(desktop().active_window(), active_before);
  EXPECT_EQ(active_before, std::optional<WindowId>(own.window()));
  EXPECT_EQ(x::pointer(), pointer_before);
  // The platform itself refuses to hand out the window's accessible object.
  auto element = desktop().window_element(alien.window());
  ASSERT_FALSE(element);
  EXPECT_EQ(element.error().kind, AxFault::Kind::access_denied);
}

TEST(WindowListing, FocusRestoresRaisesAndActivatesAMinimisedWindow) {
  GtkForm form({"--title", "Restaurada"});
  GtkForm above({"--title", "Por cima"});
  x::iconify(form.window());
  ASSERT_TRUE(eventually([&] {
    auto live = desktop().live_window(form.window());
    return live && live->minimised;
  }));
  Agent agent;
  agent.grant({form.window()});
  const Json raised = agent.ok("window.focus", Json{{"window_id", form.window()}});
  EXPECT_EQ(raised["raised"], true);
  EXPECT_EQ(raised["window_id"], form.window());
  EXPECT_EQ(desktop().active_window(), std::optional<WindowId>(form.window()));
  auto live = desktop().live_window(form.window());
  ASSERT_TRUE(live && live->rect);
  EXPECT_FALSE(live->minimised);
  // On top: the window's own centre belongs to it again.
  const ScreenPoint centre{live->rect->x + live->rect->width / 2.0, live->rect->y + live->rect->height / 2.0};
  EXPECT_EQ(desktop().window_at_point(centre), std::optional<WindowId>(form.window()));
}

TEST(WindowListing, WindowThatClosedMeanwhileIsGoneNotFatal) {
  auto form = std::make_unique<GtkForm>(std::vector<std::string>{"--title", "Efêmera"});
  const WindowId id = form->window();
  ASSERT_TRUE(eventually([&] {
    auto root = desktop().window_element(id);
    return root && *root;
  }));
  ElementHandle root = *desktop().window_element(id);
  auto rect = desktop().live_window(id)->rect;
  ASSERT_TRUE(rect);
  Agent agent;
  agent.grant({id});
  form.reset();
  ASSERT_TRUE(eventually([&] { return !desktop().live_window(id); }));

  // Every read of the closed window answers "gone" in its own way; none of them ends the process.
  EXPECT_EQ(desktop().capture_window(id, static_cast<std::int32_t>(rect->width), static_cast<std::int32_t>(rect->height)),
            std::nullopt);
  auto element = desktop().window_element(id);
  EXPECT_TRUE(!element || !*element);
  EXPECT_TRUE(desktop().children(root).items.empty());
  EXPECT_FALSE(desktop().bounds(root));
  EXPECT_EQ(desktop().value(root), std::nullopt);
  desktop().activate_window(id, {});
  EXPECT_NE(desktop().active_window(), std::optional<WindowId>(id));
  EXPECT_EQ(agent.call("screen.capture", Json{{"mode", "pixels"}, {"ask", "q"}, {"window_id", id}}).error().code,
            ErrorCode::target_gone);
  EXPECT_FALSE(agent.call("find_element", Json{{"window_id", id}, {"query", "Enviar"}}));
}

// The server gives a client that connects after another has gone that client's slot, and with it the same window
// ids. Every other client (the test's own connections, and the accessibility registry, which joins the display
// once the first accessible program has started) is connected before the clients of these cases.
void connect_other_clients_first() {
  desktop();
  x::pointer();
  GtkForm first_accessible({"--title", "Primeira"});
  ASSERT_TRUE(accessible(first_accessible.window()));
}

TEST(WindowListing, AGrantDoesNotPassToTheNextProgramGivenTheWindowsId) {
  connect_other_clients_first();
  Agent agent;
  WindowId id = 0;
  {
    GtkForm granted({"--title", "Concedida"});
    id = granted.window();
    agent.grant({id});
  }
  ASSERT_TRUE(eventually([&] { return !x::window_exists(id); }));
  GtkForm next({"--title", "Outro programa"});
  ASSERT_EQ(next.window(), id) << "the server gave the next program other window ids; there is nothing to show";
  ASSERT_NE(listed(agent.ok("window.list"), id), nullptr);

  // Each tool refuses it as it meets a granted window that has closed.
  const std::string window = int_text(id);
  const std::string captured = "target_gone: " + fill(msg::window_gone, {window});
  const std::tuple<std::string_view, Json, std::string> reaches[] = {
      {"screen.capture", Json{{"window_id", id}}, captured},
      {"screen.capture", Json{{"mode", "pixels"}, {"ask", "q"}, {"window_id", id}}, captured},
      {"find_element", Json{{"window_id", id}, {"query", "Enviar"}},
       "forbidden_target: " + fill(platform_messages().window_not_accessible, {window})},
      {"window.focus", Json{{"window_id", id}}, "forbidden_target: " + fill(msg::focus_window_gone, {window})},
  };
  for (const auto& [tool, args, refused] : reaches) EXPECT_EQ(outcome(agent.call(tool, args)), refused) << tool;

  // Granted anew, the id holds the window it names now.
  agent.grant({id});
  EXPECT_EQ(agent.ok("window.focus", Json{{"window_id", id}})["raised"], true);
}

TEST(WindowListing, AWindowGivenTheIdOfOneThatEndedIsANewWindowEvenOfTheSameProgram) {
  connect_other_clients_first();
  auto client_window = [] {
    Display* client = XOpenDisplay(nullptr);
    const Window window = XCreateSimpleWindow(client, DefaultRootWindow(client), 0, 0, 50, 50, 0, 0, 0);
    XSync(client, False);
    return std::pair{client, static_cast<WindowId>(window)};
  };
  auto [first, id] = client_window();
  const auto before = desktop().live_window(id);
  ASSERT_TRUE(before);
  XCloseDisplay(first);
  ASSERT_TRUE(eventually([&] { return !x::window_exists(id); }));
  auto [second, again] = client_window();
  ASSERT_EQ(again, id) << "the server gave the next client other window ids; there is nothing to compare";
  const auto after = desktop().live_window(id);
  ASSERT_TRUE(after);
  // This test owns both windows: only the platform's count of the windows under the id tells them apart.
  EXPECT_EQ(before->identity.pid, std::optional<std::uint32_t>(static_cast<std::uint32_t>(getpid())));
  EXPECT_EQ(after->identity.pid, before->identity.pid);
  EXPECT_EQ(after->identity.image_path, before->identity.image_path);
  EXPECT_NE(after->identity.instance, before->identity.instance);
  // While it lives, the window keeps its count.
  EXPECT_EQ(desktop().live_window(id)->identity, after->identity);
  XCloseDisplay(second);
}

TEST(WindowListing, ErrorsOfTheServerAreValues) {
  // A request naming a window that does not exist draws BadWindow, which Xlib's own handler answers by ending
  // the process.
  auto connection = x11::Connection::open();
  ASSERT_TRUE(connection) << connection.error();
  x11::Session session = (*connection)->session();
  x11::ErrorTrap trap(session);
  XWindowAttributes attributes;
  EXPECT_EQ(XGetWindowAttributes(session.display(), 0x1FFFFFF0, &attributes), 0);
  EXPECT_EQ(trap.finish(), BadWindow);
  x11::ErrorTrap clean(session);
  EXPECT_NE(XGetWindowAttributes(session.display(), session.root(), &attributes), 0);
  EXPECT_EQ(clean.finish(), 0);
}

TEST(WindowListing, ClientsThatTakePingsAnswerThem) {
  // Typing through rebound keycodes relies on the answer: a client answers once it has read what came before.
  GtkForm form({"--title", "Pingada"});
  Xterm terminal({"-T", "Sem ping"});
  auto connection = x11::Connection::open();
  ASSERT_TRUE(connection) << connection.error();
  x11::Session session = (*connection)->session();
  EXPECT_TRUE(x11::ping_client(session, static_cast<xcb_window_t>(form.window()), 41, 5s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(x11::ping_client(session, static_cast<xcb_window_t>(terminal.window()), 42, 5s));
  // A client that does not take pings is not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(WindowListing, ServerThatGoesAwayLeavesTheProcessRunning) {
  Program server({{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, {}, false});
  auto number = server.line();
  ASSERT_TRUE(number);
  const std::string display = ":" + *number;
  auto opened = open_linux_desktop(display.c_str());
  ASSERT_TRUE(opened) << opened.error();
  DesktopPlatform& own = **opened;
  own.ensure_prepared();
  ASSERT_TRUE(own.enumerate_windows());
  EXPECT_EQ(own.virtual_screen(), (ScreenRect{0, 0, 640, 480}));
  ASSERT_TRUE(own.capture_screen(ScreenRect{0, 0, 640, 480}));

  server.stop();
  InputEvent move;
  move.point = {10, 10};
  EXPECT_FALSE(own.enumerate_windows());
  EXPECT_EQ(own.live_window(1), std::nullopt);
  EXPECT_EQ(own.capture_screen(ScreenRect{0, 0, 640, 480}), std::nullopt);
  EXPECT_EQ(own.ready_input(std::span<const InputEvent>(&move, 1), {}), 0u);
  EXPECT_EQ(own.inject(std::span<const InputEvent>(&move, 1), std::nullopt, {}), InputDelivery{});
  EXPECT_EQ(own.virtual_screen(), ScreenRect{});
  EXPECT_EQ(own.active_window(), std::nullopt);
  opened->reset();
}

}  // namespace
}  // namespace qm::computer::desktop_test
