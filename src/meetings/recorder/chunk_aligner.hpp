#pragma once
// Keeps the two sides of a recording side by side in the file. The microphone and the loopback deliver in packets
// whose arrival jitters (tens of milliseconds, both ways) around each 500 ms tick: one tick brings 410 ms of one
// side and 590 ms of the other, the next tick the reverse. Padding the shorter side with silence at every tick
// would insert a gap into each side in turn and stretch the file beyond the real time. Instead the longer side's
// surplus waits for the next tick; only a side that falls further behind than a bound (a stalled or broken stream)
// gets silence, so the other side is never held back for long.
#include <cstddef>
#include <span>
#include <vector>

namespace qm::meetings {

// How far one side may run ahead of the other before the lagging side is padded: 250 ms at 48 kHz, well above
// the jitter of a healthy stream.
inline constexpr std::size_t kMaxSideLeadSamples = 12000;

struct AlignedChunks {
  std::vector<float> mic;     // real samples of this tick's frames; shorter than `frames` when padded
  std::vector<float> system;  // likewise
  std::size_t frames = 0;     // stereo frames to write; a side shorter than this is padded with 0.0
};

class ChunkAligner {
 public:
  explicit ChunkAligner(std::size_t max_lead = kMaxSideLeadSamples) : max_lead_(max_lead) {}

  // One tick's new samples (mono, 48 kHz). Without a loopback the microphone is written as it comes.
  AlignedChunks next(std::span<const float> mic, std::span<const float> system, bool system_open);

  // Everything still held back, with the last samples of each side: the end of the recording.
  AlignedChunks drain(std::span<const float> mic, std::span<const float> system);

  std::size_t held_mic() const { return mic_.size(); }
  std::size_t held_system() const { return system_.size(); }

 private:
  AlignedChunks take(std::size_t frames);

  std::size_t max_lead_;
  std::vector<float> mic_;
  std::vector<float> system_;
};

}  // namespace qm::meetings
