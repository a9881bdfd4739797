#include "shell/shell_commands.hpp"

#include <string>
#include <variant>

#include "app/commands.hpp"
#include "shell/app_handle.hpp"

namespace qm::shell {

void bind_shell_commands(app::CommandTable& table, UrlLauncher launcher) {
  table.bind("open_external", [launcher = std::move(launcher)](app::CallContext& context,
                                                                const app::Args& args) -> app::Answer {
    const auto& url = std::get<std::string>(args.at(0));
    UrlLauncher launch = launcher;
    if (!launch) launch = [&context](std::string_view address) { return context.app.open_url(address); };
    if (auto opened = open_external(url, launch); !opened) return fail(std::move(opened.error()));
    return OrderedJson(nullptr);
  });
}

}  // namespace qm::shell
