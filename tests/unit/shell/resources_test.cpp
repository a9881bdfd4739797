// Native objects held for pages and the channels commands stream into.
#include <gtest/gtest.h>

#include <mutex>

#include "config/app_config.hpp"
#include "shell/bridge_protocol.hpp"
#include "shell/bridge_router.hpp"
#include "shell/builtin_commands.hpp"
#include "shell/page_channel.hpp"
#include "shell/resources.hpp"
#include "support/fake_app_handle.hpp"

namespace {

using namespace qm::shell;
using qm::Json;

// Counts live instances through a shared int, so the tests can see exactly when the table releases
// an object.
class Counted final : public PageResource {
 public:
  explicit Counted(int& alive) : alive_(alive) { ++alive_; }
  ~Counted() override { --alive_; }

 private:
  int& alive_;
};

// A second resource type, used to show that get refuses an id whose object has another type.
class Other final : public PageResource {};

// Ids are scoped to the view that added them, so another view can neither get nor close them.
// Closing twice fails, and drop_view releases every object of that view while other views keep
// theirs.
TEST(Resources, APageReachesOnlyWhatItWasGivenAndLosesItWithItsDocument) {
  ResourceTable table;
  int alive = 0;
  const ResourceId first = table.add(1, std::make_shared<Counted>(alive));
  const ResourceId second = table.add(1, std::make_shared<Counted>(alive));
  const ResourceId elsewhere = table.add(2, std::make_shared<Counted>(alive));
  EXPECT_EQ(alive, 3);
  EXPECT_NE(first, second);

  EXPECT_TRUE(table.get<Counted>(1, first));
  EXPECT_FALSE(table.get<Counted>(2, first)) << "another page's id";
  EXPECT_FALSE(table.get<Other>(1, first)) << "another kind of object";
  EXPECT_FALSE(table.close(2, first));

  EXPECT_TRUE(table.close(1, first));
  EXPECT_EQ(alive, 2);
  EXPECT_FALSE(table.close(1, first)) << "closed once";
  EXPECT_FALSE(table.get<Counted>(1, first));

  // An id is never given again, so a stale one reaches nothing new.
  const ResourceId third = table.add(1, std::make_shared<Counted>(alive));
  EXPECT_GT(third, elsewhere);

  table.drop_view(1);
  EXPECT_EQ(alive, 1);
  EXPECT_TRUE(table.get<Counted>(2, elsewhere));
  EXPECT_EQ(table.size(), 1u);
}

// Keeps the envelope a reply would send, built by reply_envelope from the ok flag and the JSON
// text.
class RecordingReply final : public qm::app::Reply {
 public:
  std::string envelope;

 protected:
  void deliver(bool ok, std::string json_text) override { envelope = reply_envelope(ok, json_text); }
};

// Records each view delivery parsed as JSON; the mutex serialises concurrent deliver_to_view calls
// on the list.
class DeliveryApp final : public qm::test::FakeAppHandle {
 public:
  void deliver_to_view(std::uint64_t view_id, std::string text) override {
    std::lock_guard hold(mutex_);
    deliveries.emplace_back(view_id, Json::parse(text));
  }
  std::vector<std::pair<std::uint64_t, Json>> deliveries;

