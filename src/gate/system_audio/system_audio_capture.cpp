/*
 * Forwards each read, error query and stop to the capture's queue or stream; when that member is
 * null, the answer is nothing or empty.
 */
#include "gate/system_audio/system_audio_capture.hpp"

namespace qm::system_audio {

std::optional<MonoChunk> read_system_samples(SystemAudioCapture& capture) {
  if (!capture.queue) return std::nullopt;
  return capture.queue->drain_mono();
}

std::vector<float> read_system_frames(SystemAudioCapture& capture) {
  if (!capture.queue) return {};
  return capture.queue->drain_interleaved();
}

std::optional<std::string> system_capture_error(SystemAudioCapture& capture) {
  if (!capture.queue) return std::nullopt;
  return capture.queue->first_error();
}

// Stopping leaves the queue in place, so frames queued before the stop can still be read.
std::optional<std::string> stop_system_capture(SystemAudioCapture& capture) {
  if (!capture.stream) return std::nullopt;
  return capture.stream->stop();
}

}  // namespace qm::system_audio
