// Google sign-in through the real program: a page starts the sign-in, the relay's address opens in the default
// browser (a stand-in registered through the XDG folders), and what the relay page posts back reaches every
// window as the event "google-login" — but only when it carries the state the sign-in was started with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "loopback_client.hpp"
#include "program_harness.hpp"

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

// The program runs with a default browser for http and https made for the test: a desktop entry in the run's own
// XDG data folder, chosen in its own mimeapps.list, whose program records the arguments it got.
class GoogleLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_browser(home_, {"http", "https"});
    RunOptions options;
    // The XDG data and config folders are the run's own (ProgramRun points XDG_DATA_HOME and XDG_CONFIG_HOME at
    // them), so the entry above is the only browser the program can find as the default.
    options.env = {"QM_FAKE_BROWSER_LOG=" + log_.string()};
    run_.emplace(home_, options);
    run_->wait_loaded("main");
  }

  // What the browser was started with: its argument count and first argument, once it ran.
  std::optional<std::pair<std::string, std::string>> browser_opened() {
    if (!eventually([&] { return fs::exists(log_); })) return std::nullopt;
    const std::string text = read_text(log_);
    const auto newline = text.find('\n');
    return std::make_pair(text.substr(0, newline), text.substr(newline + 1));
  }

  TempHome home_;
  fs::path log_ = home_.root() / "browser.log";
  std::optional<ProgramRun> run_;
};

TEST_F(GoogleLogin, TheTokenPostedWithTheRightStateReachesEveryWindowAndAForgedPostDoesNot) {
  run_->menu("main", "gate-panel");
  run_->wait_loaded("gate-panel");
  const Json main_listener = run_->eval("main", listen_script("google-login", 920001));
  const Json panel_listener = run_->eval("gate-panel", listen_script("google-login", 920002));
  ASSERT_TRUE(main_listener["value"].is_number()) << main_listener.dump();
  ASSERT_TRUE(panel_listener["value"].is_number()) << panel_listener.dump();

  std::mt19937_64 random(std::random_device{}());
  const std::string state = "state-" + std::to_string(random());
  const std::string config = R"({"apiKey":"test-api-key","authDomain":"quillmora-test.firebaseapp.com",)"
                             R"("projectId":"quillmora-test"})";
  const Json started = run_->eval("main", bridge_call("google_login_start", {{"config", config}, {"state", state}}));
  ASSERT_EQ(started["ok"], true) << started.dump();
  ASSERT_TRUE(started["value"].is_number_unsigned()) << started.dump();
  const auto port = started["value"].get<std::uint16_t>();
  ASSERT_NE(port, 0);

  // The relay's own address went to the browser, whole, as its one argument.
  const auto opened = browser_opened();
  ASSERT_TRUE(opened) << "the default browser was never started";
  EXPECT_EQ(opened->first, "1");
  EXPECT_EQ(opened->second, "http://localhost:" + std::to_string(port) + "/");

  // What the browser then loads is the sign-in page for this state.
  const auto page = qm::test::converse(port, {{qm::test::http_request("GET", "/", port)}});
  EXPECT_EQ(qm::test::status_line(page.bytes), "HTTP/1.1 200 OK");
  EXPECT_NE(qm::test::body_of(page.bytes).find('"' + state + '"'), std::string::npos);

  auto post = [&](const Json& body) {
    const auto answer = qm::test::converse(
        port, {{qm::test::http_request("POST", "/relay", port, body.dump(), "Content-Type: application/json\r\n")}});
    return qm::test::status_line(answer.bytes);
  };
  auto deliveries = [&](const std::string& label) { return run_->eval(label, "return window.__got;"); };

  // Someone who does not know the state is turned away, and the sign-in goes on waiting.
  EXPECT_EQ(post({{"state", state + "x"}, {"id_token", "forged-token"}}), "HTTP/1.1 403 Forbidden");
  EXPECT_FALSE(qm::test::refuses_connections(port));

  // The page's post, as the relay page makes it.
  const std::string token = "google-id-token-" + std::to_string(random());
  EXPECT_EQ(post({{"state", state}, {"id_token", token}}), "HTTP/1.1 204 No Content");

  const auto expected = [&](int handler, const Json& listener) {
    return Json{{"kind", "event"},
                {"handler", handler},
                {"event", {{"event", "google-login"}, {"id", listener["value"]}, {"payload", {{"idToken", token}}}}}};
  };
  EXPECT_TRUE(eventually([&] { return deliveries("main").size() == 1 && deliveries("gate-panel").size() == 1; }))
      << deliveries("main").dump() << " " << deliveries("gate-panel").dump();
  EXPECT_EQ(deliveries("main"), Json::array({expected(920001, main_listener)}));
  EXPECT_EQ(deliveries("gate-panel"), Json::array({expected(920002, panel_listener)}));

  // One sign-in, one answer: the relay has closed its port.
  EXPECT_TRUE(eventually([&] { return qm::test::refuses_connections(port); }));
}

}  // namespace
