// The computer channel end to end: the real program, started from its own page, connects to a stand-in service
// on loopback; the service grants a GTK window of the private desktop and drives it over the WebSocket as the
// real service would. What the calls did to the window is read back over the accessibility bus and from the
// window's own output, never from the program's answers alone.
#include <atspi/atspi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "integration/channel/test_service.hpp"
#include "program_harness.hpp"

extern char** environ;

namespace {

using namespace qm::desktop_test;
using qm::Json;
using qm::test::ServiceConnection;
using qm::test::TestService;

// The GTK fixture as a process of this test: it says "ready 0x<xid>" once its window is mapped and "clicked N"
// each time its button is pressed.
class FormWindow {
 public:
  explicit FormWindow(std::vector<std::string> args) {
    args.insert(args.begin(), QM_GTK_FORM);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    const int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    output_ = ends[0];
    if (error != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start the GTK fixture: " << std::strerror(error);
      return;
    }
    if (auto ready = line(); ready && ready->starts_with("ready 0x")) xid_ = std::stoull(ready->substr(6), nullptr, 16);
  }
  ~FormWindow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  pid_t pid() const { return pid_; }
  // The X window; 0 when the fixture never reported one.
  unsigned long long xid() const { return xid_; }

  // The next line the fixture printed, waiting at most the limit.
  std::optional<std::string> line(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
        std::string text = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return text;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (output_ < 0 || left.count() <= 0) return std::nullopt;
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  unsigned long long xid_ = 0;
};

// ---- The fixture as assistive technology sees it ---------------------------------------------------------------

struct FieldState {
  std::string text;
  bool focused = false;
};

std::optional<FieldState> read_field(AtspiAccessible* node, const std::string& name, int depth) {
  // GTK forms are shallow; the bound only keeps a broken tree from recursing for ever.
  if (depth > 40) return std::nullopt;
  GError* error = nullptr;
  const AtspiRole role = atspi_accessible_get_role(node, &error);
  g_clear_error(&error);
  if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT) {
    gchar* own_name = atspi_accessible_get_name(node, &error);
    g_clear_error(&error);
    const bool named = own_name && name == own_name;
    g_free(own_name);
    if (named) {
      FieldState state;
      if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        const gint count = atspi_text_get_character_count(text, &error);
        g_clear_error(&error);
        gchar* content = atspi_text_get_text(text, 0, count, &error);
        g_clear_error(&error);
        if (content) state.text = content;
        g_free(content);
        g_object_unref(text);
      }
      if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
        state.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        g_object_unref(states);
      }
      return state;
    }
  }
  const gint children = atspi_accessible_get_child_count(node, &error);
  g_clear_error(&error);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
    g_clear_error(&error);
    if (!child) continue;
    auto found = read_field(child, name, depth + 1);
    g_object_unref(child);
    if (found) return found;
  }
  return std::nullopt;
}

// The text field of that accessible name in the process's windows, read over the accessibility bus itself rather
// than through the program's accessibility code, which is part of what is under test.
std::optional<FieldState> field_of(pid_t pid, const std::string& name) {
  static const bool initialised = [] {
    atspi_init();
    return true;
  }();
  (void)initialised;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return std::nullopt;
  std::optional<FieldState> found;
  GError* error = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop, &error);
  g_clear_error(&error);
  for (gint i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (!app) continue;
    const guint owner = atspi_accessible_get_process_id(app, &error);
    if (!error && static_cast<pid_t>(owner) == pid) found = read_field(app, name, 0);
    g_clear_error(&error);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

// ---- The service's side of the wire -------------------------------------------------------------------------

std::string base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) break;  // padding ends the data
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

class Service {
 public:
  explicit Service(std::shared_ptr<ServiceConnection> connection) : connection_(std::move(connection)) {}

