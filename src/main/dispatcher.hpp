#pragma once
#include "main/app_state.hpp"
#include "main/commands.hpp"
#include "main/invocation.hpp"

namespace qm::app {

inline constexpr std::string_view kBrowserBridgeRefusal =
    "A ponte local do navegador ainda não está disponível nesta plataforma.";

// The commands this program answers. A command whose operation is not built is absent, and the shell answers
// the call with its not-found text.
CommandTable program_commands();

// The shell's invoke handler for program commands. False only for a name the table does not answer (the
// invocation is released unanswered); otherwise the call is answered now or, for asynchronous commands, by a task.
bool dispatch_command(const CommandTable& table, shell::AppHandle& app, AppState& state, Invocation invocation);

}  // namespace qm::app
