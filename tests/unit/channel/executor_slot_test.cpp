/*
 * Drives ExecutorSlot with a scripted session factory to pin the exact JSON reply for each call. A
 * result is wrapped under ok true with the call id, and a refused call keeps its own code and
 * message. An exception from the session, or a factory that gives no session, becomes a fixed
 * desktop_error reply instead. After a call throws, later calls on that slot never reach the
 * session again, and only a new slot asks the factory for a fresh session.
 */
#include "gate/computer/channel/executor_slot.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qm::Json;
using qm::computer::CallError;
using qm::computer::CallOutcome;
using qm::computer::make_function_session;
using qm::computer::SessionFactory;
using qm::computer::channel::ExecutorSlot;
using qm::computer::channel::ToolCall;

// A session that answers by tool name and records what reached it.
struct Script {
  std::vector<std::string> seen;
  // Counts calls to the factory, so the tests can show that a broken slot is not rebuilt and that
  // each new slot builds exactly once.
  int sessions_made = 0;

  SessionFactory factory() {
    return [this] {
      ++sessions_made;
      return make_function_session([this](const std::string& tool, const Json& args) -> CallOutcome {
        // The tool is recorded before the session acts on it, so a call that throws still appears
        // in seen.
        seen.push_back(tool + " " + qm::json_text(args));
        if (tool == "throw") throw std::runtime_error("broken desktop");
        if (tool == "refuse") return std::unexpected(CallError{"not_granted", "janela não concedida"});
        return Json{{"tool", tool}};
      });
    };
  }
};

std::string run(ExecutorSlot& slot, std::string id, std::string tool, Json args = Json::object()) {
  return slot.execute(ToolCall{std::move(id), std::move(tool), std::move(args)});
}

TEST(ExecutorSlot, RepliesWithTheResultOrTheRefusalUnchanged) {
  Script script;
  ExecutorSlot slot(script.factory());
  EXPECT_EQ(run(slot, "1", "window.list"), R"({"id":"1","ok":true,"result":{"tool":"window.list"}})");
  EXPECT_EQ(run(slot, "2", "refuse"),
            R"({"error":{"code":"not_granted","message":"janela não concedida"},"id":"2","ok":false})");
  EXPECT_EQ(run(slot, "3", "session.resume", nullptr), R"({"id":"3","ok":true,"result":{"tool":"session.resume"}})");
  // Args reach the session exactly as given: a null args stays null and is not replaced by an
  // empty object.
  EXPECT_EQ(script.seen, (std::vector<std::string>{"window.list {}", "refuse {}", "session.resume null"}));
}

TEST(ExecutorSlot, AThrowingCallBreaksTheSessionForTheRestOfTheConnection) {
  Script script;
  ExecutorSlot slot(script.factory());
  EXPECT_EQ(run(slot, "1", "throw"),
            R"({"error":{"code":"desktop_error","message":"o executor falhou"},"id":"1","ok":false})");
  for (const char* tool : {"session.update", "session.resume", "window.list", "throw"})
    EXPECT_EQ(run(slot, "2", tool),
              R"({"error":{"code":"desktop_error","message":"executor indisponível"},"id":"2","ok":false})");
  // Only the first, throwing call reached the session; the slot answered the four later calls by
  // itself.
  EXPECT_EQ(script.seen.size(), 1u);

  // The next connection gets a fresh session.
  ExecutorSlot next(script.factory());
  EXPECT_EQ(run(next, "3", "window.list"), R"({"id":"3","ok":true,"result":{"tool":"window.list"}})");
  // Two sessions in total, one per slot, and none rebuilt after the throw.
  EXPECT_EQ(script.sessions_made, 2);
}

TEST(ExecutorSlot, AFactoryThatFailsLeavesEveryCallUnavailable) {
  const std::string unavailable =
      R"({"error":{"code":"desktop_error","message":"executor indisponível"},"id":"1","ok":false})";
  // Three failing factories: an empty std::function, one that returns a null session, and one that
  // throws. Each leaves the slot answering every call with the unavailable reply.
  for (SessionFactory factory : {SessionFactory{}, SessionFactory([] { return nullptr; }),
                                 SessionFactory([]() -> std::unique_ptr<qm::computer::ToolSession> {
                                   throw std::runtime_error("no display");
                                 })}) {
    ExecutorSlot slot(factory);
    EXPECT_EQ(run(slot, "1", "session.resume"), unavailable);
  }
}

}  // namespace
