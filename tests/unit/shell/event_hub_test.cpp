/*
 * Checks the shell's event hub from the outside. It covers the exact JSON text event_message
 * builds, how EventTarget::from_json accepts or refuses a target, and which listeners
 * hub.deliveries picks for an event name and an optional window label. Listeners are added with
 * listen, which returns the id later seen in each delivered message. They are removed one at a
 * time with unlisten, or per view with drop_view. The last test sends emits through an EventSink
 * backed by fake app handles and checks that a failing delivery never throws.
 */
#include <gtest/gtest.h>

#include <set>

#include "shell/event_hub.hpp"
#include "support/fake_app_handle.hpp"

namespace {

using namespace qm::shell;
using qm::Json;

// Shorthand for a target limited to the window with the given label, as passed to listen.
EventTarget window_target(std::string label) { return {EventTarget::Kind::window, std::move(label)}; }

TEST(EventHub, MessageShape) {
  // The handler value and the payload text are spliced in as given, so the payload appears as
  // nested JSON rather than as a quoted string.
  EXPECT_EQ(event_message(Json(3), "google-login", 17, R"({"idToken":"t"})"),
            R"({"kind":"event","handler":3,"event":{"event":"google-login","id":17,"payload":{"idToken":"t"}}})");
  // An empty payload text becomes null, and the event name is JSON-escaped, so the quote in a"b
  // comes out as \".
  EXPECT_EQ(event_message(Json(3), "a\"b", 1, ""),
            R"({"kind":"event","handler":3,"event":{"event":"a\"b","id":1,"payload":null}})");
}

TEST(EventHub, TargetsFromJson) {
  // Each row holds an input, whether from_json accepts it, and the kind and label expected when it
  // does. Kind names are case-sensitive, a window target needs a string label, and a bare string
  // or a missing kind is refused.
  const struct {
    Json value;
    bool ok;
    EventTarget::Kind kind;
    const char* label;
  } cases[] = {
      {Json(nullptr), true, EventTarget::Kind::any, ""},
      {Json{{"kind", "Any"}}, true, EventTarget::Kind::any, ""},
      {Json{{"kind", "Window"}, {"label", "main"}}, true, EventTarget::Kind::window, "main"},
      {Json{{"kind", "Window"}}, false, EventTarget::Kind::any, ""},
      {Json{{"kind", "Window"}, {"label", 1}}, false, EventTarget::Kind::any, ""},
      {Json{{"kind", "any"}}, false, EventTarget::Kind::any, ""},
      {Json{{"label", "main"}}, false, EventTarget::Kind::any, ""},
      {Json("Any"), false, EventTarget::Kind::any, ""},
  };
  for (const auto& c : cases) {
    auto target = EventTarget::from_json(&c.value);
    ASSERT_EQ(target.has_value(), c.ok) << c.value.dump();
    if (!target) continue;
    EXPECT_EQ(target->kind, c.kind);
    EXPECT_EQ(target->label, c.label);
  }
  // A null pointer is accepted too, as a JSON null value is.
  EXPECT_TRUE(EventTarget::from_json(nullptr).has_value());
}

struct Seen {
  std::uint64_t view;
  std::uint64_t event_id;
};

// Delivers a fixed payload "1" and reads each message's event id back. That id equals the one
// listen returned, so results can be matched to listeners in delivery order.
std::vector<Seen> who(const EventHub& hub, std::string_view event, const std::optional<std::string>& only = {}) {
  std::vector<Seen> out;
  for (const auto& d : hub.deliveries(event, "1", only)) {
    auto message = Json::parse(d.message);
    out.push_back({d.view_id, message["event"]["id"].get<std::uint64_t>()});
  }
  return out;
}

