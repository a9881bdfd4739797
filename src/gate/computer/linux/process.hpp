#pragma once
// The process side of a window on Linux: the executable and the user of a process, read from procfs, and the
// start of a program for application.open.
#include <cstdint>
#include <optional>
#include <string>

#include "gate/computer/platform.hpp"

namespace qm::computer::linux_process {

// The full path of the process's executable; none when it cannot be read (another user's process, a process
// that ended) or when the file was replaced since the process started.
std::optional<std::string> image_path(std::uint32_t pid);

// The effective user of the process (what it may do is what that user may do); none when it cannot be read.
std::optional<std::uint32_t> owner_uid(std::uint32_t pid);

// Starts the executable with no argument but its own path, the program's environment and working folder, its
// standard streams on the null device, in a session of its own, inheriting no other descriptor; the child is
// reaped when it ends.
LaunchOutcome launch(const std::string& executable_path);

}  // namespace qm::computer::linux_process
