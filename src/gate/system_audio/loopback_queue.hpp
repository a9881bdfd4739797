#pragma once
// The bytes a loopback stream has captured and not yet read, and the stream's first error; one lock guards both
// and is held only to append one packet, store an error or take the queued bytes. Frames are little-endian
// 32-bit float, left then right.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/broken_lock.hpp"

namespace qm::system_audio {

inline constexpr std::uint32_t kSystemSampleRate = 48000;
inline constexpr std::uint16_t kSystemChannels = 2;

struct LoopbackState {
  std::vector<std::byte> bytes;
  std::optional<std::string> first_error;
};

struct MonoChunk {
  std::vector<float> samples;
  std::uint32_t sample_rate = kSystemSampleRate;
};

class LoopbackQueue {
 public:
  LoopbackQueue();
  LoopbackQueue(const LoopbackQueue&) = delete;
  LoopbackQueue& operator=(const LoopbackQueue&) = delete;

  // Servicing side. A packet or error that meets a broken lock is dropped.
  void append_packet(std::span<const std::byte> packet);
  void append_silence(std::size_t bytes);
  void record_error(std::string_view text);

  // Owner side (one thread). Takes every whole float queued (1 to 3 remainder bytes stay) and averages each
  // left/right pair into one sample; an odd last float is taken and dropped. Nothing when fewer than 4 bytes are
  // queued (or the lock is broken); an empty chunk when exactly one float was.
  std::optional<MonoChunk> drain_mono();
  // The same take, keeping the interleaved stereo floats as they are.
  std::vector<float> drain_interleaved();
  std::optional<std::string> first_error();

  BreakableMutex<LoopbackState>& state() { return state_; }

 private:
  bool take_whole_floats();

  BreakableMutex<LoopbackState> state_;
  // The owner's half of a double buffer: the queue's storage and this one change places at every take, so in
  // a steady stream neither side allocates (fresh pages for half a second of audio every read cost more than the
  // conversion itself).
  std::vector<std::byte> taken_;
};

}  // namespace qm::system_audio
