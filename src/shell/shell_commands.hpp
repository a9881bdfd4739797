#pragma once
// The program commands the shell itself provides an operation for.
#include "shell/external_links.hpp"

namespace qm::app {
class CommandTable;
}

namespace qm::shell {

// Binds "open_external" (argument "url", text; answers null): an address open_external accepts goes to `launcher`
// (the program's is open_url_in_browser).
void bind_shell_commands(app::CommandTable& table, UrlLauncher launcher);

}  // namespace qm::shell
