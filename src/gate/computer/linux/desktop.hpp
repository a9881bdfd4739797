#pragma once
// The computer-use executor's desktop on Linux: windows, pixels and input through the X server (EWMH, Composite,
// MIT-SHM, XTest, X-Resource), accessibility through AT-SPI. A window of a process run by another user is
// reported with that user, so the executor refuses it as it refuses a process of higher integrity elsewhere.
// This header is free of X11 and GLib headers; the desktop's parts live behind it.
#include <expected>
#include <memory>
#include <string>

#include "gate/computer/platform.hpp"

namespace qm::computer {

// Connects to the display (DISPLAY when no name is given); the error is a readable text. One per process, kept
// for the life of the process; its one-time set-up runs at the first tool call. Open it on the thread that runs
// the GTK main loop, after GTK has opened its own display: Xlib's error handlers are process-wide, and the ones
// installed here pass every display but their own on to the handlers that were there before (GDK's), which only
// works if those were there first.
std::expected<std::unique_ptr<DesktopPlatform>, std::string> open_linux_desktop(const char* display_name = nullptr);

}  // namespace qm::computer
