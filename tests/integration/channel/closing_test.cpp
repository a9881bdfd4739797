// The channel closing a connection itself while a call types: from its decision on, nothing more is typed, and the
// pages learn that the channel closed even from a service that never answers the Close frame.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "gate/computer/channel/call_book.hpp"
#include "gate/computer/channel/executor_session.hpp"
#include "integration/channel/channel_fixture.hpp"
#include "support/computer/fake_desktop.hpp"

namespace qm::test {
namespace {

using namespace std::chrono_literals;
using computer::FakeDesktop;
using computer::InputDelivery;
using computer::InputEvent;

// A form with one text field, where each part of a typing after the first waits until the test lets it go on.
// Counts the characters that reached the desktop.
class HeldTypingDesktop : public FakeDesktop {
 public:
  HeldTypingDesktop() {
    add_window(100, "Petição", {100, 50, 800, 600});
    Node root;
    root.role = "AXWindow";
    root.name = "Petição";
    root.bounds = computer::ScreenRect{100, 50, 800, 600};
    Node field;
    field.role = "AXTextField";
    field.name = "Nome";
    field.bounds = computer::ScreenRect{110, 100, 300, 30};
    window(100).focus = add_node(100, add_node(100, std::nullopt, root), field);
  }

  std::size_t ready_input(std::span<const InputEvent> batch, std::stop_token stop) override {
    {
      std::unique_lock hold(mutex_);
      if (typed_ > 0) {
        held_ = true;
        changed_.notify_all();
        changed_.wait(hold, [&] { return let_go_; });
      }
    }
    return FakeDesktop::ready_input(batch, stop);
  }

  InputDelivery inject(std::span<const InputEvent> batch, std::optional<computer::WindowId> holder,
                       std::stop_token stop) override {
    const InputDelivery sent = FakeDesktop::inject(batch, holder, stop);
    std::lock_guard hold(mutex_);
    for (std::size_t i = 0; i < sent.delivered; ++i) typed_ += batch[i].kind == InputEvent::Kind::text_unit_down;
    return sent;
  }

  // Characters typed once a part waits behind the first ones; nothing when none came to wait within the bound.
  std::optional<std::size_t> typed_when_held(std::chrono::milliseconds bound = 10s) {
    std::unique_lock hold(mutex_);
    if (!changed_.wait_for(hold, bound, [&] { return held_; })) return std::nullopt;
    return typed_;
  }
  void let_go() {
    std::lock_guard hold(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }
  std::size_t typed() {
    std::lock_guard hold(mutex_);
    return typed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t typed_ = 0;
  bool held_ = false;
  bool let_go_ = false;
};

class ClosingChannel : public ChannelTest {
 protected:
  void TearDown() override {
    form.let_go();
    ChannelTest::TearDown();
  }

  HeldTypingDesktop form;
};

TEST_F(ClosingChannel, AFloodedChannelTypesNothingMoreAndClosesThoughTheServiceNeverAnswers) {
  TestService service;
  computer::ChannelOptions options;
  // The opening handshake's limit is no bound on the closing one.
  options.timeouts.upgrade = 10min;
  ASSERT_TRUE(computer::computer_channel_start(app, computer::ChannelConfig{service.url(), "tok", {}, {}},
                                               computer::executor_session_factory(form), options));
  auto connection = service.next_connection();
  ASSERT_TRUE(connection);
  ASSERT_EQ(app.wait_for(1), std::vector<std::string>{kOpen});

  ASSERT_NE(call(*connection, R"({"id":"s","tool":"session.update","args":{"scope":{"window_ids":[100]}}})"),
            "<none>");
  ASSERT_NE(call(*connection, R"({"id":"l","tool":"window.list"})"), "<none>");
  // The service reads no more after this reply: the channel's Close frame will wait unread, never answered.
  connection->pause_reading();
  const Json found = Json::parse(call(*connection, R"({"id":"f","tool":"find_element","args":{"window_id":100,"query":"Nome"}})"));
  ASSERT_EQ(found["result"]["refs"].size(), 1u) << found.dump();
  const Json typing{{"id", "t"},
                    {"tool", "keyboard.type"},
                    {"args", {{"element_ref", found["result"]["refs"][0]["element_ref"]},
                              {"text", std::string(900, 'a')}}}};
  connection->send_text(typing.dump());
  const std::optional<std::size_t> typed = form.typed_when_held();
  ASSERT_TRUE(typed);
  ASSERT_GT(*typed, 0u);
  ASSERT_LT(*typed, 900u);

  // While the typing runs, more calls than may wait: the channel decides to close the connection.
  for (std::size_t i = 0; i <= computer::channel::kMaxWaitingCalls; ++i)
    connection->send_text(R"({"id":"w)" + std::to_string(i) + R"(","tool":"window.list"})");
  EXPECT_EQ(app.wait_for(2, 60s), (std::vector<std::string>{kOpen, closed_event("transport: too many calls waiting")}));

  // The typing goes on only after that decision: not one more character reaches the desktop.
  form.let_go();
  ASSERT_TRUE(channels_ended());
  EXPECT_EQ(form.typed(), *typed);
  EXPECT_EQ(app.texts().size(), 2u);
}

}  // namespace
}  // namespace qm::test
