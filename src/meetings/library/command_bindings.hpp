#pragma once
// Puts the library's page commands into the program's command table.
#include <memory>

namespace qm::app {
class CommandTable;
}

namespace qm::meetings {

class MeetingsLibrary;

// meetings_list, meetings_get, meetings_delete, meetings_set_case, meetings_save_minutes, meetings_mark_ingested,
// meetings_rename_speaker and meetings_model_status. Each reads `library` at every call: it is where the program
// keeps its library and must outlive the table; while the setup step has not filled it they fail with
// kUnregisteredStateText.
void bind_library_commands(app::CommandTable& table, const std::shared_ptr<MeetingsLibrary>& library);

}  // namespace qm::meetings
