// The command: a port for a running relay, the browser pointed at it, and the outcome sent to every window.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/json_text.hpp"
#include "google_login/google_login.hpp"
#include "app/dispatch.hpp"
#include "loopback_client.hpp"
#include "support/fake_event_sink.hpp"
#include "support/fake_window_host.hpp"

namespace {

using namespace qm::google_login;
using namespace std::chrono_literals;
using qm::test::converse;
using qm::test::http_request;
using qm::test::status_line;

// A complete config with the three fields start accepts; successful cases pair it with kState, and
// posted bodies must carry that same state.
constexpr const char* kConfig = R"({"apiKey":"key-1","authDomain":"example.firebaseapp.com","projectId":"example"})";
constexpr const char* kState = "fedcba9876543210fedcba9876543210";

// A launcher that opens nothing and remembers what it was asked to open.
struct RecordingLauncher {
  // Shared rather than owned, so every copy of the Launcher handed out appends to the one list
  // this struct reads back.
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  qm::Status result;
  Launcher launcher() const {
    // Both captures are taken when launcher() is called, so result must be set before that call,
    // as the failure test does.
    return [opened = opened, result = result](const std::string& url) {
      opened->push_back(url);
      return result;
    };
  }
};

// Every case starts from these options so its relays run with the same fixed RelayTimings; tests
// that need a hook add it to the returned copy.
GoogleLoginOptions quick_options() {
  GoogleLoginOptions options;
  options.relay.timings = RelayTimings{30s, 3s, 10s};
  return options;
}

// Ports of the loopback listeners this process holds. Relays of earlier cases may still be closing theirs, so
// a check compares sets: nothing may be added.
std::set<std::uint16_t> listening_ports() {
  std::set<std::uint16_t> ports;
  // Each open descriptor is probed: getsockname fails on anything that is not a socket, and only
  // IPv4 sockets with SO_ACCEPTCONN set count, so connected clients and files are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) == 0 && listening)
      ports.insert(ntohs(address.sin_port));
  }
  return ports;
}

// True when every port listening now was already listening in before; ports closed since then do
// not matter. Both sets are sorted, which std::ranges::includes needs.
bool no_listener_added(const std::set<std::uint16_t>& before) {
  return std::ranges::includes(before, listening_ports());
}

// rest is spliced in after the state member, so it must start with a comma or be empty:
// post_body("s", R"(,"id_token":"t")") gives {"state":"s","id_token":"t"}.
std::string post_body(const std::string& state, const std::string& rest) {
  return "{\"state\":" + qm::json_string_literal(state) + rest + "}";
}

// The exact bytes the relay answers to an accepted post; tests compare the whole reply, so any
// header change shows up.
const std::string k204 =
    "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
    "Connection: close\r\n\r\n";

TEST(GoogleLoginStart, RefusedBeforeAnythingStarts) {
  struct Case {
    std::string config, state, error;
  };
  // Parse errors come first. Then the object and the three-element array forms both reach the same
  // empty-field check, and only a valid config reaches the empty-state check.
  const Case cases[] = {
      {"{}", kState, "invalid relay config: missing field `apiKey` at line 1 column 2"},
      {R"(["k","d"])", kState,
       "invalid relay config: invalid length 2, expected struct RelayConfig with 3 elements at line 1 column 9"},
      {"7", kState, "invalid relay config: invalid type: integer `7`, expected struct RelayConfig at line 1 column 1"},
      {"not json", kState, "invalid relay config: expected ident at line 1 column 2"},
      {R"({"apiKey":"k","authDomain":"d","projectId":5})", kState,
       "invalid relay config: invalid type: integer `5`, expected a string at line 1 column 44"},
      // The config is judged before the state.
      {R"({"apiKey":"","authDomain":"d","projectId":"p"})", "", "relay config is missing the Firebase fields"},
      {R"({"apiKey":"k","authDomain":"","projectId":"p"})", kState, "relay config is missing the Firebase fields"},
      {R"(["k","d",""])", kState, "relay config is missing the Firebase fields"},
      {kConfig, "", "relay state is empty"},
  };
  // Taken once before all cases, so the final check covers listeners left by every case together.
  const auto before = listening_ports();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    qm::test::FakeEventSink app;
    RecordingLauncher browser;
    auto options = quick_options();
    bool thread_asked = false;
    // The hook still starts the thread, so a case that wrongly got this far would run normally and
    // only the flag would catch it.
    options.relay.start_thread = [&](std::function<void()> body) {
      thread_asked = true;
      return start_unnamed_detached(std::move(body));
    };
    auto port = google_login_start(app, c.config, c.state, browser.launcher(), options);
    // A refusal must leave no side effect: no thread asked for and nothing opened in the browser.
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), c.error);
    EXPECT_FALSE(thread_asked);
    EXPECT_TRUE(browser.opened->empty());
  }
  EXPECT_TRUE(no_listener_added(before));
}

