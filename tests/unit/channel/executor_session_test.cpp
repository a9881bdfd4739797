/*
 * Checks that each ExecutorSlot built from executor_session_factory over a fake desktop keeps its
 * own pause state. While paused, every tool, including an unknown one, is refused with
 * session_paused until session.resume. A second slot from the same factory starts unpaused, while
 * the first slot stays paused.
 */
#include "gate/computer/channel/executor_session.hpp"

#include <gtest/gtest.h>

#include "gate/computer/channel/executor_slot.hpp"
#include "support/computer/fake_desktop.hpp"

namespace {

using qm::Json;
using qm::computer::channel::ExecutorSlot;
using qm::computer::channel::ToolCall;

// "ok" or the refusal's wire code of a reply.
std::string outcome(ExecutorSlot& slot, std::string tool, Json args = Json::object()) {
  Json reply = Json::parse(slot.execute(ToolCall{"1", std::move(tool), std::move(args)}));
  // A success gives "ok" and a refusal gives its error code, so a paused session and an unknown
  // tool can be told apart.
  return reply["ok"].get<bool>() ? "ok" : reply["error"]["code"].get<std::string>();
}

TEST(ExecutorSession, EachConnectionDrivesItsOwnExecutor) {
  qm::computer::FakeDesktop desktop;
  auto factory = qm::computer::executor_session_factory(desktop);
  ExecutorSlot first(factory);
  EXPECT_EQ(outcome(first, "session.pause"), "ok");
  EXPECT_EQ(outcome(first, "keyboard.type", Json{{"text", "x"}}), "session_paused");
  EXPECT_EQ(outcome(first, "no.such.tool"), "session_paused");
  EXPECT_EQ(outcome(first, "session.resume"), "ok");
  EXPECT_EQ(outcome(first, "no.such.tool"), "unknown_tool");
  EXPECT_EQ(outcome(first, "window.list"), "ok");

  // A new connection starts from a fresh executor: nothing of the first one's pause carries over.
  EXPECT_EQ(outcome(first, "session.pause"), "ok");
  ExecutorSlot second(factory);
  EXPECT_EQ(outcome(second, "no.such.tool"), "unknown_tool");
  EXPECT_EQ(outcome(first, "no.such.tool"), "session_paused");
}

}  // namespace