 private:
  std::mutex mutex_;
};

// Routes a real close command through BridgeRouter with only ResourceCommands registered. The
// access rules come from an app context built from empty assets.
TEST(Resources, PagesCloseTheirResourcesThroughTheBridge) {
  qm::config::AssetTable assets({}, {});
  auto context = *qm::config::build_app_context(assets);
  ResourceCommands resources;
  BridgeRouter router(context.access, nullptr, {&resources});
  DeliveryApp app;
  int alive = 0;
  const ResourceId rid = app.page_resources().add(7, std::make_shared<Counted>(alive));
  const std::string secret = "00112233445566778899aabbccddeeff";

  // The same secret goes in both the message and the sender, so only the label, view and payload
  // change between cases.
  auto close = [&](std::string_view label, std::uint64_t view, const Json& payload) {
    auto reply = std::make_shared<RecordingReply>();
    const Json message{{"secret", secret}, {"cmd", "plugin:resources|close"}, {"payload", payload}};
    router.route(app, BridgeSender{label, view, "quillmora://localhost/login.html", secret},
                 qm::shell::parse_bridge_message(message.dump()), reply);
    return reply->envelope;
  };
  // Label, web view, payload, envelope, objects alive afterwards.
  const std::vector<std::tuple<std::string, std::uint64_t, Json, std::string, int>> cases = {
      {"gate-overlay", 7, Json{{"rid", rid}}, R"({"ok":false,"error":"Command plugin:resources|close not allowed by ACL"})", 1},
      {"main", 8, Json{{"rid", rid}}, R"({"ok":false,"error":"resource id )" + std::to_string(rid) + R"( is invalid"})", 1},
      {"main", 7, Json{{"rid", "1"}},
       R"({"ok":false,"error":"invalid args for command `plugin:resources|close`: `rid` must be a resource id"})", 1},
      {"main", 7, Json{{"rid", rid}}, R"({"ok":true,"value":null})", 0},
      {"main", 7, Json{{"rid", rid}}, R"({"ok":false,"error":"resource id )" + std::to_string(rid) + R"( is invalid"})", 0},
  };
  // Order matters here. The ACL refusal for gate-overlay, the wrong view and the bad argument all
  // leave the object alive. The first valid close releases it, and the repeat gets the same
  // invalid-id text as the wrong view did.
  for (const auto& [label, view, payload, envelope, left] : cases) {
    EXPECT_EQ(close(label, view, payload), envelope) << label << " " << payload.dump();
    EXPECT_EQ(alive, left) << label << " " << payload.dump();
  }
}

// Copies of a PageChannel share one index counter and one ended state. Indices run 0 and 1 across
// both copies, and the end takes index 2. The send after the end and the second end deliver
// nothing.
TEST(PageChannels, MessagesGoToTheCallingPageInIndexOrderThenOneEnd) {
  DeliveryApp app;
  const Json reference{{"__channel__", 12}};
  auto channel = PageChannel::from_json(app, 5, &reference);
  ASSERT_TRUE(channel);
  // Copying the channel yields a second handle that writes to the same sequence rather than
  // starting its own.
  auto copy = *channel;  // copies share one sequence
  channel->send(qm::OrderedJson{{"event", "Started"}});
  copy.send(qm::OrderedJson{{"event", "Progress"}});
  copy.end();
  channel->send(qm::OrderedJson{{"event", "late"}});
  channel->end();
  ASSERT_EQ(app.deliveries.size(), 3u);
  EXPECT_EQ(app.deliveries[0].second,
            Json::parse(R"({"kind":"channel","channel":12,"index":0,"message":{"event":"Started"}})"));
  EXPECT_EQ(app.deliveries[1].second,
            Json::parse(R"({"kind":"channel","channel":12,"index":1,"message":{"event":"Progress"}})"));
  EXPECT_EQ(app.deliveries[2].second, Json::parse(R"({"kind":"channel-end","channel":12,"index":2})"));
  for (const auto& [view, delivery] : app.deliveries) EXPECT_EQ(view, 5u);

  // from_json accepts only an object whose sole member __channel__ is a non-negative integer. A
  // bare number, a negative or string value, a different key, an extra member or a null pointer
  // gives no channel.
  for (const char* not_a_channel : {R"(12)", R"({"__channel__":-1})", R"({"__channel__":"12"})", R"({"id":12})",
                                    R"({"__channel__":12,"x":1})"}) {
    const Json value = Json::parse(not_a_channel);
    EXPECT_FALSE(PageChannel::from_json(app, 5, &value)) << not_a_channel;
  }
  EXPECT_FALSE(PageChannel::from_json(app, 5, nullptr));
}

}  // namespace