  // One tool call as the service sends it; the whole reply, or null when none came within the bound.
  Json call(const std::string& tool, const Json& args = Json::object()) {
    const std::string id = "call-" + std::to_string(++calls_);
    connection_->send_text(Json{{"id", id}, {"tool", tool}, {"args", args}}.dump());
    // A call walks the accessibility tree or encodes a frame; the bound is for a program that never answers.
    auto frame = connection_->next_frame(60s);
    if (!frame) {
      ADD_FAILURE() << tool << ": no reply from the program";
      return Json();
    }
    EXPECT_TRUE(frame->text) << tool << ": replies are text frames";
    Json reply = Json::parse(frame->data, nullptr, false);
    EXPECT_EQ(reply.value("id", ""), id) << frame->data;
    return reply;
  }

  // The result of a call that must succeed.
  Json ok(const std::string& tool, const Json& args = Json::object()) {
    Json reply = call(tool, args);
    if (reply.is_object() && reply.value("ok", false)) return reply["result"];
    ADD_FAILURE() << tool << " " << args.dump() << " failed: " << reply.dump();
    return Json();
  }

 private:
  std::shared_ptr<ServiceConnection> connection_;
  int calls_ = 0;
};

std::optional<Json> ref_of(const Json& found, const std::string& role, const std::string& title) {
  for (const Json& ref : found.value("refs", Json::array()))
    if (ref["role"] == role && ref["title"] == title) return ref;
  return std::nullopt;
}

