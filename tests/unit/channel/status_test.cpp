#include "gate/computer/channel/status.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_app_handle.hpp"

namespace {

using namespace qm::computer::channel;

TEST(ChannelStatus, ExactPayloads) {
  struct Case {
    qm::OrderedJson payload;
    const char* text;
  };
  for (const Case& c : {
           Case{open_status(1), R"({"detail":{},"generation":1,"status":"open"})"},
           Case{closed_status(2, "connect: http 401"),
                R"({"detail":{"reason":"connect: http 401"},"generation":2,"status":"closed"})"},
           Case{closed_status(30, "write: canal caiu"),
                R"({"detail":{"reason":"write: canal caiu"},"generation":30,"status":"closed"})"},
           Case{close_frame_status(4, 4001), R"({"detail":{"code":4001},"generation":4,"status":"superseded"})"},
           Case{close_frame_status(5, 1000),
                R"({"detail":{"code":1000,"reason":"server closed"},"generation":5,"status":"closed"})"},
           Case{close_frame_status(6, 4000),
                R"({"detail":{"code":4000,"reason":"server closed"},"generation":6,"status":"closed"})"},
           Case{close_frame_status(18446744073709551615u, std::nullopt),
                R"({"detail":{"code":null,"reason":"server closed"},"generation":18446744073709551615,"status":"closed"})"},
       }) {
    EXPECT_EQ(qm::json_text(c.payload), c.text);
  }
}

TEST(ChannelStatus, EmitsToEveryWindowUnderTheChannelEvent) {
  qm::test::FakeAppHandle app;
  emit_channel_status(app, open_status(9));
  auto events = app.recorded_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "computer-channel");
  EXPECT_EQ(qm::json_text(events[0].second), R"({"detail":{},"generation":9,"status":"open"})");
}

TEST(ChannelStatus, AFailingEmitIsIgnored) {
  class Throwing : public qm::test::FakeAppHandle {
    void emit_all(std::string_view, const qm::OrderedJson&) override { throw std::runtime_error("no windows"); }
  } app;
  EXPECT_NO_THROW(emit_channel_status(app, open_status(1)));
}

}  // namespace
