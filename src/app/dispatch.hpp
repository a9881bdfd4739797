#pragma once
#include "app/commands.hpp"
#include "app/invocation.hpp"

namespace qm::app {

// The shell's invoke handler for program commands. False only for a name the table does not answer (the
// invocation is released unanswered); otherwise the call is answered now or, for asynchronous commands, by a task.
// The faces of the context must outlive every task (the shell's live as long as the process).
bool dispatch_command(const CommandTable& table, CallContext context, Invocation invocation);

}  // namespace qm::app
