#pragma once
// The page command that starts the speech-model download.
#include "meetings/download/provision_model.hpp"

namespace qm::app {
class CommandTable;
}

namespace qm::meetings {

// meetings_model_provision: starts a run (see start_model_provisioning) with the library's provisioner and the
// calling shell's handle, then answers the model status as JSON; a start failure is the command's error text.
// Before the setup step registered the library it fails with the unregistered-state text.
void bind_provision_command(app::CommandTable& table, ProvisionOptions options = {});

}  // namespace qm::meetings
