#include <string>
#include <variant>

#include "gate/computer/channel/channel.hpp"
#include "app/commands.hpp"

namespace qm::computer {

void bind_channel_commands(app::CommandTable& table, SessionFactory factory) {
  // The dispatcher has read the arguments in the command's order: url, token, devUserId, devOrganizationId.
  table.bind("computer_channel_start", [factory](app::CallContext& context, const app::Args& args) -> app::Answer {
    auto started = computer_channel_start(context.events, std::get<std::string>(args.at(0)),
                                          std::get<std::string>(args.at(1)),
                                          std::get<std::optional<std::string>>(args.at(2)),
                                          std::get<std::optional<std::string>>(args.at(3)), factory);
    if (!started) return fail(started.error());
    return OrderedJson(nullptr);
  });
}

}  // namespace qm::computer
