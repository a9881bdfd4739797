// Input stopped while it waits: another program holds the pointer grabbed as a pointer action of a granted window
// is about to go out, so the action waits for the grab to end; meanwhile the service ends the channel (a Close
// frame, or a reset of the connection), or the page stops it (the lawyer signed out, the gate panel closed). Once
// the grab is let go nothing reaches the window, nothing is left held down, and the action answers that input was
// stopped. Also a click the window manager holds, which the action waits to see let through, is no longer waited
// for once the executor is stopped from another thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "desktop_support.hpp"
#include "gate/computer/channel/channel.hpp"
#include "gate/computer/channel/executor_session.hpp"
#include "gate/computer/messages.hpp"
#include "integration/channel/event_log.hpp"
#include "integration/channel/test_service.hpp"
#include "main/direct_commands.hpp"
#include "support/fake_window_host.hpp"

namespace qm::computer::desktop_test {
namespace {

const std::string stopped = "desktop_error: " + std::string(msg::input_stopped);

// Tells when pointer input goes to the desktop, and when the desktop is asked to wait for a click to get past the
// window manager: with a grab held by another program, the first waits for the grab to end.
class WatchedDesktop : public ForwardingDesktop {
 public:
  InputDelivery inject(std::span<const InputEvent> events, std::optional<WindowId> keyboard_holder,
                       std::stop_token stop) override {
    if (acts_on_pointer(events)) note(pointer_batches_);
    return ForwardingDesktop::inject(events, keyboard_holder, stop);
  }
  void await_pointer_input_delivered(std::stop_token stop) override {
    note(delivery_waits_);
    ForwardingDesktop::await_pointer_input_delivered(stop);
  }

  // Each waits until one more pointer batch, or one more wait for a click, has begun since the last time it was
  // asked; false when none did within the bound.
  bool pointer_batch_began() { return began(pointer_batches_, pointer_batches_seen_); }
  bool delivery_wait_began() { return began(delivery_waits_, delivery_waits_seen_); }

 private:
  void note(int& count) {
    std::lock_guard hold(mutex_);
    ++count;
    changed_.notify_all();
  }
  bool began(const int& count, int& seen) {
    std::unique_lock hold(mutex_);
    if (!changed_.wait_for(hold, 30s, [&] { return count > seen; })) return false;
    seen = count;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int pointer_batches_ = 0;
  int pointer_batches_seen_ = 0;
  int delivery_waits_ = 0;
  int delivery_waits_seen_ = 0;
};

// The executor of a channel connection, with each answer it gave kept as "ok" or "code: message", in call order.
class RecordedSession : public ToolSession {
 public:
  RecordedSession(std::unique_ptr<ToolSession> session, std::vector<std::string>& answers, std::mutex& mutex)
      : session_(std::move(session)), answers_(answers), mutex_(mutex) {}
  CallOutcome execute(const std::string& tool, const Json& args) override {
    CallOutcome outcome = session_->execute(tool, args);
    std::lock_guard hold(mutex_);
    answers_.push_back(outcome ? "ok" : outcome.error().code + ": " + outcome.error().message);
    return outcome;
  }
  void stop_input() noexcept override { session_->stop_input(); }

 private:
  std::unique_ptr<ToolSession> session_;
  std::vector<std::string>& answers_;
  std::mutex& mutex_;
};

struct Action {
  const char* tool;
  const char* query;  // the element acted on
  const char* role;
  Json args;          // element_ref added
};

const Action actions[] = {
    {"mouse.click", "Enviar", "AXButton", Json::object()},
    {"mouse.move", "Enviar", "AXButton", Json::object()},
    {"mouse.scroll", "Lista", "AXGroup", Json{{"direction", "down"}, {"amount", 3}}},
};

// A stop that comes only once the action has waited out the grab for its whole patience (a machine too busy to
// end the channel within it) finds the action refused for the grab, with nothing sent: such a try tells nothing
// about the stop, and is made again.
std::string grab_outlasted_patience(WindowId window) {
  return "target_gone: " + fill(msg::pointer_grabbed, {std::to_string(window)});
}
constexpr int tries = 5;

class StoppedInput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(accessible(form.window())); }
  void TearDown() override { EXPECT_TRUE(shutdown_channels(std::chrono::seconds(10))); }