// The outcome reaches every window with exactly one member; the payload carries neither port nor state.
TEST(GoogleLoginStart, OutcomeReachesTheWindows) {
  struct Case {
    std::string posted;  // after the state
    std::string event;
  };
  // The last two rows differ: an empty error string passes through as is, while an empty id_token
  // becomes the google_login_failed error.
  const Case cases[] = {
      {R"(,"id_token":"google-id-token")", R"(google-login {"idToken":"google-id-token"})"},
      {R"(,"error":"auth/user-cancelled")", R"(google-login {"error":"auth/user-cancelled"})"},
      {R"(,"error":"")", R"(google-login {"error":""})"},
      {R"(,"id_token":"")", R"(google-login {"error":"google_login_failed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posted);
    qm::test::FakeEventSink app;
    RecordingLauncher browser;
    auto port = google_login_start(app, kConfig, kState, browser.launcher(), quick_options());
    ASSERT_TRUE(port) << port.error();
    // The browser is sent once, to localhost on the port start returned.
    EXPECT_EQ(*browser.opened, std::vector<std::string>{"http://localhost:" + std::to_string(*port) + "/"});
    EXPECT_EQ(converse(*port, {{http_request("POST", "/relay", *port, post_body(kState, c.posted))}}).bytes, k204);
    EXPECT_EQ(app.wait_for_event_texts(1), std::vector<std::string>{c.event});
    // One delivered post ends the relay, so its port refuses the next connection.
    EXPECT_TRUE(qm::test::refuses_connections(*port));
  }
}

TEST(GoogleLoginStart, ConfigFormsAndWhatThePageReceives) {
  struct Case {
    std::string config;
    std::string config_line;
  };
  // Members beyond apiKey, authDomain and projectId are dropped before the page is built, and the
  // array form maps by position to the same three names.
  const Case cases[] = {
      {R"({"measurementId":"G-SECRET","apiKey":"k","authDomain":"d","projectId":"p","appId":"1:2"})",
       R"(const CONFIG = {"apiKey":"k","authDomain":"d","projectId":"p"};)"},
      {R"(["k","d","p"])", R"(const CONFIG = {"apiKey":"k","authDomain":"d","projectId":"p"};)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    qm::test::FakeEventSink app;
    RecordingLauncher browser;
    auto port = google_login_start(app, c.config, kState, browser.launcher(), quick_options());
    ASSERT_TRUE(port) << port.error();
    const auto page = converse(*port, {{http_request("GET", "/", *port)}}).bytes;
    // The CONFIG line must stand on a line of its own, with the members in exactly this order.
    EXPECT_NE(page.find("\n" + c.config_line + "\n"), std::string::npos);
    EXPECT_EQ(page.find("G-SECRET"), std::string::npos);
    EXPECT_EQ(page.find("appId"), std::string::npos);
    // A post with only the state ends the relay and yields one event, so no relay outlives its
    // case.
    converse(*port, {{http_request("POST", "/relay", *port, post_body(kState, ""))}});
    EXPECT_EQ(app.wait_for_event_texts(1).size(), 1u);
  }
}

// When the result could never reach the program, the relay is gone before the command answers.
TEST(GoogleLoginStart, FailuresAfterTheRelayStartedStopIt) {
  struct Case {
    std::string name;
    qm::Status launch;
    qm::Status waiter;
    std::string error;
  };
  // Each error text is a fixed prefix followed by the message of the failing hook.
  const Case cases[] = {
      {"browser", qm::fail("no default browser for http"), {}, "could not open the system browser: no default browser for http"},
      {"waiter", {}, qm::fail("Resource temporarily unavailable (os error 11)"),
       "could not start the sign-in waiter: Resource temporarily unavailable (os error 11)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qm::test::FakeEventSink app;
    RecordingLauncher browser;
    browser.result = c.launch;
    auto options = quick_options();
    // The waiter hook never runs its body; its Status alone decides whether start succeeds.
    options.start_waiter = [result = c.waiter](std::function<void()>) { return result; };
    auto port = google_login_start(app, kConfig, kState, browser.launcher(), options);
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error(), c.error);
    // The launcher is called in both cases, so the waiter failure comes after the browser was
    // asked to open.
    ASSERT_EQ(browser.opened->size(), 1u);
    const auto opened_port = static_cast<std::uint16_t>(std::stoi(browser.opened->front().substr(17)));
    // The listener must already be closed when start returns the error, and no window may have
    // heard anything.
    EXPECT_TRUE(qm::test::refuses_connections(opened_port));
    EXPECT_TRUE(app.recorded_events().empty());
  }
}

TEST(GoogleLoginStart, RelayThreadThatCannotStart) {
  qm::test::FakeEventSink app;
  RecordingLauncher browser;
  auto options = quick_options();
  // A relay thread that cannot start must abort the sign-in before the browser is asked to open.
  options.relay.start_thread = [](std::function<void()>) -> qm::Status {
    return qm::fail("Resource temporarily unavailable (os error 11)");
  };
  const auto before = listening_ports();
  auto port = google_login_start(app, kConfig, kState, browser.launcher(), options);
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error(), "could not start the sign-in relay: Resource temporarily unavailable (os error 11)");
  EXPECT_TRUE(browser.opened->empty());
  EXPECT_TRUE(no_listener_added(before));  // the listener went with the thread that never ran
}

