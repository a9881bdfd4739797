// The relay page's script, run by Node against fake Firebase modules and the real relay: what it shows, what it
// posts back, and that the inserted config and state reach the SDK and the relay unchanged.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/json_text.hpp"
#include "google_login/google_login.hpp"
#include "loopback_client.hpp"
#include "support/fake_event_sink.hpp"

// Declared here so posix_spawn can hand the child this process's own environment.
extern char** environ;

namespace {

using namespace qm::google_login;
using namespace std::chrono_literals;

// These values mix quotes, backslashes, newlines, a closing script tag, kLineSeparator, non-ASCII
// letters and HTML-special characters. Any escaping slip while inserting them into the page then
// changes what the SDK or the relay receives.
const std::string kLineSeparator = "\xE2\x80\xA8";
const std::string kApiKey = "key</script><script>alert(1)</script>\"\\";
const std::string kAuthDomain = "example.firebaseapp.com" + kLineSeparator;
const std::string kProjectId = "example\n\u00e9";
const std::string kState = "0123456789abcdef\"\\\n<" + kLineSeparator + ">&/";

const std::string kConfirming = "Confirmando a entrada no Quillmora…";
const std::string kDone = "Tudo certo. Pode voltar ao Quillmora.";
const std::string kNotCompleted = "Não foi possível completar a entrada. Volte ao Quillmora e tente de novo.";
const std::string kFailed =
    "A entrada com Google não completou neste navegador. Volte ao Quillmora e use e-mail e senha — nada foi bloqueado.";

std::string config_text() {
  qm::OrderedJson config;
  config["apiKey"] = kApiKey;
  config["authDomain"] = kAuthDomain;
  config["projectId"] = kProjectId;
  // appId is extra so the tests can check that the page hands only the three Firebase fields to
  // initializeApp.
  config["appId"] = "not-for-the-page";
  return qm::json_text(config);
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  // With PATH unset the search falls back to /usr/bin and /bin; entries are tried in order and the
  // first executable match wins.
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto cut = rest.find(':');
    const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, cut)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    // The last entry has no colon, so npos ends the loop after that entry is tried.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return std::nullopt;
}

struct Finished {
  int status = -1;
  std::string out;
};

// Runs a program with its standard output captured; the rest of its environment is ours.
Finished run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  Finished finished;
  int out[2];
  // If the pipe cannot be made, status stays -1 and out stays empty.
  if (::pipe2(out, O_CLOEXEC) != 0) return finished;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the child a stdout without close-on-exec, while both original pipe ends close at
  // exec.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args.front() must be a full path such as find_program
  // returns.
  const int spawned = posix_spawn(&pid, args.front().c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is already closed, so read sees end of file once the child exits and
  // its copy closes.
  if (spawned == 0) {
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) finished.out.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal also reports -1, the same as a failed spawn.
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(out[0]);
  return finished;
}

// Runs the stand-in browser on the address and answers what it printed.
std::string run_browser(const std::string& node, const std::string& address, const qm::Json& scenario) {
  const std::string script = std::string(QM_SOURCE_DIR) + "/tests/integration/google_login/page_harness/browser.mjs";
  // The scenario travels as one JSON argument; only the printed output is kept and the exit status
  // is ignored.
  return run_program({node, "--no-warnings", script, address, scenario.dump()}).out;
}

class RelayPageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = find_program("node");
    if (!found) GTEST_SKIP() << "node is not installed";
    // The stand-in browser replaces Google's CDN through module hooks, which older Node releases lack.
    if (run_program({*found, "-e", "process.exit(typeof require('node:module').register === 'function' ? 0 : 1)"})
            .status != 0)
      GTEST_SKIP() << "this node cannot register module hooks";
    node_ = *found;
  }

  // Starts a sign-in whose browser is the stand-in running `scenario`; answers its report.
  qm::Json sign_in(qm::test::FakeEventSink& app, const qm::Json& scenario, std::uint16_t& port) {
    std::string printed;
    Launcher browser = [&](const std::string& url) -> qm::Status {
      // The relay listens on IPv4 only; a real browser falls back to it when "localhost" is tried as ::1 first.
      std::string address = url;
      address.replace(address.find("localhost"), 9, "127.0.0.1");
      printed = run_browser(node_, address, scenario);
      return {};
    };
    GoogleLoginOptions options;
    options.relay.timings = RelayTimings{30s, 3s, 10s};
    auto started = google_login_start(app, config_text(), kState, browser, options);
    // Failures come back as JSON under a telling key instead of aborting, so the EXPECTs print
    // them.
    if (!started) return qm::Json{{"start error", started.error()}};
    // port is written only when start succeeded.
    port = *started;
    auto report = qm::parse_json(printed);
    return report ? *report : qm::Json{{"unreadable report", printed}};
  }

  static qm::Json post_of(const std::string& member, const std::string& value, int status) {
    qm::OrderedJson body;
    body["state"] = kState;
    body[member] = value;
    return qm::Json{{"path", "/relay"},
                    {"method", "POST"},
                    {"headers", {{"content-type", "application/json"}}},
                    {"body", qm::json_text(body)},
                    {"status", status}};
  }

  std::string node_;
};

