#pragma once
// Puts the recording commands into the program's command table.
#include "meetings/recorder/recorder.hpp"

namespace qm::app {
class CommandTable;
}

namespace qm::meetings {

// meetings_start (argument "title", optional text) answers the new Meeting; meetings_stop answers the stopped
// Meeting or null; meetings_status answers whether a recording runs or could start. All run on the thread that
// delivers page commands and read `library` at every call: it is where the program keeps its library and must
// outlive the table; while the setup step has not filled it they fail with kUnregisteredStateText.
// `start_provisioning` starts the model download for a start refused because the model is absent or its download
// failed.
void bind_recorder_commands(app::CommandTable& table, const std::shared_ptr<MeetingsLibrary>& library,
                            ProvisionStarter start_provisioning);

// The same with every part of the recorder chosen by the caller (captures, engine, waits).
void bind_recorder_commands(app::CommandTable& table, const std::shared_ptr<MeetingsLibrary>& library,
                            RecorderOptions options);

}  // namespace qm::meetings