// Several sign-ins at once: each its own port, state and event.
TEST(GoogleLoginStart, ConcurrentSignInsAreIndependent) {
  qm::test::FakeEventSink app;
  RecordingLauncher browser;
  auto first = google_login_start(app, kConfig, "state-one", browser.launcher(), quick_options());
  auto second = google_login_start(app, kConfig, "state-two", browser.launcher(), quick_options());
  ASSERT_TRUE(first && second);
  // Distinct ports show that each start opened its own listener.
  EXPECT_NE(*first, *second);
  // Each relay knows only its own state.
  EXPECT_EQ(status_line(converse(*first, {{http_request("POST", "/relay", *first, post_body("state-two", R"(,"id_token":"x")"))}}).bytes),
            "HTTP/1.1 403 Forbidden");
  // The rejected post left the first relay running, since it still delivers its own state below.
  converse(*second, {{http_request("POST", "/relay", *second, post_body("state-two", R"(,"id_token":"two")"))}});
  EXPECT_EQ(app.wait_for_event_texts(1), std::vector<std::string>{R"(google-login {"idToken":"two"})"});
  converse(*first, {{http_request("POST", "/relay", *first, post_body("state-one", R"(,"id_token":"one")"))}});
  // wait_for_event_texts returns every event so far in arrival order, so the second relay's event
  // stays first.
  EXPECT_EQ(app.wait_for_event_texts(2), (std::vector<std::string>{R"(google-login {"idToken":"two"})", R"(google-login {"idToken":"one"})"}));
}

// Counts deliveries so the test can check that the dispatcher answers each command exactly once.
class RecordingReply : public qm::app::Reply {
 public:
  bool ok = false;
  std::string text;
  int answers = 0;

 protected:
  void deliver(bool success, std::string json) override {
    ok = success;
    text = std::move(json);
    ++answers;
  }
};

TEST(GoogleLoginCommand, ThroughTheDispatcher) {
  qm::test::FakeEventSink app;
  qm::test::FakeWindowHost windows;
  RecordingLauncher browser;
  qm::app::CommandTable table;
  bind_google_login_command(table, browser.launcher(), quick_options());
  // dispatch_command returns true whenever the command is found; a failing command shows only in
  // the reply's ok flag and text.
  auto call = [&](qm::Json payload) {
    auto reply = std::make_shared<RecordingReply>();
    EXPECT_TRUE(qm::app::dispatch_command(table, {app, windows, qm::app::unavailable_global_shortcuts()},
                                          {"google_login_start", std::move(payload), "login", reply}));
    EXPECT_EQ(reply->answers, 1);
    return reply;
  };

  // The config must arrive as JSON text, not as an object.
  auto as_object = call(qm::Json{{"config", qm::Json::parse(kConfig)}, {"state", kState}});
  EXPECT_FALSE(as_object->ok);
  // Argument errors and start errors both arrive as JSON string literals in the reply text.
  EXPECT_EQ(as_object->text,
            qm::json_string_literal("invalid args `config` for command `google_login_start`: invalid type: map, expected a string"));
  EXPECT_TRUE(browser.opened->empty());

  auto refused = call(qm::Json{{"config", "{}"}, {"state", kState}});
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->text, qm::json_string_literal("invalid relay config: missing field `apiKey` at line 1 column 2"));

  auto started = call(qm::Json{{"config", kConfig}, {"state", kState}});
  ASSERT_TRUE(started->ok) << started->text;
  // The success text is the port alone; turning it into a number and back must give the same text,
  // so quotes or spaces would fail.
  const auto port = static_cast<std::uint16_t>(std::stoi(started->text));
  EXPECT_EQ(started->text, std::to_string(port));  // a bare JSON number
  EXPECT_EQ(*browser.opened, std::vector<std::string>{"http://localhost:" + std::to_string(port) + "/"});
  // A post to the relay opened by the command ends in the same event a direct start gives.
  converse(port, {{http_request("POST", "/relay", port, post_body(kState, R"(,"id_token":"t")"))}});
  EXPECT_EQ(app.wait_for_event_texts(1), std::vector<std::string>{R"(google-login {"idToken":"t"})"});
}

}  // namespace
