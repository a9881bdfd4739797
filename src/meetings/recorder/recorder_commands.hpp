#pragma once
// Puts the recording commands into the program's command table.
#include "meetings/recorder/recorder.hpp"

namespace qm::app {
class CommandTable;
}

namespace qm::meetings {

// meetings_start (argument "title", optional text) answers the new Meeting; meetings_stop answers the stopped
// Meeting or null; meetings_status answers whether a recording runs or could start. All run on the thread that
// delivers page commands; before the setup step registered the library they fail with the unregistered-state
// text. `start_provisioning` starts the model download for a start refused because the model is absent or its
// download failed.
void bind_recorder_commands(app::CommandTable& table, ProvisionStarter start_provisioning);

// The same with every part of the recorder chosen by the caller (captures, engine, waits).
void bind_recorder_commands(app::CommandTable& table, RecorderOptions options);

}  // namespace qm::meetings
