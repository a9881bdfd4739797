#pragma once
// System audio: a loopback of what the machine plays (the monitor of the default output on PulseAudio), always
// delivered as 32-bit float stereo at 48 kHz whatever the device's own format — the server converts.
//
// The stream is serviced beside its owner and appends every packet to the queue as it arrives, so a read returns
// every frame captured since the previous read even when the owner was busy for seconds. A monitor keeps
// delivering (silence) while nothing plays, so microphone and system sides stay the same length in a recording.
//
// Platform-free header: the device stream sits behind LoopbackStream, so callers can build a capture around a
// scripted stream.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "gate/system_audio/loopback_queue.hpp"

namespace qm::system_audio {

// The running loopback stream.
class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;
  // Ends the servicing and stops the device; a warning text when the device refused to stop. Idempotent.
  virtual std::optional<std::string> stop() = 0;
};

// One open loopback capture; single owner, used from one thread. Destroying it stops the stream again (outcome
// ignored) and releases everything.
struct SystemAudioCapture {
  std::unique_ptr<LoopbackStream> stream;
  std::shared_ptr<LoopbackQueue> queue;
  std::string device_name;  // the output device's description; empty when it has none
};

// Texts. Failures that have no wording of their own are "PulseAudio: " + the server's text.
inline constexpr std::string_view kNoDefaultOutputPrefix = "nenhum dispositivo de saída padrão: ";
inline constexpr std::string_view kStopWarningPrefix = "aviso ao parar a captura de sistema: ";

// Starts the loopback of the default output. Texts on failure:
//   no server answering, or no answer within a few seconds: "PulseAudio: <reason>"
//   the server names no default output, or one that does not exist: "nenhum dispositivo de saída padrão: <reason>"
//   the stream refused: "PulseAudio: <reason>"
Result<SystemAudioCapture> start_system_capture();

// Every frame captured since the previous read, downmixed to mono (left + right) × 0.5; see LoopbackQueue.
std::optional<MonoChunk> read_system_samples(SystemAudioCapture& capture);

// The same, keeping the frames stereo.
std::vector<float> read_system_frames(SystemAudioCapture& capture);

// "PulseAudio: " + the first error of the running stream, if any.
std::optional<std::string> system_capture_error(SystemAudioCapture& capture);

// Stops the stream; what was queued before can still be read. A warning "aviso ao parar a captura de sistema: …"
// when the device refused.
std::optional<std::string> stop_system_capture(SystemAudioCapture& capture);

}  // namespace qm::system_audio
