/*
 * Tests BridgeRouter end to end against a fake app handle and the app's real command table and
 * access rules. Each call parses one message, routes it as coming from a window label and page
 * address, and records the single envelope the reply settles with. Shell queries and event
 * commands are answered by the router's helpers. Any other command goes through the dispatcher
 * lambda, which also records the sender's label, and EventCommands reports each emitted event into
 * posted_ through its callback.
 */
#include <gtest/gtest.h>

#include <optional>

#include "config/app_config.hpp"
#include "app/dispatch.hpp"
#include "main/direct_commands.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bridge_router.hpp"
#include "shell/builtin_commands.hpp"
#include "support/fake_app_handle.hpp"

namespace {

using namespace qm::shell;
using qm::Json;

// deliver may be called only once per routed message; calls counts deliveries so call() can check
// for exactly one.
class RecordingReply final : public qm::app::Reply {
 public:
  int calls = 0;
  std::string envelope;

 protected:
  void deliver(bool ok, std::string json_text) override {
    ++calls;
    envelope = reply_envelope(ok, json_text);
  }
};

struct Posted {
  std::string event;
  std::string payload;
  std::optional<std::string> only;
};

constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff";
constexpr std::string_view kPage = "quillmora://localhost/login.html";

class BridgeRouterTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, which is why context_ follows assets_, events_
  // follows hub_ and posted_, and router_ comes last.
  BridgeRouterTest()
      : assets_({}, {}),
        context_(*qm::config::build_app_context(assets_)),
        app_queries_(context_.config),
        events_(hub_, [this](std::string e, std::string p, std::optional<std::string> only) {
          posted_.push_back({std::move(e), std::move(p), std::move(only)});
        }),
        router_(context_.access,
                [this](AppHandle& app, qm::app::Invocation invocation) {
                  invoked_label_ = invocation.window_label;
                  return qm::app::dispatch_command(table_, {app, app, app.global_shortcuts()}, std::move(invocation));
                },
                {&app_queries_, &events_}) {}

  // Routes one message and answers the envelope it settled with (exactly once).
  std::string call(std::string_view label, std::string_view uri, const Json& message) {
    auto reply = std::make_shared<RecordingReply>();
    const std::string text = message.dump();
    // The sender always carries kSecret as the page's secret, so the secret inside the message
    // decides whether it matches.
    router_.route(app_, BridgeSender{label, 7, uri, kSecret}, parse_bridge_message(text), reply);
    EXPECT_EQ(reply->calls, 1) << text;
    return reply->envelope;
  }

  // By default the message carries the same secret as the sender; only rows that pass another
  // secret, or omit it, test a mismatch.
  static Json message(std::string_view cmd, Json payload = Json::object(), std::string_view secret = kSecret) {
    return Json{{"secret", secret}, {"cmd", cmd}, {"payload", std::move(payload)}};
  }

  qm::config::AssetTable assets_;
  qm::config::AppContext context_;
  qm::test::FakeAppHandle app_;
  qm::app::CommandTable table_ = qm::app::direct_commands();
  EventHub hub_;
  std::vector<Posted> posted_;
  std::string invoked_label_;
  AppQueries app_queries_;
  EventCommands events_;
  BridgeRouter router_;
};

// The expected envelopes are built with reply_envelope, as RecordingReply builds them, so
// comparisons are exact strings. err wraps its text as a JSON string.
std::string ok(const Json& value) { return reply_envelope(true, value.dump()); }
std::string err(const std::string& text) { return reply_envelope(false, Json(text).dump()); }

