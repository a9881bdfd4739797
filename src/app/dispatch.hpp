#pragma once
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "app/invocation.hpp"

namespace qm::app {

// The shell's invoke handler for program commands. False only for a name the table does not answer (the
// invocation is released unanswered); otherwise the call is answered now or, for asynchronous commands, by a task.
bool dispatch_command(const CommandTable& table, shell::AppHandle& app, AppState& state, Invocation invocation);

}  // namespace qm::app
