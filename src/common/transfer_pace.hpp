#pragma once
// The pace a transfer must keep, and the watch that holds it to it. Two rules: no span of a window's length may
// bring less than the floor, and the whole transfer may last no longer than its size allows, so that a sender just
// above the floor cannot hold a large download (and every download waiting for its turn behind it) for hours.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace qm {

// The slowest transfer accepted. Any span of `window` from the request's start on must bring `bytes` (headers and
// body together), or what was left of a body whose length the answer declared when the span began. And the whole
// transfer may last one window plus `whole_time` for every `whole_bytes` of the body it is expected to bring.
struct HttpRateFloor {
  std::uint64_t bytes = 0;
  std::chrono::milliseconds window{0};
  std::uint64_t whole_bytes = std::uint64_t{20} << 20;
  std::chrono::milliseconds whole_time{30 * 60'000};
};

// The floor of the program's large downloads (update packages, the speech model): far below any usable connection,
// yet it ends a server that sends a byte now and then, just often enough for the stall limit, which would otherwise
// hold the download for ever; and a 20 MiB package may take half an hour, no more.
inline constexpr HttpRateFloor kDownloadRateFloor{128 * 1024, std::chrono::milliseconds(30'000)};

// Holds one transfer to its floor, told what has arrived at each moment it looks. A span is measured from a mark
// taken no later than a window before the moment, and at most 1/16 window plus the time between two looks earlier:
// never shorter than a window, so a transfer that kept the floor is never ended.
class TransferPace {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Verdict { going, slow, too_long };

  // `expected`: the body's length as the caller knew it before asking; without it, the length the answer
  // declares, but never more than `declared_cap` (a sender can then shorten its bound, never stretch it); without
  // either, what has come so far, so that a body of unknown length keeps its turn only as long as what it has
  // brought allows, up to `declared_cap` when there is one.
  TransferPace(const HttpRateFloor& floor, std::optional<std::uint64_t> expected, Clock::time_point start,
               std::optional<std::uint64_t> declared_cap = std::nullopt);

  // `bytes`: headers and body together so far; `body_bytes`: the body's; `body_length`: as its head declared.
  Verdict look(Clock::time_point now, std::uint64_t bytes, std::uint64_t body_bytes,
               std::optional<std::uint64_t> body_length);

  // The longest the transfer may last for a body of this length.
  std::chrono::milliseconds allowed(std::uint64_t body_length) const;

 private:
  struct Mark {
    Clock::time_point at;
    std::uint64_t bytes;
    std::uint64_t body_bytes;
  };

  HttpRateFloor floor_;
  std::optional<std::uint64_t> expected_;
  std::optional<std::uint64_t> declared_cap_;
  Clock::time_point start_;
  Clock::duration step_;
  std::deque<Mark> marks_;
};

}  // namespace qm
