/*
 * Registers open_external on a command table. The handler owns the moved launcher, turns a refusal
 * by open_external into the command's error and otherwise answers JSON null.
 */
#include "shell/shell_commands.hpp"

#include <string>
#include <variant>

#include "app/commands.hpp"

namespace qm::shell {

void bind_shell_commands(app::CommandTable& table, UrlLauncher launcher) {
  table.bind("open_external",
             [launcher = std::move(launcher)](app::CallContext&, const app::Args& args) -> app::Answer {
               const auto& url = std::get<std::string>(args.at(0));
               if (auto opened = open_external(url, launcher); !opened) return fail(std::move(opened.error()));
               return OrderedJson(nullptr);
             });
}

}  // namespace qm::shell
