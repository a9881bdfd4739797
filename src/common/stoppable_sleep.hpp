#pragma once
// A sleep that a stop cuts short. Free of the project's other headers, so that files that include Xlib (whose
// macros clash with their names) can use it too.
#include <chrono>
#include <stop_token>

namespace qm {

// Sleeps until the time, or only until the stop is asked when that comes first (not at all when it has been);
// true when the stop was asked.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::steady_clock::time_point until);

}  // namespace qm
