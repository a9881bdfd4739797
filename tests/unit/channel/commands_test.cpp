/*
 * Tests the computer_channel_start command as bound into a command table. The fixture reads a JSON
 * payload against the command's spec, builds a call context from a recording event log and a fake
 * window host, and then calls the bound handler. Each test binds the channel commands first. It
 * then checks three things: a start answers null at once, it raises the shared channel_generation
 * counter by one, and it reports its failure later as a single computer-channel event. TearDown
 * requires every channel to shut down within ten seconds, so a test that leaves a channel running
 * fails there.
 */
#include <gtest/gtest.h>

#include "gate/computer/channel/channel.hpp"
#include "integration/channel/event_log.hpp"
#include "app/commands.hpp"
#include "support/fake_window_host.hpp"

namespace {

using qm::Json;

class ChannelCommands : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(qm::computer::shutdown_channels(std::chrono::seconds(10))); }

  // A payload that does not fit the spec comes back as a failed answer before any handler runs.
  // Both the spec lookup and the table lookup are dereferenced, so bind_channel_commands must have
  // filled table first.
  qm::app::Answer start(const Json& payload) {
    auto command = qm::app::find_command_spec("computer_channel_start");
    auto args = qm::app::read_arguments(payload, *command);
    if (!args) return qm::fail(args.error());
    qm::app::CallContext context{app, windows, qm::app::unavailable_global_shortcuts()};
    return (*table.find("computer_channel_start"))(context, *args);
  }

  qm::test::EventLog app;
  qm::test::FakeWindowHost windows;
  qm::app::CommandTable table;
};

TEST_F(ChannelCommands, StartAnswersNullAtOnceAndReportsLaterThroughEvents) {
  qm::computer::bind_channel_commands(table, nullptr);
  auto before = qm::computer::channel_generation.load();
  // A scheme the channel refuses: the command still succeeds, the refusal arrives as an event.
  auto answer = start(Json{{"url", "ftp://127.0.0.1:1/"}, {"token", "t"}, {"devUserId", nullptr}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(std::move(*answer).text(), "null");
  EXPECT_EQ(qm::computer::channel_generation.load(), before + 1);
  // The refusal is reported from the channel after the command has already answered, so the test
  // waits for the first event instead of reading the log at once.
  auto events = app.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  // Only the prefix and suffix are pinned, because the text after "connect: " comes from the
  // failed connection attempt and is not fixed here.
  EXPECT_TRUE(events[0].starts_with(R"(computer-channel {"detail":{"reason":"connect: )")) << events[0];
  EXPECT_TRUE(events[0].ends_with(R"("},"status":"closed"})")) << events[0];
}

TEST_F(ChannelCommands, EachStartTakesANewGeneration) {
  qm::computer::bind_channel_commands(table, nullptr);
  auto before = qm::computer::channel_generation.load();
  // Each start's report is awaited before the next start: a newer start silences the channels it replaces.
  for (std::size_t i = 1; i <= 3; ++i) {
    ASSERT_TRUE(start(Json{{"url", "ws://[invalid"}, {"token", ""}, {"devOrganizationId", "o"}}).has_value());
    EXPECT_EQ(app.wait_for(i).size(), i);
  }
  EXPECT_EQ(qm::computer::channel_generation.load(), before + 3);
  auto events = app.texts();
  // Three starts give exactly three events, all the same handshake refusal, since each report was
  // awaited before the next start could silence it.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events)
    EXPECT_EQ(event, R"(computer-channel {"detail":{"reason":"handshake: the address is not a valid URI"},"status":"closed"})");
}

}  // namespace