// A wrong or missing secret, or a page that is not the app's own, is refused with the same ACL
// text as a rule, program commands included. Plugin command names are matched case-sensitively per
// window label. Any other name reaches the dispatcher from any window, where an unknown name
// answers "not found". A text that is not a valid message answers with the parse error itself.
TEST_F(BridgeRouterTest, DecisionTable) {
  const std::string other_secret = "ffeeddccbbaa99887766554433221100";
  const struct {
    const char* label;
    std::string_view uri;
    Json message;
    std::string expected;
  } cases[] = {
      // Shell queries answer from the compiled-in configuration.
      {"main", kPage, message("plugin:app|version"), ok("0.2.33")},
      {"gate-panel", kPage, message("plugin:app|name"), ok("Quillmora")},
      {"main", kPage, message("plugin:app|identifier"), ok("com.quillmora.desktop")},
      {"main", kPage, message("plugin:app|shell_version"), ok(std::string(qm::config::kShellVersion))},
      // Granted but not offered by this shell.
      {"main", kPage, message("plugin:app|bundle_type"), err(not_implemented_text("plugin:app|bundle_type"))},
      {"main", kPage, message("plugin:tray|new"), err(not_implemented_text("plugin:tray|new"))},
      // Refused by the access rules.
      {"main", kPage, message("plugin:process|exit"), err("Command plugin:process|exit not allowed by ACL")},
      {"main", kPage, message("plugin:window|close"), err("Command plugin:window|close not allowed by ACL")},
      {"gate-overlay", kPage, message("plugin:app|version"), err("Command plugin:app|version not allowed by ACL")},
      {"gate-overlay", kPage, message("plugin:event|listen"), err("Command plugin:event|listen not allowed by ACL")},
      {"elsewhere", kPage, message("plugin:app|version"), err("Command plugin:app|version not allowed by ACL")},
      {"main", kPage, message("plugin:APP|version"), err("Command plugin:APP|version not allowed by ACL")},
      // Wrong or missing secret, or a document that is not ours: refused like a rule, program commands too.
      {"main", kPage, message("gate_probe_catalog", {}, other_secret),
       err("Command gate_probe_catalog not allowed by ACL")},
      {"main", kPage, Json{{"cmd", "gate_probe_catalog"}}, err("Command gate_probe_catalog not allowed by ACL")},
      {"main", "https://example.com/", message("gate_probe_catalog"),
       err("Command gate_probe_catalog not allowed by ACL")},
      {"main", "about:blank", message("plugin:app|version"), err("Command plugin:app|version not allowed by ACL")},
      {"main", "", message("plugin:app|version"), err("Command plugin:app|version not allowed by ACL")},
      // Program commands go to the dispatcher from any window, whatever its label.
      {"gate-overlay", kPage, message("computer_browser_register"),
       err(std::string(qm::app::kBrowserBridgeRefusal))},
      {"main", kPage, message("nope_nope_nope"), err("Command nope_nope_nope not found")},
      {"main", kPage, message("plugin:"), err("Command plugin: not allowed by ACL")},
      // Not a message at all.
      {"main", kPage, Json{{"secret", kSecret}}, err("invalid bridge message: `cmd` must be a non-empty string")},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.label, c.uri, c.message), c.expected) << c.message.dump();
}

TEST_F(BridgeRouterTest, ProgramCommandsReceiveTheSenderLabel) {
  auto envelope = Json::parse(call("gate-panel", kPage, message("gate_probe_catalog")));
  ASSERT_EQ(envelope["ok"], true) << envelope.dump();
  // The dispatched command must answer with five entries and must see the label of the window that
  // sent the message.
  EXPECT_EQ(envelope["value"].size(), 5u);
  EXPECT_EQ(invoked_label_, "gate-panel");
}

// listen answers with an unsigned id and adds one entry to the hub, and unlisten with that id
// removes it again. emit posts without a target window, while emit_to posts only to the named
// window. An emit with no payload posts the text "null".
TEST_F(BridgeRouterTest, EventCommands) {
  auto listened = Json::parse(call("main", kPage,
                                   message("plugin:event|listen",
                                           {{"event", "ping"}, {"target", {{"kind", "Any"}}}, {"handler", 5}})));
  ASSERT_EQ(listened["ok"], true) << listened.dump();
  ASSERT_TRUE(listened["value"].is_number_unsigned());
  EXPECT_EQ(hub_.size(), 1u);

  EXPECT_EQ(call("main", kPage, message("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}})),
            ok(nullptr));
  EXPECT_EQ(call("main", kPage,
                 message("plugin:event|emit_to",
                         {{"event", "ping"}, {"target", {{"kind", "Window"}, {"label", "gate-panel"}}}})),
            ok(nullptr));
  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_EQ(posted_[0].event, "ping");
  EXPECT_EQ(posted_[0].payload, R"({"n":1})");
  EXPECT_FALSE(posted_[0].only.has_value());
  EXPECT_EQ(posted_[1].payload, "null");
  EXPECT_EQ(posted_[1].only, "gate-panel");

  EXPECT_EQ(call("main", kPage, message("plugin:event|unlisten", {{"event", "ping"}, {"eventId", listened["value"]}})),
            ok(nullptr));
  EXPECT_EQ(hub_.size(), 0u);

  const struct {
    const char* cmd;
    Json payload;
  } refused[] = {
      {"plugin:event|listen", {{"handler", 1}}},
      {"plugin:event|listen", {{"event", "x"}}},
      {"plugin:event|listen", {{"event", "x"}, {"handler", 1}, {"target", {{"kind", "Nowhere"}}}}},
      {"plugin:event|emit", {{"event", ""}}},
      {"plugin:event|unlisten", {{"event", "x"}, {"eventId", "1"}}},
  };
  // Each malformed payload must fail with an "invalid args" error naming its command. Afterwards
  // neither the hub nor the posted events may have changed.
  for (const auto& c : refused) {
    auto answer = Json::parse(call("main", kPage, message(c.cmd, c.payload)));
    EXPECT_EQ(answer["ok"], false) << c.payload.dump();
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(std::string("invalid args for command `") + c.cmd))
        << answer.dump();
  }
  EXPECT_EQ(hub_.size(), 0u);
  EXPECT_EQ(posted_.size(), 2u);
}

}  // namespace
