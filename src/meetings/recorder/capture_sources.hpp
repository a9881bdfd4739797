#pragma once
// The two inputs of a recording as the recorder thread sees them: the default microphone (samples at the device's
// own rate and channel count) and the loopback of what the machine plays (mono chunks with their rate). The real
// ones sit on PulseAudio; tests hand the recorder scripted ones through CaptureOpeners.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "gate/system_audio/loopback_queue.hpp"

namespace qm::meetings {

class MicrophoneSource {
 public:
  virtual ~MicrophoneSource() = default;
  virtual const std::string& device_name() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::uint16_t channels() const = 0;
  // Every interleaved sample captured since the last take.
  virtual std::vector<float> take() = 0;
  // The first error the running stream reported, if any.
  virtual std::optional<std::string> stream_error() const = 0;
  // Stops the device; what it captured before can no longer grow. Idempotent.
  virtual void close() = 0;
};

class SystemAudioSource {
 public:
  virtual ~SystemAudioSource() = default;
  // Every frame captured since the last read, folded to mono; nothing when nothing was queued.
  virtual std::optional<system_audio::MonoChunk> read() = 0;
  // The first error the running stream reported, in its final wording.
  virtual std::optional<std::string> stream_error() = 0;
  // Stops the stream; a refusal to stop is of no interest to a recording. Idempotent.
  virtual void stop() = 0;
};

struct CaptureOpeners {
  // The microphone's own error text when it cannot be opened.
  std::function<Result<std::unique_ptr<MicrophoneSource>>()> open_microphone;
  // Its failure only means a recording without system audio.
  std::function<Result<std::unique_ptr<SystemAudioSource>>()> start_system_audio;
};

// The default input and the monitor of the default output on the PulseAudio server.
CaptureOpeners pulse_capture_openers();

}  // namespace qm::meetings
