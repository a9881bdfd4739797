// The pace rules on a clock of the test's own: what has arrived by each moment is given, and the watch looks every
// 10 ms, so what is judged is the rule, never how fast this machine ran.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/transfer_pace.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Verdict = TransferPace::Verdict;

struct Arrival {
  int at_ms;
  std::uint64_t bytes;
};

struct PaceCase {
  const char* name;
  HttpRateFloor floor;
  std::optional<std::uint64_t> expected;     // as the caller knew it
  std::optional<std::uint64_t> body_length;  // as the head declares it, from the first arrival on
  std::vector<Arrival> arrivals;
  int until_ms;  // the transfer ends (all arrived) here when nothing ended it before
  Verdict verdict;
  int from_ms;  // the verdict comes at a look in [from_ms, to_ms]
  int to_ms;
  std::optional<std::uint64_t> declared_cap = std::nullopt;  // the longest declared length the bound follows
  friend void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }
};

// 1000 bytes in any second; the whole may take one second plus a second per 10000 bytes.
constexpr HttpRateFloor kFloor{1000, 1000ms, 10'000, 1000ms};
// The same floor with a bound on the whole too wide to matter.
constexpr HttpRateFloor kFloorAlone{1000, 1000ms, 1, 1'000'000ms};

std::vector<Arrival> steady(int every_ms, std::uint64_t bytes, int until_ms) {
  std::vector<Arrival> out;
  for (int at = 0; at <= until_ms; at += every_ms) out.push_back({at, bytes});
  return out;
}

class Pace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(Pace, EndsATransferOnlyWhereItsRuleSays) {
  const PaceCase& c = GetParam();
  const auto start = TransferPace::Clock::time_point{} + 1h;
  TransferPace pace(c.floor, c.expected, start, c.declared_cap);
  std::uint64_t bytes = 0;
  std::size_t next = 0;
  Verdict verdict = Verdict::going;
  int at = 0;
  for (; at <= c.until_ms; at += 10) {
    while (next < c.arrivals.size() && c.arrivals[next].at_ms <= at) bytes += c.arrivals[next++].bytes;
    verdict = pace.look(start + std::chrono::milliseconds(at), bytes, bytes, bytes > 0 ? c.body_length : std::nullopt);
    if (verdict != Verdict::going) break;
  }
  EXPECT_EQ(verdict, c.verdict);
  if (c.verdict != Verdict::going) {
    EXPECT_GE(at, c.from_ms);
    EXPECT_LE(at, c.to_ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TransferPace, Pace,
    ::testing::Values(
        // Each fixed second from the start holds one burst, yet nothing comes between 1.25 s and 2.75 s.
        PaceCase{"bursts_paired_around_the_seconds", kFloorAlone, std::nullopt, 6000,
                 {{750, 1500}, {1250, 1500}, {2750, 1500}, {3250, 1500}}, 3300, Verdict::slow, 2250, 2330},
        // Far more than the floor at once, then silence: a window later, not at twice the window.
        PaceCase{"a_burst_then_silence", kFloorAlone, std::nullopt, 2'000'000, {{0, 1'000'000}}, 3000, Verdict::slow,
                 1000, 1080},
        // A window's worth and no more in every second: kept.
        PaceCase{"exactly_the_floor", kFloorAlone, std::nullopt, 5000, steady(500, 500, 4500), 4500, Verdict::going,
                 0, 0},
        // Twice the floor, but 20000 bytes may take 1 s + 2 s.
        PaceCase{"above_the_floor_yet_slow_for_its_length", kFloor, std::nullopt, 20'000, steady(100, 200, 9900),
                 9900, Verdict::too_long, 3010, 3010},
        // What the caller knew counts, not a length the answer claims.
        PaceCase{"the_callers_length_over_the_answers", kFloor, 20'000, 1'000'000'000, steady(100, 200, 9900), 9900,
                 Verdict::too_long, 3010, 3010},
        // Without any length, the time follows what came: 1 s + 0.1 ms per byte, at 2000 bytes a second.
        PaceCase{"no_length_known", kFloor, std::nullopt, std::nullopt, steady(100, 200, 9900), 9900,
                 Verdict::too_long, 1250, 1300},
        // More than the declared length arrives: the time grows with it.
        PaceCase{"more_than_declared", kFloor, std::nullopt, 1000, steady(100, 2000, 1900), 1900, Verdict::going, 0,
                 0},
        // A declared length above the cap buys no more time than the cap: 1 s + 2 s.
        PaceCase{"a_declared_length_over_the_cap", kFloor, std::nullopt, 1'000'000'000, steady(100, 200, 9900), 9900,
                 Verdict::too_long, 3010, 3010, 20'000},
        // Nor does what arrives above the cap, whether the head declared a shorter length or none: at 20000 bytes
        // a second the time would otherwise grow faster than it passes.
        PaceCase{"more_than_the_cap_arrives_undeclared", kFloor, std::nullopt, std::nullopt, steady(100, 2000, 4900),
                 4900, Verdict::too_long, 3010, 3010, 20'000},
        PaceCase{"more_than_the_cap_arrives_over_a_shorter_declared_length", kFloor, std::nullopt, 1000,
                 steady(100, 2000, 4900), 4900, Verdict::too_long, 3010, 3010, 20'000},
        // Below the cap the declared length holds: 10000 bytes may take 1 s + 1 s.
        PaceCase{"a_declared_length_under_the_cap", kFloor, std::nullopt, 10'000, steady(100, 200, 9900), 9900,
                 Verdict::too_long, 2010, 2010, 20'000},
        // Fast enough for its length: done long before its time is up.
        PaceCase{"fast_enough", kFloor, 30'000, 30'000, steady(100, 1000, 2900), 2900, Verdict::going, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransferPace, AllowsOneWindowAndTheWholesShareOfTime) {
  const TransferPace pace(kDownloadRateFloor, std::nullopt, TransferPace::Clock::now());
  EXPECT_EQ(pace.allowed(0), 30s);
  EXPECT_EQ(pace.allowed(20u << 20), 30s + 30min);
  EXPECT_EQ(pace.allowed(40u << 20), 30s + 60min);
  // No length is too large to bound, nor so large that its bound wraps round and ends a transfer at once.
  EXPECT_GT(pace.allowed(~std::uint64_t{0}), 1000h);
  const auto start = TransferPace::Clock::now();
  TransferPace huge(kDownloadRateFloor, ~std::uint64_t{0}, start);
  EXPECT_EQ(huge.look(start + 1s, 1, 1, std::nullopt), TransferPace::Verdict::going);
  TransferPace unbounded(HttpRateFloor{kDownloadRateFloor.bytes, kDownloadRateFloor.window, 0, 30min}, 1000, start);
  EXPECT_EQ(unbounded.look(start + 1s, 1, 1, std::nullopt), TransferPace::Verdict::going);
}

}  // namespace
}  // namespace qm
