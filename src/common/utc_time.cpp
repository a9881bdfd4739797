/*
 * Formats wall-clock time as UTC text from one clock that tests can replace. now() reads the
 * override under a mutex and falls back to the system clock. format_utc_iso turns whole seconds
 * into a civil date by arithmetic alone.
 */
#include "common/utc_time.hpp"

#include <mutex>

namespace qm {
namespace {

std::mutex clock_mutex;
WallClock& clock_override() {
  static WallClock clock;
  return clock;
}

std::chrono::system_clock::time_point now() {
  {
    std::lock_guard hold(clock_mutex);
    // The override is called while the mutex is held, so replacing it cannot race with a call in
    // progress.
    if (clock_override()) return clock_override()();
  }
  return std::chrono::system_clock::now();
}

void append_padded(std::string& out, std::uint64_t value, int width) {
  std::string digits = std::to_string(value);
  // Pads only: a wider value is written in full, so year 12345 stays five digits.
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

std::string format_utc_iso(std::int64_t seconds_since_epoch) {
  const std::uint64_t seconds = seconds_since_epoch < 0 ? 0 : static_cast<std::uint64_t>(seconds_since_epoch);
  const std::uint64_t days = seconds / 86400;
  const std::uint64_t second_of_day = seconds % 86400;

  // Civil-from-days on the proleptic Gregorian calendar, with the era starting on 1 March of year 0.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  // Worked for 0 seconds: z = 719468, era = 4, doe = 135080, yoe = 369, doy = 306, mp = 10. That
  // gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const std::uint64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);

  std::string out;
  out.reserve(20);
  append_padded(out, year, 4);
  out += '-';
  append_padded(out, month, 2);
  out += '-';
  append_padded(out, day, 2);
  out += 'T';
  append_padded(out, second_of_day / 3600, 2);
  out += ':';
  append_padded(out, (second_of_day % 3600) / 60, 2);
  out += ':';
  append_padded(out, second_of_day % 60, 2);
  out += 'Z';
  return out;
}

// Drops every hyphen and colon, so 1970-01-01T00:00:00Z becomes 19700101T000000Z.
std::string compact_form(const std::string& iso) {
  std::string out;
  out.reserve(iso.size());
  for (char c : iso)
    if (c != '-' && c != ':') out += c;
  return out;
}

std::string utc_timestamp_iso() {
  const auto since_epoch = now().time_since_epoch();
  return format_utc_iso(std::chrono::floor<std::chrono::seconds>(since_epoch).count());
}

std::string compact_timestamp() { return compact_form(utc_timestamp_iso()); }

std::int64_t unix_millis_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

void set_wall_clock_for_tests(WallClock clock) {
  std::lock_guard hold(clock_mutex);
  clock_override() = std::move(clock);
}

}  // namespace qm
