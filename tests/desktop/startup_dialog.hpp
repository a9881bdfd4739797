#pragma once
// The error dialog of a failed start, found through the X server as a user sees it.
#include <sys/types.h>

#include <chrono>
#include <string_view>

namespace qm::desktop_test {

inline constexpr std::string_view kStartupFailureTitle = "Quillmora — erro ao iniciar";

// Waits (at most `limit`) for a top-level window of process `pid` titled kStartupFailureTitle, then asks the window
// manager to close it, as its title-bar button does. False when no such window appeared.
bool close_startup_failure_dialog(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace qm::desktop_test
