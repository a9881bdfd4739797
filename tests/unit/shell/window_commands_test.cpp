/*
 * Drives answer_window_call with window commands through a fake host and checks the exact JSON
 * reply envelope each one produces. The call helper builds a ShellCall for the command text
 * "plugin:window|<name>" with a RecordingReply attached. It then checks that a handled command
 * replied exactly once and an unhandled one never did. WindowApp answers facts for two windows and
 * records close and drag requests, so a test can see which window an action reached. The tests
 * cover queries, the rule that close and drag act only on the caller's own window, and names the
 * handler leaves alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/bridge_protocol.hpp"
#include "shell/window_commands.hpp"
#include "support/fake_window_host.hpp"

namespace {

using namespace qm::shell;
using qm::Json;
using qm::Status;

// Counts deliveries and keeps the last envelope, built by reply_envelope from the delivered flag
// and JSON text, so the whole reply can be compared as one string.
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

// Fake host knowing two windows, gate-overlay and main, that keeps every close and drag request it
// receives.
class WindowApp : public qm::test::FakeWindowHost {
 public:
  // Succeeds and remembers the label, so a test can check afterwards which window a close reached.
  Status close_window(std::string_view label) override {
    closed.emplace_back(label);
    return {};
  }
  Status start_dragging(std::string_view label) override {
    dragged.emplace_back(label);
    return {};
  }
  qm::Result<qm::app::WindowFacts> window_facts(std::string_view label) const override {
    // Only the two labels that window_labels lists are known; any other label fails with the text
    // the not-found case expects.
    if (label != "gate-overlay" && label != "main") return qm::fail("window `" + std::string(label) + "` not found");
    qm::app::WindowFacts f;
    f.label = std::string(label);
    // The two windows differ in title, decoration, resizability and always-on-top, so each query's
    // answer shows which window the label resolved to.
    f.title = label == "main" ? "Quillmora" : "Quillmora \u2014 overlay do gate";
    f.visible = true;
    f.decorated = label == "main";
    f.resizable = label == "main";
    f.always_on_top = label != "main";
    f.scale_factor = 2.0;
    // Inner and outer rectangles differ, for example width 760 against 764, so each size and
    // position query shows which one it read.
    f.inner_x = 10, f.inner_y = 20, f.inner_width = 760, f.inner_height = 400;
    f.outer_x = 8, f.outer_y = 2, f.outer_width = 764, f.outer_height = 422;
    return f;
  }
  std::vector<std::string> window_labels() const override { return {"gate-overlay", "main"}; }
  qm::Result<qm::app::MonitorFacts> primary_monitor() const override {
    // The expected primary_monitor reply reads these as name Virtual-1, position 0,0, size 3840 by
    // 2160 and scale 2.0.
    return qm::app::MonitorFacts{"Virtual-1", 0, 0, 3840, 2160, 2.0};
  }
  // Labels passed to close_window and start_dragging, in call order.
  std::vector<std::string> closed, dragged;
};

struct Outcome {
  bool handled;
  std::string envelope;
};

// Runs one command as if sent by the page of window caller, returning whether the handler took it
// and the envelope delivered, which stays empty when nothing was delivered.
Outcome call(WindowApp& app, std::string_view name, std::string_view caller, const Json& payload) {
  auto reply = std::make_shared<RecordingReply>();
  const std::string command = "plugin:window|" + std::string(name);
  const qm::app::Payload p = payload;
  ShellCall shell_call{command, "window", name, p, caller, 1, reply};
  const bool handled = answer_window_call(app, shell_call);
  // A handled command must reply exactly once; an unhandled one must not reply at all.
  EXPECT_EQ(reply->calls, handled ? 1 : 0) << command;
  return {handled, reply->envelope};
}

// Every case comes from gate-overlay, so an empty payload or a null label queries that window: the
// overlay title, undecorated, always on top. A label of main switches to the main window, an
// unknown label gives the host's not-found error, and a non-string label is refused with an
// argument error.
TEST(WindowCommands, AnswerTheQueriesOfTheNamedOrCallingWindow) {
  WindowApp app;
  const struct {
    std::string_view name;
    Json payload;
    std::string_view envelope;
  } cases[] = {
      {"inner_size", Json::object(), R"({"ok":true,"value":{"width":760,"height":400}})"},
      {"outer_size", Json{{"label", "gate-overlay"}}, R"({"ok":true,"value":{"width":764,"height":422}})"},
      {"inner_position", Json::object(), R"({"ok":true,"value":{"x":10,"y":20}})"},
      {"outer_position", Json::object(), R"({"ok":true,"value":{"x":8,"y":2}})"},
      {"scale_factor", Json::object(), R"({"ok":true,"value":2.0})"},
      {"title", Json{{"label", "main"}}, R"({"ok":true,"value":"Quillmora"})"},
      {"title", Json{{"label", nullptr}}, R"({"ok":true,"value":"Quillmora — overlay do gate"})"},
      {"is_visible", Json::object(), R"({"ok":true,"value":true})"},
      {"is_focused", Json::object(), R"({"ok":true,"value":false})"},
      {"is_decorated", Json::object(), R"({"ok":true,"value":false})"},
      {"is_decorated", Json{{"label", "main"}}, R"({"ok":true,"value":true})"},
      {"is_resizable", Json::object(), R"({"ok":true,"value":false})"},
      {"is_maximizable", Json::object(), R"({"ok":true,"value":false})"},
      {"is_always_on_top", Json::object(), R"({"ok":true,"value":true})"},
      {"is_minimized", Json::object(), R"({"ok":true,"value":false})"},
      {"is_closable", Json::object(), R"({"ok":true,"value":true})"},
      {"get_all_windows", Json::object(), R"({"ok":true,"value":["gate-overlay","main"]})"},
      {"primary_monitor", Json::object(),
       R"({"ok":true,"value":{"name":"Virtual-1","size":{"width":3840,"height":2160},"position":{"x":0,"y":0},"scaleFactor":2.0}})"},
      {"inner_size", Json{{"label", "nobody"}}, R"({"ok":false,"error":"window `nobody` not found"})"},
      {"inner_size", Json{{"label", 3}},
       R"({"ok":false,"error":"invalid args for command `plugin:window|inner_size`: `label` must be a string"})"},
  };
  for (const auto& c : cases) {
    Outcome out = call(app, c.name, "gate-overlay", c.payload);
    EXPECT_TRUE(out.handled) << c.name;
    EXPECT_EQ(out.envelope, c.envelope) << c.name << " " << c.payload.dump();
  }
}

// Closing with the caller's own label and closing with no label both reach gate-overlay, which is
// why closed holds it twice; naming main yields an error envelope and never reaches the host.
TEST(WindowCommands, CloseAndDragActOnlyOnTheCallersOwnWindow) {
  WindowApp app;
  const struct {
    std::string_view name;
    Json payload;
    std::string_view envelope;
  } cases[] = {
      {"close", Json{{"label", "gate-overlay"}}, R"({"ok":true,"value":null})"},
      {"close", Json::object(), R"({"ok":true,"value":null})"},
      {"start_dragging", Json{{"label", "gate-overlay"}}, R"({"ok":true,"value":null})"},
      {"close", Json{{"label", "main"}}, R"({"ok":false,"error":"a page may only close its own window"})"},
      {"start_dragging", Json{{"label", "main"}}, R"({"ok":false,"error":"a page may only drag its own window"})"},
  };
  for (const auto& c : cases) {
    Outcome out = call(app, c.name, "gate-overlay", c.payload);
    EXPECT_TRUE(out.handled) << c.name;
    EXPECT_EQ(out.envelope, c.envelope) << c.name << " " << c.payload.dump();
  }
  EXPECT_EQ(app.closed, (std::vector<std::string>{"gate-overlay", "gate-overlay"}));
  EXPECT_EQ(app.dragged, std::vector<std::string>{"gate-overlay"});
}

// Unknown names, including "Close", which differs from a handled name only in case, are not
// handled, get no reply and close nothing.
TEST(WindowCommands, LeaveWhatTheyDoNotOfferToTheShell) {
  WindowApp app;
  for (std::string_view name : {"set_title", "minimize", "activity_name", "scene_identifier", "theme", "Close"})
    EXPECT_FALSE(call(app, name, "main", Json::object()).handled) << name;
  EXPECT_TRUE(app.closed.empty());
}

}  // namespace
