#include "meetings/recorder/chunk_aligner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace qm::meetings {
namespace {

constexpr std::size_t kTick = 24000;

// Samples numbered from `first` on, so any reordering, loss or inserted silence shows.
std::vector<float> numbered(std::size_t first, std::size_t n) {
  std::vector<float> out(n);
  std::iota(out.begin(), out.end(), static_cast<float>(first + 1));
  return out;
}

struct Delivery {
  std::size_t mic;
  std::size_t system;
};

struct Written {
  std::size_t frames;
  std::size_t mic;     // real microphone samples among them
  std::size_t system;  // real system samples among them
};

struct AlignCase {
  const char* name;
  friend void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }
  bool system_open;
  std::vector<Delivery> ticks;
  std::vector<Written> written;  // per tick, then the drain
};

class Aligner : public ::testing::TestWithParam<AlignCase> {};

TEST_P(Aligner, WritesWhatBothSidesHaveAndCarriesTheRest) {
  const AlignCase& c = GetParam();
  ChunkAligner aligner;
  std::size_t mic_in = 0, system_in = 0;
  std::vector<float> mic_out, system_out;
  std::vector<Written> seen;
  auto keep = [&](const AlignedChunks& chunks) {
    seen.push_back({chunks.frames, chunks.mic.size(), chunks.system.size()});
    EXPECT_LE(chunks.mic.size(), chunks.frames);
    EXPECT_LE(chunks.system.size(), chunks.frames);
    EXPECT_EQ(std::max(chunks.mic.size(), chunks.system.size()), chunks.frames);
    mic_out.insert(mic_out.end(), chunks.mic.begin(), chunks.mic.end());
    system_out.insert(system_out.end(), chunks.system.begin(), chunks.system.end());
  };
  for (const auto& d : c.ticks) {
    keep(aligner.next(numbered(mic_in, d.mic), numbered(system_in, d.system), c.system_open));
    mic_in += d.mic;
    system_in += d.system;
  }
  keep(aligner.drain({}, {}));
  EXPECT_EQ(aligner.held_mic() + aligner.held_system(), 0u);
  ASSERT_EQ(seen.size(), c.written.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].frames, c.written[i].frames) << i;
    EXPECT_EQ(seen[i].mic, c.written[i].mic) << i;
    EXPECT_EQ(seen[i].system, c.written[i].system) << i;
  }
  // Every sample of each side reaches the file once, in order.
  EXPECT_EQ(mic_out, numbered(0, mic_in));
  EXPECT_EQ(system_out, numbered(0, system_in));
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, Aligner,
    ::testing::Values(
        AlignCase{"steady_streams_pass_straight_through",
                  true,
                  {{kTick, kTick}, {kTick, kTick}},
                  {{kTick, kTick, kTick}, {kTick, kTick, kTick}, {0, 0, 0}}},
        // 90 ms late on one side, then early: the surplus waits a tick instead of either side getting silence.
        AlignCase{"jitter_is_carried_not_padded",
                  true,
                  {{19680, 28320}, {28320, 19680}, {kTick, kTick}},
                  {{19680, 19680, 19680}, {28320, 28320, 28320}, {kTick, kTick, kTick}, {0, 0, 0}}},
        AlignCase{"without_a_loopback_the_microphone_is_written_as_it_comes",
                  false,
                  {{kTick, 0}, {19680, 0}},
                  {{kTick, kTick, 0}, {19680, 19680, 0}, {0, 0, 0}}},
        // A loopback that stops delivering: the microphone waits at most 250 ms, then goes on against silence.
        AlignCase{"a_stalled_side_gets_silence_past_the_bound",
                  true,
                  {{kTick, 0}, {kTick, 0}, {kTick, kTick}},
                  {{12000, 12000, 0}, {kTick, kTick, 0}, {kTick, kTick, kTick}, {12000, 12000, 0}}},
        AlignCase{"the_end_writes_everything_held",
                  true,
                  {{kTick, 20000}},
                  {{20000, 20000, 20000}, {4000, 4000, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// An hour of packets whose arrival jitters by up to ±90 ms on each side independently: nothing is ever padded, and
// the file is exactly as long as the audio (padding at every tick would add the jitter up, tick after tick).
TEST(RecorderAligner, AnHourOfJitterAddsNoSilenceAndNoLength) {
  ChunkAligner aligner;
  std::uint32_t seed = 12345;
  auto jitter = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<long>(seed >> 8) % 8641 - 4320;  // ±90 ms at 48 kHz
  };
  // Each side's arrival time of the tick boundary: real time plus its own jitter.
  long mic_due = 0, system_due = 0;
  std::size_t mic_total = 0, system_total = 0, frames = 0, padded = 0;
  for (long tick = 1; tick <= 7200; ++tick) {
    const long mic_now = tick * static_cast<long>(kTick) + jitter();
    const long system_now = tick * static_cast<long>(kTick) + jitter();
    const auto mic_n = static_cast<std::size_t>(std::max(0L, mic_now - mic_due));
    const auto system_n = static_cast<std::size_t>(std::max(0L, system_now - system_due));
    mic_due += static_cast<long>(mic_n);
    system_due += static_cast<long>(system_n);
    auto chunks = aligner.next(std::vector<float>(mic_n, 0.5f), std::vector<float>(system_n, 0.25f), true);
    frames += chunks.frames;
    padded += (chunks.frames - chunks.mic.size()) + (chunks.frames - chunks.system.size());
    mic_total += mic_n;
    system_total += system_n;
  }
  auto tail = aligner.drain({}, {});
  frames += tail.frames;
  EXPECT_EQ(padded, 0u);
  EXPECT_EQ(frames, std::max(mic_total, system_total));
  EXPECT_LE(frames, 7200 * kTick + 4320);
}

}  // namespace
}  // namespace qm::meetings