  // The element_ref of the action's element among the refs of a find_element for its query.
  static Json ref_of(const Json& refs, const Action& action) {
    for (const Json& ref : refs) {
      if (ref["role"] == action.role && ref["title"] == action.query) return ref["element_ref"];
    }
    ADD_FAILURE() << "no " << action.role << " '" << action.query << "'";
    return Json();
  }

  // Holds the pointer grabbed away from the form, and forgets what the form has received so far.
  std::unique_ptr<x::PointerGrab> grab_away_from_the_form() {
    x::warp_pointer(5, 5);
    auto grab = std::make_unique<x::PointerGrab>();
    form.reports_until_now();
    return grab;
  }

  // The page's stop, through the program's own command, which answers null.
  void stop_from_the_page() {
    const app::CommandTable commands = app::direct_commands();
    const app::Operation* stop = commands.find("computer_channel_stop");
    ASSERT_NE(stop, nullptr);
    test::FakeWindowHost windows;
    app::CallContext context{app, windows, app::unavailable_global_shortcuts()};
    app::Answer answer = (*stop)(context, app::Args{});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(std::move(*answer).text(), "null");
  }

  GtkForm form{{"--title", "Parada", "--pos", "200,150", "--report-pointer"}};
  WatchedDesktop watched;
  test::EventLog app;
};

// How the channel ends while the action waits.
enum class End { close_frame, reset, page_stop };

// One connection ended while a pointer action waits out another program's grab: by the service, with a Close frame
// (the connection closed after it) or with a reset of the connection; or by the page's stop, right before the grab
// is let go, which ends the channel without a word to the pages.
TEST_F(StoppedInput, NothingReachesTheWindowOnceTheChannelHasEnded) {
  test::TestService service;
  std::mutex answers_mutex;
  std::vector<std::string> answers;
  const SessionFactory factory = [&]() -> std::unique_ptr<ToolSession> {
    return std::make_unique<RecordedSession>(executor_session_factory(watched)(), answers, answers_mutex);
  };
  const std::pair<End, const char*> ends[] = {
      {End::close_frame, "a Close frame"}, {End::reset, "the connection reset"}, {End::page_stop, "the page's stop"}};
  for (const auto& [end, how] : ends) {
    for (const Action& action : actions) {
      SCOPED_TRACE(std::string(action.tool) + ", " + how);
      std::string answer;
      for (int attempt = 0; attempt < tries; ++attempt) {
        const std::size_t before = app.texts().size();
        ASSERT_TRUE(computer_channel_start(app, ChannelConfig{service.url(), "tok", {}, {}}, factory));
        auto connection = service.next_connection();
        ASSERT_TRUE(connection);
        ASSERT_EQ(app.wait_for(before + 1).size(), before + 1) << "the channel did not open";
        int calls = 0;
        auto call = [&](std::string_view tool, const Json& args) {
          connection->send_text(Json{{"id", std::to_string(++calls)}, {"tool", tool}, {"args", args}}.dump());
          auto reply = connection->next_frame(60s);
          EXPECT_TRUE(reply) << tool << ": no reply";
          Json answer = reply ? Json::parse(reply->data, nullptr, false) : Json();
          EXPECT_TRUE(answer.value("ok", false)) << tool << ": " << answer.dump();
          return answer.value("result", Json());
        };
        call("session.update", Json{{"scope", {{"window_ids", {form.window()}}}}});
        call("window.list", Json::object());
        Json args = action.args;
        args["element_ref"] =
            ref_of(call("find_element", Json{{"window_id", form.window()}, {"query", action.query}})["refs"], action);

        const auto grab = grab_away_from_the_form();
        ASSERT_TRUE(grab->held());
        connection->send_text(Json{{"id", "acting"}, {"tool", action.tool}, {"args", args}}.dump());
        ASSERT_TRUE(watched.pointer_batch_began());
        if (end == End::page_stop) {
          // The stop has answered: from here on the channel posts nothing, without waiting for its next look at
          // the generation.
          stop_from_the_page();
        } else {
          if (end == End::reset) {
            connection->reset();
          } else {
            connection->close(1000);
          }
          // The pages hear of the end once the channel has stopped the connection's input.
          const std::vector<std::string> events = app.wait_for(before + 2);
          ASSERT_EQ(events.size(), before + 2) << "the channel did not end";
          if (end == End::reset) {
            EXPECT_TRUE(events.back().starts_with(R"(computer-channel {"detail":{"reason":"transport: )"))
                << events.back();
          } else {
            EXPECT_EQ(events.back(),
                      R"(computer-channel {"detail":{"code":1000,"reason":"server closed"},"status":"closed"})");
            // The service lets the connection go too, as it does once it has said its last word.
            connection->drop();
          }
        }
        grab->release();
        // The channel's thread ends once the action has ended.
        ASSERT_TRUE(eventually([] { return live_channel_count() == 0; }, 30s));
        EXPECT_EQ(form.reports_until_now(), std::vector<std::string>{});
        EXPECT_EQ(x::held_down(), "");
        if (end == End::page_stop) {
          // A stopped channel ends quietly, and the service learns nothing of the action but that it was stopped.
          EXPECT_EQ(app.texts().size(), before + 1);
          ASSERT_TRUE(connection->wait_gone(30s));
          if (auto reply = connection->next_frame(0ms)) {
            const Json answer = Json::parse(reply->data, nullptr, false);
            EXPECT_EQ(answer.value("id", ""), "acting") << reply->data;
            const Json error = answer.value("error", Json::object());
            EXPECT_EQ(error.value("code", "") + ": " + error.value("message", ""), stopped) << reply->data;
          }
        }
        std::lock_guard hold(answers_mutex);
        answer = answers.back();
        if (answer != grab_outlasted_patience(form.window())) break;
      }
      EXPECT_EQ(answer, stopped);
    }
  }
}

// The window manager grabs the pointer as a press comes and lets the press through once it has handled it; stopped,
// it holds the click, and the action, done only once its click has got through, waits for it. A stop ends that
// wait: the action answers that input was stopped while the window manager still holds the click, which reaches the
// form once the window manager goes on, its button let go of.
TEST_F(StoppedInput, AClickTheWindowManagerHoldsIsNoLongerWaitedForOnceStopped) {
  ToolResult done;
  int clicks = 0;
  for (int attempt = 0; attempt < tries; ++attempt) {
    Agent agent(watched);
    agent.grant({form.window()});
    const Json args{{"element_ref", ref_of(agent.find(form.window(), actions[0].query), actions[0])}};
    {
      x::WindowManagerPause pause;
      ASSERT_TRUE(pause.paused());
      std::jthread acting([&] { done = agent.call("mouse.click", args); });
      ASSERT_TRUE(watched.delivery_wait_began());
      agent.executor().stop_input();
    }
    ++clicks;
    // A stop that comes only once the click has been waited for the whole patience finds the action done.
    if (done) continue;
    break;
  }
  EXPECT_EQ(outcome(done), stopped);
  std::vector<std::string> reported;
  EXPECT_TRUE(eventually([&] {
    for (std::string& line : form.reports_until_now()) {
      if (line.starts_with("clicked ")) reported.push_back(std::move(line));
    }
    return reported.size() >= static_cast<std::size_t>(clicks);
  }));
  std::vector<std::string> expected;
  for (int n = 1; n <= clicks; ++n) expected.push_back("clicked " + std::to_string(n));
  EXPECT_EQ(reported, expected);
  EXPECT_TRUE(eventually([] { return x::held_down().empty(); }));
}

}  // namespace
}  // namespace qm::computer::desktop_test
