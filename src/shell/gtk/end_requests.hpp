#pragma once
// Ends asked of the program from outside: a session logout or a system shutdown sends a termination signal or
// takes the display away, and the program must finish as it does on Quit (a recording stopped with its last
// words) instead of dying at once.
#include <functional>

namespace qm::shell {
class AppHandle;
}

namespace qm::shell::gtk {

// SIGTERM, SIGHUP and SIGINT end the event loop as Quit does, with one diagnostic line naming the signal. A signal
// the program was started with ignored (nohup) stays ignored. Once the loop has ended a further signal is no
// longer acted on, so the program's finishing work is never cut short by it.
void quit_on_end_signals(AppHandle& app);

// When the connection to the default display is lost, `finish` runs on the thread that found out (the main
// thread, within the toolkit's call) and the process then ends with exit code 1: the windows are gone with the
// display, and the toolkit cannot go on without it. The process's other Xlib connections keep their handlers.
void finish_on_lost_display(std::function<void()> finish);

}  // namespace qm::shell::gtk
