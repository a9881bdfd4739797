#pragma once
#include "main/app_state.hpp"
#include "main/commands.hpp"
#include "main/invocation.hpp"

namespace qm::app {

inline constexpr std::string_view kBrowserBridgeRefusal =
    "A ponte local do navegador ainda não está disponível nesta plataforma.";

// The commands the dispatcher answers by itself: the channel stop, the browser-bridge refusals and the probe
// catalogue. The program's full table (program_commands.hpp) adds the operations of the other subsystems.
CommandTable dispatcher_commands();

// The shell's invoke handler for program commands. False only for a name the table does not answer (the
// invocation is released unanswered); otherwise the call is answered now or, for asynchronous commands, by a task.
bool dispatch_command(const CommandTable& table, shell::AppHandle& app, AppState& state, Invocation invocation);

}  // namespace qm::app
