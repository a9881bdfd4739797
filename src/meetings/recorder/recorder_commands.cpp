/*
 * Registers meetings_start, meetings_stop and meetings_status as closures that read the registered
 * library pointer on every call and fail with kUnregisteredStateText while it is empty. Each
 * closure turns its result into a JSON answer. The options are moved once into a shared const copy
 * that both recording closures keep, so the engine choice and stop wait stay the same for as long
 * as the table holds them.
 */
#include "meetings/recorder/recorder_commands.hpp"

#include "app/commands.hpp"
#include "meetings/recorder/recorder_status.hpp"

namespace qm::meetings {

// Only the download starter is set; every other option keeps its default before the full overload
// binds the commands.
void bind_recorder_commands(app::CommandTable& table, const std::shared_ptr<MeetingsLibrary>& library,
                            ProvisionStarter start_provisioning) {
  RecorderOptions options;
  options.start_provisioning = std::move(start_provisioning);
  bind_recorder_commands(table, library, std::move(options));
}

void bind_recorder_commands(app::CommandTable& table, const std::shared_ptr<MeetingsLibrary>& registered,
                            RecorderOptions options) {
  auto shared = std::make_shared<const RecorderOptions>(std::move(options));
  table.bind("meetings_start", [&registered, shared](app::CallContext& context, const app::Args& args) -> app::Answer {
    // A reference for the call: the recorder thread takes its own.
    std::shared_ptr<MeetingsLibrary> library = registered;
    if (!library) return fail(kUnregisteredStateText);
    const auto& title = std::get<std::optional<std::string>>(args.at(0));
    auto meeting = meetings_start(context.events, library, title, *shared);
    if (!meeting) return fail(std::move(meeting.error()));
    return to_json(*meeting);
  });
  table.bind("meetings_stop", [&registered, shared](app::CallContext&, const app::Args&) -> app::Answer {
    std::shared_ptr<MeetingsLibrary> library = registered;
    if (!library) return fail(kUnregisteredStateText);
    auto meeting = meetings_stop(*library, shared->stop_wait);
    if (!meeting) return fail(std::move(meeting.error()));
    // An empty optional means no recording was in the slot, which is answered as JSON null rather
    // than a failure.
    if (!*meeting) return OrderedJson(nullptr);
    return to_json(**meeting);
  });
  table.bind("meetings_status", [&registered](app::CallContext&, const app::Args&) -> app::Answer {
    std::shared_ptr<MeetingsLibrary> library = registered;
    if (!library) return fail(kUnregisteredStateText);
    return to_json(meetings_status(*library));
  });
}

}  // namespace qm::meetings
