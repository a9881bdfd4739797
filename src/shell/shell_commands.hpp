#pragma once
// The program commands the shell itself provides an operation for.
#include "shell/external_links.hpp"

namespace qm::app {
class CommandTable;
}

namespace qm::shell {

// Binds "open_external" (argument "url", text; answers null). Without a launcher the address goes to the
// calling program's AppHandle::open_url.
void bind_shell_commands(app::CommandTable& table, UrlLauncher launcher = {});

}  // namespace qm::shell