TEST(ComputerChannel, TheServiceDrivesAGrantedWindowOfTheDesktopThroughTheProgram) {
  TestService service;
  TempHome home;
  ProgramRun run(home);
  run.wait_loaded("main");
  ASSERT_TRUE(run.eval("main", listen_script("computer-channel", 910001))["value"].is_number());

  // Started after the program's window, so it lies on top where the pointer will reach it.
  FormWindow form({"--title", "Canal de teste", "--pos", "40,40"});
  ASSERT_NE(form.xid(), 0u) << "the GTK fixture did not report its window";
  ASSERT_TRUE(eventually([&] { return field_of(form.pid(), "Nome").has_value(); }))
      << "the fixture's field never showed on the accessibility bus";

  const std::string token = "e2e-token-5c1f";
  const Json started = run.eval(
      "main", bridge_call("computer_channel_start", {{"url", service.url("/desktop/channel")},
                                                     {"token", token},
                                                     {"devUserId", "user-7"},
                                                     {"devOrganizationId", "org-9"}}));
  ASSERT_EQ(started, (Json{{"ok", true}, {"value", nullptr}}));
  auto connection = service.next_connection(30s);
  ASSERT_TRUE(connection) << "the program never opened the channel";

  // The token travels as a header of the upgrade, never in the address.
  const auto& upgrade = connection->request();
  EXPECT_EQ(upgrade.request_line, "GET /desktop/channel HTTP/1.1");
  const auto& headers = upgrade.header_lines;
  EXPECT_NE(std::ranges::find(headers, "authorization: Bearer " + token), headers.end()) << testing::PrintToString(headers);
  EXPECT_NE(std::ranges::find(headers, "x-dev-user-id: user-7"), headers.end());
  EXPECT_NE(std::ranges::find(headers, "x-dev-organization-id: org-9"), headers.end());
  EXPECT_EQ(upgrade.request_line.find(token), std::string::npos);

  // The page learns that the channel is open.
  const Json open_event = {{"detail", Json::object()}, {"status", "open"}};
  EXPECT_TRUE(eventually([&] {
    Json got = run.eval("main", "return window.__got;");
    return got.size() == 1 && got[0]["event"]["event"] == "computer-channel" && got[0]["event"]["payload"] == open_event;
  })) << run.eval("main", "return window.__got;").dump();

  Service driver(connection);
  const Json window_id = form.xid();
  EXPECT_EQ(driver.ok("session.update", {{"scope", {{"window_ids", {window_id}}}}}),
            (Json{{"granted_windows", 1}, {"session", "active"}}));

  // Listed once the window manager has framed it.
  Json listed;
  ASSERT_TRUE(eventually([&] {
    for (const Json& window : driver.ok("window.list").value("windows", Json::array()))
      if (window["window_id"] == window_id) listed = window;
    return !listed.is_null();
  })) << "the fixture never appeared in the window list";
  EXPECT_EQ(listed["title"], "Canal de teste");
  EXPECT_EQ(listed["app"], "gtk_form");

  // A frame of the window: a JPEG whose own header gives the size the answer states.
  const Json frame = driver.ok("screen.capture", {{"mode", "pixels"}, {"ask", "the form"}, {"window_id", window_id}});
  ASSERT_TRUE(frame.is_object());
  EXPECT_EQ(frame["format"], "jpeg");
  const std::string prefix = "data:image/jpeg;base64,";
  const std::string data_url = frame.value("data_url", "");
  ASSERT_TRUE(data_url.starts_with(prefix));
  const std::string jpeg = base64_decode(std::string_view(data_url).substr(prefix.size()));
  EXPECT_EQ(jpeg.size(), frame["bytes"].get<std::size_t>());
  tjhandle decoder = tjInitDecompress();
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  const int header = tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                         static_cast<unsigned long>(jpeg.size()), &width, &height, &subsampling,
                                         &colourspace);
  tjDestroy(decoder);
  ASSERT_EQ(header, 0) << "the capture is not a JPEG";
  EXPECT_GT(width, 100);
  EXPECT_GT(height, 100);
  EXPECT_EQ(width, frame["width"]);
  EXPECT_EQ(height, frame["height"]);

  // A click on the button reaches the fixture's own handler, and takes the focus away from the field, which GTK
  // gave it when the window opened.
  const auto button = ref_of(driver.ok("find_element", {{"window_id", window_id}, {"query", "Enviar"}}), "AXButton", "Enviar");
  ASSERT_TRUE(button) << "the button was not found";
  EXPECT_EQ(driver.ok("mouse.click", {{"element_ref", (*button)["element_ref"]}})["action"], "mouse.click");
  EXPECT_EQ(form.line(), std::optional<std::string>("clicked 1"));
  EXPECT_TRUE(eventually([&] {
    auto state = field_of(form.pid(), "Nome");
    return state && !state->focused;
  })) << "the field kept the focus after the button was clicked";

  // A click on the field gives it the keyboard focus.
  const auto field = ref_of(driver.ok("find_element", {{"window_id", window_id}, {"query", "Nome"}}), "AXTextField", "Nome");
  ASSERT_TRUE(field) << "the field was not found";
  EXPECT_EQ(driver.ok("mouse.click", {{"element_ref", (*field)["element_ref"]}})["action"], "mouse.click");
  EXPECT_TRUE(eventually([&] {
    auto state = field_of(form.pid(), "Nome");
    return state && state->focused;
  })) << "the click did not focus the field";

  // Typed text, accents included, is the field's value.
  const std::string typed = "Olá, canal 42";
  const Json typing = driver.ok("keyboard.type", {{"element_ref", (*field)["element_ref"]}, {"text", typed}});
  EXPECT_EQ(typing["focused"], (Json{{"role", "AXTextField"}, {"title", "Nome"}}));
  EXPECT_TRUE(eventually([&] {
    auto state = field_of(form.pid(), "Nome");
    return state && state->text == typed;
  })) << "the field holds \"" << field_of(form.pid(), "Nome").value_or(FieldState{}).text << "\"";

  // Stopping from the page ends the connection; the service sees it go, and the page hears nothing more.
  EXPECT_EQ(run.eval("main", bridge_call("computer_channel_stop", Json::object())),
            (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(connection->wait_gone(15s)) << "the channel stayed connected after the stop";
  EXPECT_FALSE(connection->next_frame(0ms)) << "a frame came after the last reply";
  EXPECT_EQ(run.eval("main", "return window.__got.length;"), 1);
  EXPECT_TRUE(run.running());
}

}  // namespace
