#include "meetings/recorder/tick_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "meetings/mixer/mixer.hpp"

namespace qm::meetings {
namespace {

constexpr std::size_t kTick = 24000;  // 500 ms at 48 kHz

// A chunk whose level is exactly `dbfs` as far as float arithmetic allows: a constant of that amplitude.
std::vector<float> at_level(float dbfs, std::size_t n = kTick) {
  if (dbfs <= kSilenceDbfs) return std::vector<float>(n, 0.0f);
  return std::vector<float>(n, std::pow(10.0f, dbfs / 20.0f));
}

TEST(RecorderLevel, RmsInDoubleThenDecibelsInFloat) {
  struct Case {
    std::vector<float> samples;
    float expected;
  };
  std::vector<float> sine(48000);
  for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = std::sin(2.0f * static_cast<float>(M_PI) * i / 48.0f);
  const std::vector<Case> cases = {
      {{}, -180.0f},
      {std::vector<float>(100, 0.0f), -180.0f},
      {std::vector<float>(100, 1e-10f), -180.0f},  // RMS at or below 1e-9 is silence
      {std::vector<float>(100, 1.0f), 0.0f},
      {std::vector<float>(100, -0.5f), 20.0f * std::log10(0.5f)},
      {{3.0f, 4.0f}, 20.0f * std::log10(static_cast<float>(std::sqrt(12.5)))},
      {sine, 20.0f * std::log10(static_cast<float>(std::sqrt(0.5)))},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_NEAR(level_dbfs(cases[i].samples), cases[i].expected, 1e-4) << i;
}

// ---- noise floor and threshold ----

struct FloorTick {
  float mic_dbfs;
  bool speech;                 // expected
  std::optional<float> floor;  // expected after the tick
};

struct FloorCase {
  const char* name;
  friend void PrintTo(const FloorCase& c, std::ostream* os) { *os << c.name; }
  std::vector<FloorTick> ticks;
};

class NoiseFloor : public ::testing::TestWithParam<FloorCase> {};

TEST_P(NoiseFloor, FollowsQuietTicksAndSetsTheThreshold) {
  UtteranceTracker tracker;
  std::uint64_t frames = 0;
  const auto& ticks = GetParam().ticks;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const auto mic = at_level(ticks[i].mic_dbfs);
    const std::uint64_t t = frames_to_ms(frames);
    frames += mic.size();
    auto out = tracker.on_tick(t, frames, mic, {});
    EXPECT_EQ(out.speech, ticks[i].speech) << "tick " << i;
    ASSERT_EQ(tracker.noise_floor().has_value(), ticks[i].floor.has_value()) << "tick " << i;
    if (ticks[i].floor) {
      EXPECT_NEAR(*tracker.noise_floor(), *ticks[i].floor, 1e-4) << "tick " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, NoiseFloor,
    ::testing::Values(
        FloorCase{"before_a_floor_minus_54_is_speech_minus_56_sets_it",
                  {{-54.0f, true, std::nullopt}, {-56.0f, false, -56.0f}}},
        FloorCase{"7_9_above_is_silent_and_raises_by_0_05", {{-60.0f, false, -60.0f}, {-52.1f, false, -59.95f}}},
        FloorCase{"8_1_above_is_speech_and_leaves_the_floor", {{-60.0f, false, -60.0f}, {-51.9f, true, -60.0f}}},
        FloorCase{"digital_silence_leaves_the_floor", {{-60.0f, false, -60.0f}, {-180.0f, false, -60.0f}}},
        FloorCase{"digital_silence_never_sets_it", {{-180.0f, false, std::nullopt}, {-56.0f, false, -56.0f}}},
        FloorCase{"follows_a_quieter_tick_at_once", {{-60.0f, false, -60.0f}, {-75.0f, false, -75.0f}}},
        FloorCase{"rises_slowly_while_the_room_gets_louder",
                  {{-60.0f, false, -60.0f}, {-55.0f, false, -59.95f}, {-55.0f, false, -59.9f}, {-55.0f, false, -59.85f}}},
        FloorCase{"speech_never_moves_it", {{-70.0f, false, -70.0f}, {-20.0f, true, -70.0f}, {-30.0f, true, -70.0f}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- utterances ----

// One tick: the level of each side (−180 = silence), how many samples each delivered.
struct Tick {
  float mic_dbfs;
  float system_dbfs;
  std::size_t mic_samples = kTick;
  std::size_t system_samples = kTick;
};

struct Closed {
  std::size_t at_tick;
  std::uint64_t start_ms;
  std::uint64_t end_ms;
  UtteranceChannel channel;
  std::size_t mic_samples;
  std::size_t system_samples;
};

struct UtteranceCase {
  const char* name;
  friend void PrintTo(const UtteranceCase& c, std::ostream* os) { *os << c.name; }
  std::vector<Tick> ticks;
  std::vector<Closed> closed;
  bool open_at_end = false;
};

std::vector<Tick> repeat(std::vector<Tick> ticks, Tick tick, std::size_t n) {
  ticks.insert(ticks.end(), n, tick);
  return ticks;
}

constexpr float kLoud = -20.0f;
constexpr float kQuiet = -180.0f;
const Tick kMicSpeech{kLoud, kQuiet};
const Tick kSystemSpeech{kQuiet, kLoud};
const Tick kBoth{kLoud, kLoud};
const Tick kSilence{kQuiet, kQuiet};

class Utterances : public ::testing::TestWithParam<UtteranceCase> {};

TEST_P(Utterances, OpenCloseAndChannel) {
  const UtteranceCase& c = GetParam();
  UtteranceTracker tracker;
  std::uint64_t frames = 0;
  std::vector<Closed> seen;
  for (std::size_t i = 0; i < c.ticks.size(); ++i) {
    const auto mic = at_level(c.ticks[i].mic_dbfs, c.ticks[i].mic_samples);
    const auto system = at_level(c.ticks[i].system_dbfs, c.ticks[i].system_samples);
    const std::uint64_t t = frames_to_ms(frames);
    frames += std::max(mic.size(), system.size());
    auto out = tracker.on_tick(t, frames, mic, system);
    if (out.closed) {
      seen.push_back({i, out.closed->start_ms, out.closed->end_ms, out.closed->channel, out.closed->mic.size(),
                      out.closed->system.size()});
    }
  }
  ASSERT_EQ(seen.size(), c.closed.size());
  for (std::size_t k = 0; k < seen.size(); ++k) {
    EXPECT_EQ(seen[k].at_tick, c.closed[k].at_tick) << k;
    EXPECT_EQ(seen[k].start_ms, c.closed[k].start_ms) << k;
    EXPECT_EQ(seen[k].end_ms, c.closed[k].end_ms) << k;
    EXPECT_EQ(seen[k].channel, c.closed[k].channel) << k;
    EXPECT_EQ(seen[k].mic_samples, c.closed[k].mic_samples) << k;
    EXPECT_EQ(seen[k].system_samples, c.closed[k].system_samples) << k;
  }
  EXPECT_EQ(tracker.open_utterance().has_value(), c.open_at_end);
}

const std::size_t kLimitTicks = kMaxUtteranceSamples / kTick;  // 240 ticks fill it exactly; one more passes it

INSTANTIATE_TEST_SUITE_P(
    Recorder, Utterances,
    ::testing::Values(
        // Speech at t = 0 and 500: closed on the third silent tick (t = 2000) as 0–1000 with the pause's audio.
        UtteranceCase{"closes_on_the_third_silent_tick",
                      {kMicSpeech, kMicSpeech, kSilence, kSilence, kSilence, kSilence},
                      {{4, 0, 1000, UtteranceChannel::mic, 5 * kTick, 5 * kTick}}},
        UtteranceCase{"two_silent_ticks_are_not_enough",
                      {kSilence, kMicSpeech, kSilence, kSilence},
                      {},
                      true},
        UtteranceCase{"speech_inside_the_hangover_extends_it",
                      {kMicSpeech, kSilence, kSilence, kMicSpeech, kSilence, kSilence, kSilence},
                      {{6, 0, 2000, UtteranceChannel::mic, 7 * kTick, 7 * kTick}}},
        UtteranceCase{"silence_before_speech_is_not_kept",
                      {kSilence, kSilence, kSystemSpeech, kSilence, kSilence, kSilence},
                      {{5, 1000, 1500, UtteranceChannel::system, 4 * kTick, 4 * kTick}}},
        // A speech tick that delivered only 100 ms: the next tick starts before the utterance's nominal end
        // (t − end_ms is negative), which must neither wrap nor close it early.
        UtteranceCase{"short_ticks_do_not_close_early",
                      {{kLoud, kQuiet, 4800, 4800}, kSilence, kSilence, kSilence, kSilence, kSilence},
                      {{4, 0, 500, UtteranceChannel::mic, 4800 + 4 * kTick, 4800 + 4 * kTick}}},
        // 2 of 4 speech ticks with both sides above the threshold: 0.5 > 0.3.
        UtteranceCase{"mixed_when_both_sides_spoke_in_half",
                      {kBoth, kMicSpeech, kBoth, kSystemSpeech, kSilence, kSilence, kSilence},
                      {{6, 0, 2000, UtteranceChannel::mixed, 7 * kTick, 7 * kTick}}},
        // 1 of 4: 0.25 is not above 0.3; the side with more ticks wins.
        UtteranceCase{"one_in_four_goes_to_the_busier_side",
                      {kBoth, kSystemSpeech, kSystemSpeech, kMicSpeech, kSilence, kSilence, kSilence},
                      {{6, 0, 2000, UtteranceChannel::system, 7 * kTick, 7 * kTick}}},
        // 1 of 5 both; 3 ticks each side above the threshold.
        UtteranceCase{"a_tie_goes_to_the_microphone",
                      {kBoth, kSystemSpeech, kSystemSpeech, kMicSpeech, kMicSpeech, kSilence, kSilence, kSilence},
                      {{7, 0, 2500, UtteranceChannel::mic, 8 * kTick, 8 * kTick}}},
        // 3 of 9 = 0.333 > 0.3.
        UtteranceCase{"a_third_is_mixed",
                      {kBoth, kBoth, kBoth, kMicSpeech, kMicSpeech, kMicSpeech, kMicSpeech, kMicSpeech, kMicSpeech,
                       kSilence, kSilence, kSilence},
                      {{11, 0, 4500, UtteranceChannel::mixed, 12 * kTick, 12 * kTick}}},
        // Continuous speech passes 120 s on tick 241 (t = 120000): cut there; the next speech tick opens anew.
        UtteranceCase{"cut_after_120_seconds",
                      repeat({}, kMicSpeech, kLimitTicks + 2),
                      {{kLimitTicks, 0, kLimitTicks * 500 + 500, UtteranceChannel::mic, (kLimitTicks + 1) * kTick,
                        (kLimitTicks + 1) * kTick}},
                      true},
        // The far side alone bounds the utterance too: no microphone samples at all, system speaking.
        UtteranceCase{"cut_by_the_system_side_alone",
                      repeat({}, {kQuiet, kLoud, 0, kTick}, kLimitTicks + 1),
                      {{kLimitTicks, 0, kLimitTicks * 500 + 500, UtteranceChannel::system, 0,
                        (kLimitTicks + 1) * kTick}}},
        // Cut after silence: the start stays where the utterance began, not earlier than its buffer reaches back.
        UtteranceCase{"cut_start_is_the_first_buffered_frame",
                      repeat({kSilence, kSilence}, kMicSpeech, kLimitTicks + 1),
                      {{kLimitTicks + 2, 1000, (kLimitTicks + 2) * 500 + 500, UtteranceChannel::mic,
                        (kLimitTicks + 1) * kTick, (kLimitTicks + 1) * kTick}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecorderUtterances, StopHandsOverTheOpenUtteranceWithTheLastSamples) {
  UtteranceTracker tracker;
  const auto speech = at_level(kLoud);
  tracker.on_tick(0, kTick, speech, speech);
  tracker.on_tick(500, 2 * kTick, speech, {});
  tracker.append_final(std::vector<float>(100, 0.1f), {});
  auto closed = tracker.close_open();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->start_ms, 0u);
  EXPECT_EQ(closed->end_ms, 1000u);
  // Both ticks had the microphone above the threshold, one of them the system side too: 1/2 > 0.3.
  EXPECT_EQ(closed->channel, UtteranceChannel::mixed);
  EXPECT_EQ(closed->mic.size(), 2 * kTick + 100);
  EXPECT_EQ(closed->system.size(), kTick);
  EXPECT_FALSE(tracker.close_open());
}

// ---- partial texts ----

struct PartialCase {
  const char* name;
  friend void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }
  std::vector<Tick> ticks;
  std::vector<std::pair<std::size_t, std::size_t>> partials;  // (tick, samples)
};

class Partials : public ::testing::TestWithParam<PartialCase> {};

TEST_P(Partials, AttemptedWhenTwoSecondsOfSpeechGathered) {
  UtteranceTracker tracker;
  std::uint64_t frames = 0;
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  const auto& ticks = GetParam().ticks;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const auto mic = at_level(ticks[i].mic_dbfs, ticks[i].mic_samples);
    const auto system = at_level(ticks[i].system_dbfs, ticks[i].system_samples);
    const std::uint64_t t = frames_to_ms(frames);
    frames += std::max(mic.size(), system.size());
    auto out = tracker.on_tick(t, frames, mic, system);
    if (out.partial) seen.emplace_back(i, out.partial->size());
  }
  EXPECT_EQ(seen, GetParam().partials);
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, Partials,
    ::testing::Values(
        PartialCase{"on_the_tick_that_reaches_96000", repeat({}, kBoth, 9), {{3, 96000}, {7, 96000}}},
        // Only speech ticks fill it; the silent ticks of a pause add nothing.
        PartialCase{"pauses_add_nothing", {kBoth, kBoth, kSilence, kBoth, kSilence, kBoth}, {{5, 96000}}},
        // The common part of both sides only.
        PartialCase{"common_part_of_both_sides",
                    repeat({}, {kLoud, kLoud, kTick, kTick / 2}, 8),
                    {{7, 96000}}},
        // One side delivered nothing: that side alone, so a recording without loopback still gets partials.
        PartialCase{"microphone_alone", repeat({}, {kLoud, kQuiet, kTick, 0}, 4), {{3, 96000}}},
        PartialCase{"system_alone", repeat({}, {kQuiet, kLoud, 0, kTick}, 4), {{3, 96000}}},
        // Emptied when the utterance closes: the next utterance starts counting again.
        PartialCase{"emptied_at_each_close",
                    repeat(repeat({kBoth, kBoth, kBoth}, kSilence, 3), kBoth, 4),
                    {{9, 96000}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecorderPartials, AverageOfBothSides) {
  UtteranceTracker tracker;
  std::vector<float> mic(kTick, 0.5f), system(kTick, -0.25f);
  std::optional<std::vector<float>> partial;
  for (int i = 0; i < 4; ++i) {
    auto out = tracker.on_tick(i * 500, (i + 1) * kTick, mic, system);
    if (out.partial) partial.emplace(out.partial->begin(), out.partial->end());
  }
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->size(), 96000u);
  EXPECT_EQ(partial->front(), 0.125f);
  EXPECT_EQ(partial->back(), 0.125f);
}

TEST(RecorderConversion, StereoMicrophoneAt44100GivesAbout24000SamplesPerTick) {
  const std::vector<float> half_second(22050 * 2, 0.1f);
  EXPECT_EQ(mixer::resample_linear(mixer::downmix_to_mono(half_second, 2), 44100, 48000).size(), 24000u);
}

}  // namespace
}  // namespace qm::meetings
