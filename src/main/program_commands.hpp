#pragma once
#include "app/commands.hpp"
#include "main/program_state.hpp"
#include "meetings/download/provision_model.hpp"

namespace qm::app {

// Every command this program answers. A command whose operation is not built is absent, and the shell answers the
// call with its not-found text.
// The meetings commands and the computer channel reach the library and the desktop through `state`, which the setup
// step completes before any page runs and which outlives the table. Every speech-model download, whichever command
// starts it, runs with `provision`.
CommandTable program_commands(ProgramState& state, const meetings::ProvisionOptions& provision = {});

}  // namespace qm::app