TEST(EventHub, DeliveryFollowsNameTargetAndWindow) {
  EventHub hub;
  const auto main_any = hub.listen(1, "main", "tick", {}, Json(10));
  const auto panel_any = hub.listen(2, "gate-panel", "tick", {}, Json(20));
  const auto main_own = hub.listen(1, "main", "tick", window_target("main"), Json(11));
  hub.listen(1, "main", "tick", window_target("gate-panel"), Json(12));  // aimed at another window: never here
  hub.listen(2, "gate-panel", "other", {}, Json(21));

  // Delivery follows listen order: the handlers come out as 10, 20, 11. The main-window listener
  // aimed at gate-panel and the listener for "other" are not chosen.
  auto all = who(hub, "tick");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].event_id, main_any);
  EXPECT_EQ(all[1].event_id, panel_any);
  EXPECT_EQ(all[2].event_id, main_own);
  EXPECT_EQ(all[1].view, 2u);

  // With a window label given, only listeners in that window are chosen. An unknown label gives
  // none, and event names match case-sensitively.
  auto to_panel = who(hub, "tick", std::string("gate-panel"));
  ASSERT_EQ(to_panel.size(), 1u);
  EXPECT_EQ(to_panel[0].event_id, panel_any);
  EXPECT_TRUE(who(hub, "tick", std::string("gate-overlay")).empty());
  EXPECT_TRUE(who(hub, "TICK").empty());
}

// Ids from two separate hubs never collide: 20 listens across both give 20 distinct ids.
TEST(EventHub, IdsAreUniqueAcrossHubs) {
  EventHub a, b;
  std::set<std::uint64_t> ids;
  for (int i = 0; i < 10; ++i) {
    ids.insert(a.listen(1, "main", "e", {}, Json(i)));
    ids.insert(b.listen(1, "main", "e", {}, Json(i)));
  }
  EXPECT_EQ(ids.size(), 20u);
}

TEST(EventHub, UnlistenAndDropView) {
  EventHub hub;
  const auto first = hub.listen(1, "main", "e", {}, Json(1));
  const auto second = hub.listen(1, "main", "e", {}, Json(2));
  hub.listen(2, "gate-panel", "e", {}, Json(3));

  EXPECT_FALSE(hub.unlisten(2, first));  // another view cannot remove it
  EXPECT_TRUE(hub.unlisten(1, first));
  EXPECT_FALSE(hub.unlisten(1, first));
  auto left = who(hub, "e");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].event_id, second);

  // drop_view removes every listener of view 1, leaving only view 2's, and size counts the
  // listeners that remain.
  hub.drop_view(1);
  left = who(hub, "e");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].view, 2u);
  EXPECT_EQ(hub.size(), 1u);
}

TEST(EventHub, HandlerAndPayloadTravelUnchanged) {
  EventHub hub;
  hub.listen(4, "main", "e", {}, Json(42.5));
  // The payload text holds a closing script tag and a line separator. Parsing the message back
  // must give them unchanged, and the handler 42.5 stays a number.
  auto deliveries = hub.deliveries("e", R"({"text":"</script>\u2028"})", std::nullopt);
  ASSERT_EQ(deliveries.size(), 1u);
  auto message = Json::parse(deliveries[0].message);
  EXPECT_EQ(message["kind"], "event");
  EXPECT_EQ(message["handler"], 42.5);
  EXPECT_EQ(message["event"]["payload"]["text"], "</script>\u2028");
}

// What a subsystem emits goes to the shell's delivery unchanged; a delivery that fails is dropped there, so no
// subsystem ever sees an emit fail.
TEST(AppHandleEvents, AreHandedOnOnceAndAFailedDeliveryStaysInTheShell) {
  qm::test::FakeAppHandle app;
  qm::app::EventSink& sink = app;
  sink.emit("meetings://state", qm::OrderedJson{{"meetingId", "m1"}});
  EXPECT_EQ(app.sent.event_texts(), std::vector<std::string>{R"(meetings://state {"meetingId":"m1"})"});

  qm::test::UnreachablePages unreachable;
  qm::app::EventSink& failing = unreachable;
  EXPECT_NO_THROW(failing.emit("meetings://state", qm::OrderedJson{{"meetingId", "m1"}}));
  EXPECT_NO_THROW(failing.emit("google-login", qm::OrderedJson{{"idToken", "t"}}));
  // Both emits reached the failing delivery even though neither threw, so a failure is swallowed
  // after an attempt, not avoided by skipping it.
  EXPECT_EQ(unreachable.attempts.load(), 2);
}

}  // namespace
