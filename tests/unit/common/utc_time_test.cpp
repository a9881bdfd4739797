#include <gtest/gtest.h>

#include <chrono>

#include "common/utc_time.hpp"

namespace {

struct Case {
  std::int64_t seconds;
  const char* iso;
};

TEST(UtcTime, FormatsCalendarEdges) {
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},              // before the epoch
      {86399, "1970-01-01T23:59:59Z"},           // last second of the first day
      {951782400, "2000-02-29T00:00:00Z"},       // leap day of a century year divisible by 400
      {4107542400, "2100-03-01T00:00:00Z"},      // 2100 is not a leap year: 28 Feb + 1 day
      {1772719629, "2026-03-05T14:07:09Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},   // more than four digits are printed whole
  };
  for (const auto& c : cases) EXPECT_EQ(qm::format_utc_iso(c.seconds), c.iso) << c.seconds;
}

TEST(UtcTime, CompactFormDropsSeparatorsOnly) {
  EXPECT_EQ(qm::compact_form("2026-03-05T14:07:09Z"), "20260305T140709Z");
  EXPECT_EQ(qm::compact_form("1970-01-01T00:00:00Z"), "19700101T000000Z");
}

TEST(UtcTime, ReadsTheInjectedClockAndTruncates) {
  using namespace std::chrono;
  qm::set_wall_clock_for_tests([] { return system_clock::time_point(milliseconds(1772719572999)); });
  EXPECT_EQ(qm::utc_timestamp_iso(), "2026-03-05T14:06:12Z");  // 12.999 s shows as 12
  EXPECT_EQ(qm::compact_timestamp(), "20260305T140612Z");
  EXPECT_EQ(qm::unix_millis_now(), 1772719572999);
  qm::set_wall_clock_for_tests([] { return system_clock::time_point(seconds(-100)); });
  EXPECT_EQ(qm::utc_timestamp_iso(), "1970-01-01T00:00:00Z");
  qm::set_wall_clock_for_tests({});
  EXPECT_NE(qm::utc_timestamp_iso(), "1970-01-01T00:00:00Z");
}

}  // namespace
