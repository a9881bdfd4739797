#pragma once
// What one 500 ms tick of a recording decides from its two chunks (microphone and system audio, both mono at
// 48 kHz, already aligned): their levels, whether the tick holds speech against an adaptive noise floor, when an
// utterance opens, grows, closes, or is cut for length, and when the running partial text is due. Pure and
// single-threaded: the recorder feeds it, the tests feed it synthetic chunks.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qm::meetings {

inline constexpr std::uint32_t kRecordingSampleRate = 48000;
inline constexpr std::uint64_t kTickMs = 500;
inline constexpr float kSilenceDbfs = -180.0f;
inline constexpr float kStartThresholdDbfs = -55.0f;
inline constexpr float kFloorMarginDb = 8.0f;
inline constexpr float kFloorRiseDb = 0.05f;
inline constexpr std::uint64_t kHangoverMs = 1000;
inline constexpr std::size_t kPartialSamples = 96000;           // 2 s
inline constexpr std::size_t kMaxUtteranceSamples = 5'760'000;  // 120 s
inline constexpr float kMixedRatio = 0.3f;

// Milliseconds from the start of the recording at a count of stereo frames: the file, not the wall clock, is time.
constexpr std::uint64_t frames_to_ms(std::uint64_t frames) { return frames * 1000 / kRecordingSampleRate; }

// dBFS of a chunk: the RMS summed and divided in double, rounded to float; −180 when empty or at most 1e-9.
float level_dbfs(std::span<const float> samples);

enum class UtteranceChannel { mic, system, mixed };

struct ChannelLabels {
  std::string_view channel;      // stored with the segment
  std::string_view speaker_key;  // stored with the segment; the pages may rename it per meeting
  bool uncertain;
};
ChannelLabels channel_labels(UtteranceChannel channel);

// An utterance being spoken: its time span so far and how its speech ticks split between the two sides.
struct OpenUtterance {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::uint64_t ticks = 0;
  std::uint64_t mic_ticks = 0;
  std::uint64_t system_ticks = 0;
  std::uint64_t both_ticks = 0;
};

// Mixed when more than 30 % of the speech ticks had both sides above the threshold; otherwise the side with more
// ticks above it, the microphone on a tie.
UtteranceChannel decide_channel(const OpenUtterance& utterance);

// A finished utterance with the audio of both sides, to be transcribed. The samples are the tracker's own buffers:
// valid until the tracker is next called, which starts them afresh. Keeping the buffers (rather than handing them
// over and growing new ones) spares the fresh pages of up to 2 × 23 MB that every utterance would otherwise touch.
struct ClosedUtterance {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  UtteranceChannel channel = UtteranceChannel::mic;
  std::span<const float> mic;
  std::span<const float> system;
};

struct TickOutcome {
  float mic_level = kSilenceDbfs;
  float system_level = kSilenceDbfs;
  float threshold = kStartThresholdDbfs;
  bool speech = false;
  // The partial buffer reached 2 s on this tick: these samples are to be transcribed now, at the tick's time
  // (valid until the tracker is next called, like a closed utterance's).
  std::optional<std::span<const float>> partial;
  // An utterance closed on this tick (after its hangover, or cut for length).
  std::optional<ClosedUtterance> closed;
};

class UtteranceTracker {
 public:
  // Reserves room for the longest utterance (and a few ticks more): address space only, pages come as audio
  // arrives, and no buffer is ever copied to grow.
  UtteranceTracker();

  // One tick. t_ms: the time of the tick (frames written before it); frames_after: frames written once this tick's
  // chunks are in the file.
  TickOutcome on_tick(std::uint64_t t_ms, std::uint64_t frames_after, std::span<const float> mic,
                      std::span<const float> system);

  // The last samples taken when the recording stops belong to the utterance still open, if any.
  void append_final(std::span<const float> mic, std::span<const float> system);
  // The utterance still open when the recording stops, with everything it holds (valid until the next call).
  std::optional<ClosedUtterance> close_open();

  std::optional<float> noise_floor() const { return noise_floor_; }
  const std::optional<OpenUtterance>& open_utterance() const { return open_; }

 private:
  ClosedUtterance close(std::uint64_t start_ms, std::uint64_t end_ms);
  std::optional<ClosedUtterance> apply_length_limit(std::uint64_t t_ms, std::uint64_t frames_after);
  // Empties what the last call handed out.
  void start_call();

  std::optional<float> noise_floor_;
  std::vector<float> partial_;
  std::vector<float> mic_;
  std::vector<float> system_;
  std::optional<OpenUtterance> open_;
  bool partial_handed_out_ = false;
  bool buffers_handed_out_ = false;
};

}  // namespace qm::meetings
