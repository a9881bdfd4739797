/*
 * Adapts ComputerExecutor to the channel's ToolSession; each call of the factory makes a new
 * session whose executor runs on the one shared platform.
 */
#include "gate/computer/channel/executor_session.hpp"

#include <memory>

#include "gate/computer/executor.hpp"
#include "gate/computer/tool_error.hpp"

namespace qm::computer {
namespace {

class ExecutorSession final : public ToolSession {
 public:
  explicit ExecutorSession(DesktopPlatform& platform) : executor_(platform) {}

  CallOutcome execute(const std::string& tool, const Json& args) override {
    ToolResult result = executor_.execute_tool(tool, args);
    if (result) return std::move(*result);
    // A refusal keeps its message, and its error code is turned into text by code_text; that text
    // is the code the reply carries.
    return std::unexpected(CallError{std::string(code_text(result.error().code)), std::move(result.error().message)});
  }

  void stop_input() noexcept override { executor_.stop_input(); }

 private:
  ComputerExecutor executor_;
};

}  // namespace

SessionFactory executor_session_factory(DesktopPlatform& platform) {
  return [&platform]() -> std::unique_ptr<ToolSession> { return std::make_unique<ExecutorSession>(platform); };
}

}  // namespace qm::computer
