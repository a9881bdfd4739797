#pragma once
#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "meetings/download/provision_model.hpp"

namespace qm::app {

// Every command this program answers. A command whose operation is not built is absent, and the shell answers the
// call with its not-found text.
// The computer channel reaches the desktop through `state`, which the setup step completes before any page runs.
// Every speech-model download, whichever command starts it, runs with `provision`.
CommandTable program_commands(AppState& state, const meetings::ProvisionOptions& provision = {});

}  // namespace qm::app
