/*
 * Holds one connection's session behind a BreakableMutex and turns each ToolCall into reply text.
 * Once the lock is broken, by a missing session or by a call that threw, every call is answered
 * with desktop_error and the lock's error text. FunctionSession lets a plain ToolRunner act as a
 * session.
 */
#include "gate/computer/channel/executor_slot.hpp"

namespace qm::computer::channel {
namespace {

std::unique_ptr<ToolSession> make_session(const SessionFactory& factory) {
  if (!factory) return nullptr;
  try {
    return factory();
  } catch (...) {
    return nullptr;
  }
}

class FunctionSession final : public ToolSession {
 public:
  explicit FunctionSession(ToolRunner runner) : runner_(std::move(runner)) {}
  CallOutcome execute(const std::string& tool, const Json& args) override { return runner_(tool, args); }

 private:
  ToolRunner runner_;
};

}  // namespace

ExecutorSlot::ExecutorSlot(const SessionFactory& factory)
    : session_(std::string(kExecutorUnavailable), make_session(factory)) {
  auto guard = session_.lock();
  // A null session breaks the lock at once, so execute never calls through a null pointer.
  if (guard && !**guard) guard->mark_broken();
  // stop_input reads this without the lock, so it can reach a session whose call is still running;
  // it stays null when there is no session.
  if (guard) unlocked_view_ = (**guard).get();
}

void ExecutorSlot::stop_input() noexcept {
  if (unlocked_view_) unlocked_view_->stop_input();
}

std::string ExecutorSlot::execute(ToolCall call) {
  auto guard = session_.lock();
  if (!guard) return error_reply(call.id, "desktop_error", guard.error());
  try {
    CallOutcome outcome = (**guard)->execute(call.tool, call.args);
    if (outcome) return success_reply(call.id, std::move(*outcome));
    return error_reply(call.id, outcome.error().code, outcome.error().message);
  } catch (...) {
    guard->mark_broken();
    return error_reply(call.id, "desktop_error", kExecutorFailed);
  }
}

}  // namespace qm::computer::channel

namespace qm::computer {

std::unique_ptr<ToolSession> make_function_session(ToolRunner runner) {
  return std::make_unique<channel::FunctionSession>(std::move(runner));
}

}  // namespace qm::computer
