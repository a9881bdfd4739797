#pragma once
// What every channel test starts from: a recording shell, a scripted desktop, and a way to start the channel and
// to wait, with a bound, until every channel thread has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "gate/computer/channel/channel.hpp"
#include "integration/channel/event_log.hpp"
#include "integration/channel/scripted_desktop.hpp"
#include "integration/channel/test_service.hpp"

namespace qm::test {

inline const std::string kOpen = R"(computer-channel {"detail":{},"status":"open"})";

inline std::string closed_event(const std::string& reason) {
  return R"(computer-channel {"detail":{"reason":")" + reason + R"("},"status":"closed"})";
}

class ChannelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    desktop.release_all();
    EXPECT_TRUE(computer::shutdown_channels(std::chrono::seconds(10)));
  }

  void start(const std::string& url, std::string token = "tok", std::optional<std::string> user = std::nullopt,
             std::optional<std::string> organization = std::nullopt, computer::ChannelOptions options = {}) {
    auto started = computer::computer_channel_start(
        app, computer::ChannelConfig{url, std::move(token), std::move(user), std::move(organization)},
        desktop.factory(), std::move(options));
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  // Starts against the service, takes its connection and waits for "open".
  std::shared_ptr<ServiceConnection> open(TestService& service, computer::ChannelOptions options = {}) {
    std::size_t before = app.texts().size();
    start(service.url(), "tok", std::nullopt, std::nullopt, std::move(options));
    auto connection = service.next_connection();
    if (!connection) return nullptr;
    auto events = app.wait_for(before + 1);
    if (events.size() != before + 1 || events.back() != kOpen) return nullptr;
    return connection;
  }

  // Bounded: true once no more than `left` channel threads remain; with none left no event can come any more.
  static bool channels_ended(std::chrono::milliseconds bound = std::chrono::seconds(10), std::size_t left = 0) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (computer::live_channel_count() > left) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  EventLog app;
  ScriptedDesktop desktop;
};

// Sends a call and answers the next frame the channel wrote ("<none>" when nothing came within the bound).
inline std::string call(ServiceConnection& connection, const std::string& frame) {
  connection.send_text(frame);
  auto reply = connection.next_frame();
  return reply ? reply->data : "<none>";
}

}  // namespace qm::test
