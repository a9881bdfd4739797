#pragma once
// Every wall-clock time the program writes (records, files, rows, file names) uses these two forms:
// "YYYY-MM-DDTHH:MM:SSZ" and the same without hyphens and colons.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace qm {

// Whole seconds since the Unix epoch, truncated; a clock before 1970 counts as 0.
std::string format_utc_iso(std::int64_t seconds_since_epoch);
std::string compact_form(const std::string& iso);

std::string utc_timestamp_iso();
std::string compact_timestamp();

// Milliseconds since the Unix epoch from the same clock.
std::int64_t unix_millis_now();

// Tests replace the wall clock; an empty function restores the system clock.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
void set_wall_clock_for_tests(WallClock clock);

}  // namespace qm
