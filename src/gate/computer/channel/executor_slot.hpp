#pragma once
// One connection's tool session behind its lock, and the turning of one call into its reply text. The lock
// remembers a call that ended by an exception: the session may be half-changed, so every later call of the
// connection is refused instead of reaching it.
#include <memory>
#include <string>

#include "common/broken_lock.hpp"
#include "gate/computer/channel/channel.hpp"
#include "gate/computer/channel/tool_call.hpp"

namespace qm::computer::channel {

inline constexpr std::string_view kExecutorFailed = "o executor falhou";
inline constexpr std::string_view kExecutorUnavailable = "executor indisponível";

class ExecutorSlot {
 public:
  // Calls the factory; a factory that throws or answers nothing leaves the slot broken from the start.
  explicit ExecutorSlot(const SessionFactory& factory);

  // The reply text for the call; never throws. The lock covers the tool call and the writing of its reply.
  std::string execute(ToolCall call);

  // Passes the channel's decision to close the connection to the session, without waiting for a running call.
  void stop_input() noexcept;

 private:
  BreakableMutex<std::unique_ptr<ToolSession>> session_;
  // The same session, reached without the lock that a running call holds; it lives as long as the slot.
  ToolSession* unlocked_view_ = nullptr;
};

}  // namespace qm::computer::channel
