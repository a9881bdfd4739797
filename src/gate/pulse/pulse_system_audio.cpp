// System audio on PulseAudio: a record stream on the monitor of the default sink.
#include <pulse/pulseaudio.h>

#include <memory>
#include <optional>
#include <string>

#include "gate/pulse/pulse_session.hpp"
#include "gate/pulse/record_stream.hpp"
#include "gate/system_audio/system_audio_capture.hpp"

namespace qm::system_audio {
namespace {

// Private inheritance exposes only start, through the using-declaration; the queue shared with the
// capture receives fragments and errors from the loop thread.
class PulseLoopbackStream final : public LoopbackStream, private pulse::RecordStream {
 public:
  PulseLoopbackStream(std::unique_ptr<pulse::PulseSession> session, std::shared_ptr<LoopbackQueue> queue)
      : RecordStream(std::move(session)), queue_(std::move(queue)) {}

  // Stopping here, in the derived destructor, runs disconnect while queue_ still lives.
  // RecordStream's destructor then finds it already done and only releases the stream.
  ~PulseLoopbackStream() override { stop(); }

  using RecordStream::start;

  // Once disconnect has run, it returns nothing on every later call, which makes stop idempotent.
  // Only a refused disconnect becomes a warning.
  std::optional<std::string> stop() override {
    auto refused = disconnect();
    if (!refused) return std::nullopt;
    return std::string(kStopWarningPrefix) + pulse::error_text(*refused);
  }

 private:
  void on_failure(int code) override { queue_->record_error(pulse::pulse_error_text(code)); }

  // A hole is time the server has no audio for: silence keeps this side as long as the microphone side.
  void on_fragment(const std::byte* data, std::size_t bytes) override {
    if (data) {
      queue_->append_packet({data, bytes});
    } else {
      // A hole is rounded down to whole stereo float frames of 8 bytes: a 1003-byte hole appends
      // 1000 bytes of silence, which is 125 frames.
      queue_->append_silence(bytes - bytes % 8);
    }
  }

  std::shared_ptr<LoopbackQueue> queue_;
};

}  // namespace

Result<SystemAudioCapture> start_system_capture() {
  auto deadline = pulse::PulseSession::Clock::now() + pulse::kOpenTimeout;
  auto session = pulse::PulseSession::connect("qm-system-audio", deadline);
  if (!session) return fail(pulse::pulse_error_text(session.error()));

  auto defaults = (*session)->server_defaults();
  if (!defaults) return fail(pulse::pulse_error_text(defaults.error()));
  if (defaults->default_sink.empty()) {
    return fail(std::string(kNoDefaultOutputPrefix) + pulse::error_text(PA_ERR_NOENTITY));
  }
  auto sink = (*session)->sink(defaults->default_sink);
  if (!sink) {
    // Only "no such entity" means the named default sink is gone; any other lookup error is
    // reported as a plain PulseAudio failure.
    if (sink.error() == PA_ERR_NOENTITY) {
      return fail(std::string(kNoDefaultOutputPrefix) + pulse::error_text(sink.error()));
    }
    return fail(pulse::pulse_error_text(sink.error()));
  }
  // A sink without a monitor cannot be recorded, so it counts as having no default output.
  if (sink->monitor_source.empty()) {
    return fail(std::string(kNoDefaultOutputPrefix) + pulse::error_text(PA_ERR_NOENTITY));
  }

  SystemAudioCapture capture;
  capture.device_name = sink->description;
  capture.queue = std::make_shared<LoopbackQueue>();

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSystemSampleRate, static_cast<uint8_t>(kSystemChannels)};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);

  // The session moves into the stream here. The capture takes the stream only after a successful
  // start; on failure, destroying it stops the stream and the loop.
  auto stream = std::make_unique<PulseLoopbackStream>(std::move(*session), capture.queue);
  auto started = stream->start("Áudio do sistema", spec, map, sink->monitor_source);
  // Only the error code is reported; the failed step is dropped.
  if (!started) return fail(pulse::pulse_error_text(started.error().code));
  capture.stream = std::move(stream);
  return capture;
}

}  // namespace qm::system_audio
