/*
 * Buffers each side's samples and releases them in equal frame counts per call. next releases what
 * both sides hold, or more when one side leads by more than max_lead_, and drain releases
 * everything. take splits that many frames off the front of each buffer, and a side holding fewer
 * hands over all it has, to be padded by the writer.
 */
#include "meetings/recorder/chunk_aligner.hpp"

#include <algorithm>
#include <utility>

namespace qm::meetings {

AlignedChunks ChunkAligner::next(std::span<const float> mic, std::span<const float> system, bool system_open) {
  mic_.insert(mic_.end(), mic.begin(), mic.end());
  system_.insert(system_.end(), system.begin(), system.end());
  // With no loopback, everything held is released, so the microphone is never kept waiting.
  if (!system_open) return take(std::max(mic_.size(), system_.size()));
  const std::size_t common = std::min(mic_.size(), system_.size());
  const std::size_t longest = std::max(mic_.size(), system_.size());
  // With max_lead 12000, mic 30000 and system 10000, common is 10000 and the lead bound gives
  // 18000. So 18000 frames go out, the mic keeps 12000, and the system gives all 10000 and is
  // padded by 8000.
  return take(std::max(common, longest > max_lead_ ? longest - max_lead_ : 0));
}

AlignedChunks ChunkAligner::drain(std::span<const float> mic, std::span<const float> system) {
  mic_.insert(mic_.end(), mic.begin(), mic.end());
  system_.insert(system_.end(), system.begin(), system.end());
  return take(std::max(mic_.size(), system_.size()));
}

AlignedChunks ChunkAligner::take(std::size_t frames) {
  AlignedChunks out;
  out.frames = frames;
  auto split = [frames](std::vector<float>& held, std::vector<float>& to) {
    if (held.size() <= frames) {
      // exchange hands the buffer's storage over and leaves held empty.
      to = std::exchange(held, {});
      return;
    }
    to.assign(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(frames));
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(frames));
  };
  split(mic_, out.mic);
  split(system_, out.system);
  return out;
}

}  // namespace qm::meetings