TEST_F(RelayPageScript, FirstVisitStartsTheGoogleRedirectWithTheConfigUnchanged) {
  qm::test::FakeEventSink app;
  std::uint16_t port = 0;
  const auto report = sign_in(app, qm::Json::object(), port);
  const qm::Json config = {{"apiKey", kApiKey}, {"authDomain", kAuthDomain}, {"projectId", kProjectId}};
  EXPECT_EQ(report["initializeApp"], config) << report.dump();
  EXPECT_EQ(report["redirect"]["parameters"], (qm::Json{{"prompt", "select_account"}}));
  EXPECT_EQ(report["requests"], qm::Json::array());
  EXPECT_EQ(report["messages"], qm::Json::array());  // still "Abrindo o Google…" while the browser leaves
  // The relay waits for the browser's return.
  EXPECT_EQ(qm::test::status_line(qm::test::converse(port, {{qm::test::http_request("GET", "/", port)}}).bytes),
            "HTTP/1.1 200 OK");
  // No post was made, so no window has heard anything.
  EXPECT_TRUE(app.recorded_events().empty());
}

TEST_F(RelayPageScript, ReturnFromGooglePostsBackAndTheWindowsHear) {
  struct Case {
    std::string name;
    qm::Json scenario;
    qm::Json request;
    std::vector<std::string> messages;
    std::string event;
  };
  const Case cases[] = {
      {"signed in: the Google credential's ID token",
       {{"returning", true}, {"googleIdToken", "google-oauth-id-token"}},
       post_of("id_token", "google-oauth-id-token", 204),
       {kConfirming, kDone},
       R"(google-login {"idToken":"google-oauth-id-token"})"},
      {"signed in without a Google ID token",
       {{"returning", true}},
       post_of("error", "google_id_token_missing", 204),
       {kConfirming, kFailed},
       R"(google-login {"error":"google_id_token_missing"})"},
      {"failure with a code",
       {{"fail", {{"code", "auth/network-request-failed"}, {"message", "offline"}}}},
       post_of("error", "auth/network-request-failed", 204),
       {kFailed},
       R"(google-login {"error":"auth/network-request-failed"})"},
      {"failure without a code",
       {{"fail", {{"message", "boom"}}}},
       post_of("error", "Error: boom", 204),
       {kFailed},
       R"(google-login {"error":"Error: boom"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qm::test::FakeEventSink app;
    std::uint16_t port = 0;
    const auto report = sign_in(app, c.scenario, port);
    EXPECT_EQ(report["requests"], qm::Json::array({c.request})) << report.dump();
    EXPECT_EQ(report["messages"], qm::Json(c.messages));
    EXPECT_EQ(app.wait_for_event_texts(1), std::vector<std::string>{c.event});
  }
}

TEST_F(RelayPageScript, SdkThatCannotLoadIsReportedAsFailure) {
  qm::test::FakeEventSink app;
  std::uint16_t port = 0;
  // The offline scenario makes the SDK import fail; the page posts that error text as is, and the
  // text names the module it could not fetch.
  const auto report = sign_in(app, qm::Json{{"offline", true}}, port);
  ASSERT_EQ(report["requests"].size(), 1u) << report.dump();
  const auto body = qm::parse_json(report["requests"][0]["body"].get<std::string>());
  ASSERT_TRUE(body);
  const std::string error = (*body)["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("TypeError: Failed to fetch dynamically imported module: "
                                "https://www.gstatic.com/firebasejs/12.11.0/firebase-"))
      << error;
  EXPECT_EQ(report["messages"], qm::Json::array({kFailed}));
  // The expected event is rebuilt from the same error with json_text, so its escaping must match
  // what the relay emits.
  EXPECT_EQ(app.wait_for_event_texts(1), std::vector<std::string>{"google-login " + qm::json_text(qm::OrderedJson{{"error", error}})});
}

// A relay whose result nobody can take answers 503, and the page says the sign-in did not complete.
TEST_F(RelayPageScript, RelayThatCannotDeliverMakesThePageSaySo) {
  // Starts the relay directly, without google_login_start, so its receiver can be closed before
  // the browser arrives.
  auto relay = start_login_relay(config_text(), kState, RelayOptions{RelayTimings{30s, 3s, 10s}});
  ASSERT_TRUE(relay) << relay.error();
  // With nobody left to take the result, the relay answers the page's post with 503.
  relay->receiver.close();
  const auto printed = run_browser(node_, "http://127.0.0.1:" + std::to_string(relay->port) + "/",
                                   qm::Json{{"returning", true}, {"googleIdToken", "t"}});
  const auto report = qm::parse_json(printed);
  ASSERT_TRUE(report) << printed;
  EXPECT_EQ((*report)["requests"][0]["status"], 503);
  // The page shows the confirming text, then kNotCompleted rather than kFailed.
  EXPECT_EQ((*report)["messages"], qm::Json::array({kConfirming, kNotCompleted}));
}

}  // namespace
