#include "meetings/recorder/recorder_commands.hpp"

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "meetings/recorder/recorder_status.hpp"

namespace qm::meetings {

void bind_recorder_commands(app::CommandTable& table, ProvisionStarter start_provisioning) {
  RecorderOptions options;
  options.start_provisioning = std::move(start_provisioning);
  bind_recorder_commands(table, std::move(options));
}

void bind_recorder_commands(app::CommandTable& table, RecorderOptions options) {
  auto shared = std::make_shared<const RecorderOptions>(std::move(options));
  table.bind("meetings_start", [shared](app::CallContext& context, const app::Args& args) -> app::Answer {
    // A reference for the call: the recorder thread takes its own.
    std::shared_ptr<MeetingsLibrary> library = context.state.meetings;
    if (!library) return fail(app::kUnregisteredStateText);
    const auto& title = std::get<std::optional<std::string>>(args.at(0));
    auto meeting = meetings_start(context.app, library, title, *shared);
    if (!meeting) return fail(std::move(meeting.error()));
    return to_json(*meeting);
  });
  table.bind("meetings_stop", [shared](app::CallContext& context, const app::Args&) -> app::Answer {
    std::shared_ptr<MeetingsLibrary> library = context.state.meetings;
    if (!library) return fail(app::kUnregisteredStateText);
    auto meeting = meetings_stop(*library, shared->stop_wait);
    if (!meeting) return fail(std::move(meeting.error()));
    if (!*meeting) return OrderedJson(nullptr);
    return to_json(**meeting);
  });
  table.bind("meetings_status", [](app::CallContext& context, const app::Args&) -> app::Answer {
    std::shared_ptr<MeetingsLibrary> library = context.state.meetings;
    if (!library) return fail(app::kUnregisteredStateText);
    return to_json(meetings_status(*library));
  });
}

}  // namespace qm::meetings
