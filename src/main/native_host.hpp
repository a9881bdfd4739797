#pragma once
#include <span>
#include <string_view>

namespace qm::app {

// True when an argument (the program's own path included) asks for the browser's native-messaging host mode:
// exactly "--browser-native-host", or anything starting with "--parent-window". Bytes are compared as they are.
bool selects_native_host(std::span<const std::string_view> arguments);

// The native-host mode is not offered on this platform: one notice line on stderr, exit code 1.
int run_browser_host();

}  // namespace qm::app
