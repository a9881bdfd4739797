#include "meetings/download/provision_command.hpp"

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "meetings/download/provisioner_thread.hpp"
#include "meetings/library/meetings_library.hpp"

namespace qm::meetings {

void bind_provision_command(app::CommandTable& table, ProvisionOptions options) {
  table.bind("meetings_model_provision",
             [options = std::move(options)](app::CallContext& context, const app::Args&) -> app::Answer {
               // Held for the call, so the library outlives it whatever happens to the state.
               std::shared_ptr<MeetingsLibrary> library = context.state.meetings;
               if (!library) return fail(app::kUnregisteredStateText);
               if (auto started = start_model_provisioning(library->shared_provisioner(), context.app, options);
                   !started)
                 return fail(std::move(started.error()));
               return to_json(refresh_model_status(library->provisioner()));
             });
}

}  // namespace qm::meetings
