/*
 * Pins the exact JSON of each channel status payload and the rules emit_channel_status follows
 * when it sends one as a computer-channel event. Close-frame code 4001 maps to status superseded
 * with no reason, while the other codes shown, and a missing code, give closed with reason "server
 * closed". Each emit carries the generation taken at its start. Once take_start_generation hands
 * out a newer one, reports for older generations are dropped, but next_channel_generation on its
 * own, a stop, drops nothing. A sink that fails to deliver is tried once, and its failure does not
 * throw.
 */
#include "gate/computer/channel/status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gate/computer/channel/generation.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_event_sink.hpp"

namespace {

using namespace qm::computer::channel;

TEST(ChannelStatus, ExactPayloads) {
  struct Case {
    qm::OrderedJson payload;
    const char* text;
  };
  for (const Case& c : {
           // Texts are compared whole, so key order and the empty detail of an open status are
           // part of what is pinned.
           Case{open_status(), R"({"detail":{},"status":"open"})"},
           Case{closed_status("connect: http 401"), R"({"detail":{"reason":"connect: http 401"},"status":"closed"})"},
           Case{closed_status("write: canal caiu"), R"({"detail":{"reason":"write: canal caiu"},"status":"closed"})"},
           Case{close_frame_status(4001), R"({"detail":{"code":4001},"status":"superseded"})"},
           Case{close_frame_status(1000), R"({"detail":{"code":1000,"reason":"server closed"},"status":"closed"})"},
           Case{close_frame_status(4000), R"({"detail":{"code":4000,"reason":"server closed"},"status":"closed"})"},
           Case{close_frame_status(std::nullopt),
                R"({"detail":{"code":null,"reason":"server closed"},"status":"closed"})"},
       }) {
    EXPECT_EQ(qm::json_text(c.payload), c.text);
  }
}

TEST(ChannelStatus, EmitsToEveryWindowUnderTheChannelEvent) {
  qm::test::FakeEventSink app;
  emit_channel_status(app, take_start_generation(), open_status());
  auto events = app.recorded_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "computer-channel");
  EXPECT_EQ(qm::json_text(events[0].second), R"({"detail":{},"status":"open"})");
}

TEST(ChannelStatus, AFailingEmitIsIgnored) {
  qm::test::UnreachablePages app;
  EXPECT_NO_THROW(emit_channel_status(app, take_start_generation(), open_status()));
  // Exactly one delivery attempt is made; the failure is neither retried nor raised.
  EXPECT_EQ(app.attempts.load(), 1);
}

TEST(ChannelStatus, AChannelReplacedByANewerStartReportsNothingMoreWhileAStopSilencesNone) {
  qm::test::FakeEventSink app;
  const std::uint64_t older = take_start_generation();
  // A stop: the channel is superseded, yet its failure still reaches the pages.
  qm::computer::next_channel_generation();
  emit_channel_status(app, older, closed_status("connect: http 401"));
  const std::uint64_t newer = take_start_generation();
  EXPECT_GT(newer, older);
  // These two reports come after a newer start was taken for the same older generation, so both
  // are dropped whatever their status.
  emit_channel_status(app, older, closed_status("connect: http 503"));
  emit_channel_status(app, older, close_frame_status(1000));
  emit_channel_status(app, newer, open_status());
  EXPECT_EQ(app.event_texts(), (std::vector<std::string>{
                       R"(computer-channel {"detail":{"reason":"connect: http 401"},"status":"closed"})",
                       R"(computer-channel {"detail":{},"status":"open"})"}));
}

}  // namespace
