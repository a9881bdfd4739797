#pragma once
// The page command that starts the speech-model download.
#include <memory>

#include "meetings/download/provision_model.hpp"

namespace qm::app {
class CommandTable;
}

namespace qm::meetings {

class MeetingsLibrary;

// meetings_model_provision: starts a run (see start_model_provisioning) with the provisioner of `library` and the
// call's event sink, then answers the model status as JSON; a start failure is the command's error text. `library`
// is read at every call: it is where the program keeps its library and must outlive the table; while the setup
// step has not filled it the command fails with kUnregisteredStateText.
void bind_provision_command(app::CommandTable& table, const std::shared_ptr<MeetingsLibrary>& library,
                            ProvisionOptions options = {});

}  // namespace qm::meetings
