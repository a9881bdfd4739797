/*
 * Tests a one-shot channel that carries a single RelayOutcome from a sender to a receiver, across
 * threads if needed. A second send is refused, and so is a send after the receiver is dropped.
 * After close the receiver gets nullopt from wait, or closed from wait_for, once no outcome
 * remains.
 */
#include <gtest/gtest.h>

#include <thread>

#include "google_login/outcome_channel.hpp"

namespace {

using namespace qm::google_login;
using namespace std::chrono_literals;

TEST(OutcomeChannel, OneOutcomeCrossesThreads) {
  auto [sender, receiver] = make_outcome_channel();
  // The sender is moved into the thread, so only that thread owns it and its lifetime ends with
  // the lambda.
  std::thread relay([s = std::move(sender)]() mutable {
    EXPECT_TRUE(s.send(RelayOutcome::token("t")));
    EXPECT_FALSE(s.send(RelayOutcome::failure("second")));  // at most one per sign-in
  });
  EXPECT_EQ(receiver.wait(), RelayOutcome::token("t"));
  relay.join();
}

TEST(OutcomeChannel, EachEndSeesTheOtherGo) {
  {
    auto [sender, receiver] = make_outcome_channel();
    sender.close();
    EXPECT_EQ(receiver.wait(), std::nullopt);
  }
  {
    auto [sender, receiver] = make_outcome_channel();
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(RelayOutcome::token("t")));
  }
  {
    // An outcome sent before the sender goes is still received.
    auto [sender, receiver] = make_outcome_channel();
    EXPECT_TRUE(sender.send(RelayOutcome::failure("")));
    sender.close();
    EXPECT_EQ(receiver.wait(), RelayOutcome::failure(""));
  }
  {
    auto [sender, receiver] = make_outcome_channel();
    std::optional<RelayOutcome> out;
    // With the sender still open and nothing sent, a 1 ms wait times out. After close the same
    // call reports closed instead.
    EXPECT_EQ(receiver.wait_for(1ms, out), OutcomeReceiver::Wait::timed_out);
    sender.close();
    EXPECT_EQ(receiver.wait_for(1ms, out), OutcomeReceiver::Wait::closed);
  }
}

}  // namespace
