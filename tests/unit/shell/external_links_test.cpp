#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands.hpp"
#include "shell/external_links.hpp"
#include "shell/shell_commands.hpp"
#include "support/fake_event_sink.hpp"
#include "support/fake_window_host.hpp"

namespace {

using namespace qm::shell;
using qm::Json;
using qm::Status;

// While refusal is set, the launcher fails with that text and records nothing; otherwise it
// records the URL and succeeds. The lambda captures this, so the recorder must outlive the
// launcher it returns.
struct RecordingLauncher {
  std::vector<std::string> opened;
  std::optional<std::string> refusal;
  UrlLauncher launcher() {
    return [this](std::string_view url) -> Status {
      if (refusal) return qm::fail(*refusal);
      opened.emplace_back(url);
      return {};
    };
  }
};

TEST(OpenExternal, OnlyHttpsAddressesReachTheLauncherAndThenUnaltered) {
  const struct {
    std::string url;
    bool launched;
  } cases[] = {
      {"https://", true},
      {"https://example.com/a?x=1&y=two words&z=\"q\"&w='s'#frag", true},
      {"https://example.com/;rm -rf ~", true},
      {std::string("https://a\0b", 11), true},  // handed on as it is; the system launcher refuses NUL itself
      {"http://example.com", false},
      {"HTTPS://example.com", false},
      {"Https://example.com", false},
      {" https://example.com", false},
      {"https:/", false},
      {"https:", false},
      {"", false},
      {"mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases) {
    RecordingLauncher recorder;
    auto opened = open_external(c.url, recorder.launcher());
    if (c.launched) {
      EXPECT_TRUE(opened) << c.url;
      ASSERT_EQ(recorder.opened.size(), 1u) << c.url;
      EXPECT_EQ(recorder.opened[0], c.url);
    } else {
      ASSERT_FALSE(opened) << c.url;
      EXPECT_EQ(opened.error(), "only https URLs can be opened");
      EXPECT_TRUE(recorder.opened.empty()) << c.url;
    }
  }
}

// A launcher failure is reported as the launcher's own text, with nothing added.
TEST(OpenExternal, ALaunchFailureIsTheLauncherTextAlone) {
  RecordingLauncher recorder;
  recorder.refusal = "Failed to find default application for content type ‘x-scheme-handler/https’";
  auto opened = open_external("https://example.com", recorder.launcher());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), *recorder.refusal);
}

// open_url_in_browser refuses the embedded NUL that open_external lets through. The string is
// built with an explicit length of 11, so the NUL and the b after it stay in it.
TEST(OpenUrlInBrowser, RefusesAnAddressACStringWouldCut) {
  auto opened = open_url_in_browser(std::string("https://a\0b", 11));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "the address holds a NUL byte");
}

// Looks up the spec and the bound operation by name, reads the JSON payload against the spec, then
// calls the operation with fresh fakes and no global shortcuts. A missing binding or bad arguments
// come back as a failed Answer.
qm::app::Answer run_command(const qm::app::CommandTable& table, const Json& payload) {
  qm::test::FakeEventSink events;
  qm::test::FakeWindowHost windows;
  const auto* spec = qm::app::find_command_spec("open_external");
  const auto* operation = table.find("open_external");
  EXPECT_TRUE(spec && operation);
  if (!spec || !operation) return qm::fail("not bound");
  auto args = qm::app::read_arguments(payload, *spec);
  if (!args) return qm::fail(args.error());
  qm::app::CallContext context{events, windows, qm::app::unavailable_global_shortcuts()};
  return (*operation)(context, *args);
}

TEST(OpenExternalCommand, GoesToTheLauncherItWasBoundWith) {
  RecordingLauncher browser;
  qm::app::CommandTable table;
  bind_shell_commands(table, browser.launcher());

  // A successful open answers with JSON null.
  auto answer = run_command(table, Json{{"url", "https://example.com/?a=1&b=2"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->json().is_null());
  EXPECT_EQ(browser.opened, std::vector<std::string>{"https://example.com/?a=1&b=2"});

  // A refused scheme and a launcher refusal both surface as the error text, and neither adds to
  // the recorded URLs.
  answer = run_command(table, Json{{"url", "http://example.com"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "only https URLs can be opened");
  EXPECT_EQ(browser.opened.size(), 1u);

  browser.refusal = "no browser here";
  answer = run_command(table, Json{{"url", "https://example.com"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no browser here");
  EXPECT_EQ(browser.opened.size(), 1u);
}

}  // namespace
