#pragma once
#include "main/commands.hpp"

namespace qm::app {

// Every command this program answers. A command whose operation is not built is absent, and the shell answers the
// call with its not-found text.
CommandTable program_commands();

}  // namespace qm::app
