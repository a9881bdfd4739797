/*
 * Binds one command whose lambda holds a reference to the caller's shared_ptr and copies it at
 * every call, so a library stored after binding is seen. The command starts a run on the library's
 * shared provisioner and answers the refreshed status.
 */
#include "meetings/download/provision_command.hpp"

#include "app/commands.hpp"
#include "meetings/download/provisioner_thread.hpp"
#include "meetings/library/meetings_library.hpp"

namespace qm::meetings {

void bind_provision_command(app::CommandTable& table, const std::shared_ptr<MeetingsLibrary>& registered,
                            ProvisionOptions options) {
  table.bind("meetings_model_provision",
             [&registered, options = std::move(options)](app::CallContext& context, const app::Args&) -> app::Answer {
               // Held for the call, so the library outlives it whatever happens to where it is kept.
               std::shared_ptr<MeetingsLibrary> library = registered;
               if (!library) return fail(kUnregisteredStateText);
               if (auto started = start_model_provisioning(library->shared_provisioner(), context.events, options);
                   !started)
                 return fail(std::move(started.error()));
               // The answer is the status just after the start, not the outcome of the download.
               return to_json(refresh_model_status(library->provisioner()));
             });
}

}  // namespace qm::meetings
