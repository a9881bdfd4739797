#pragma once
// Runs the desktop shell on the calling (main) thread.
#include <string_view>

#include "common/result.hpp"
#include "config/app_config.hpp"
#include "shell/builder.hpp"

namespace qm::shell {

// Builds the application from the builder and the context, runs the setup hook once the event loop is ready and
// runs the loop until the last window is gone, Quit is chosen or the process is asked to end by SIGTERM, SIGHUP or
// SIGINT; answers the exit code. The error is the reason the shell could not be built (no display, for one). A
// failing setup hook ends the process itself with 101, and a lost display with 1 after the builder's handler.
Result<int> run(ShellBuilder builder, config::AppContext context);

// Lets go of the application-data folder once the event loop has ended, so a fresh start can take it while this
// process still finishes something that no longer touches the folder.
void release_data_folder();

inline constexpr std::string_view kStartupFailureTitle = "Quillmora — erro ao iniciar";

// Someone who started the program from a menu never sees the error stream: when a display can be opened, the
// start-up failure's text is also shown in an error dialog, and this returns once the user closed it. Main thread.
void show_startup_failure(std::string_view text);

}  // namespace qm::shell
