#pragma once
// Puts the library's page commands into the program's command table.
namespace qm::app {
class CommandTable;
}

namespace qm::meetings {

// meetings_list, meetings_get, meetings_delete, meetings_set_case, meetings_save_minutes, meetings_mark_ingested,
// meetings_rename_speaker and meetings_model_status. Each reads the library from the program's
// state; before the setup step registered it they fail with the unregistered-state text.
void bind_library_commands(app::CommandTable& table);

}  // namespace qm::meetings
