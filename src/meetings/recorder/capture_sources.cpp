/*
 * Adapts the PulseAudio microphone and system-audio captures to the MicrophoneSource and
 * SystemAudioSource interfaces, and pulse_capture_openers packages how they are opened as the two
 * CaptureOpeners callbacks. The microphone adapter holds both the sample buffer and the capture.
 * After close, it answers stream_error from a copy of the error taken before the capture was
 * handed to close_microphone. The system-audio adapter forwards each call to the matching
 * system_audio function.
 */
#include "meetings/recorder/capture_sources.hpp"

#include "gate/microphone/microphone_capture.hpp"
#include "gate/system_audio/system_audio_capture.hpp"

namespace qm::meetings {
namespace {

class PulseMicrophone final : public MicrophoneSource {
 public:
  PulseMicrophone(microphone::SharedSampleBuffer buffer, microphone::MicrophoneCapture capture)
      : buffer_(std::move(buffer)), capture_(std::move(capture)) {}
  // The destructor closes the device even when no caller did, and closed_ keeps a second close
  // from doing anything.
  ~PulseMicrophone() override { close(); }

  const std::string& device_name() const override { return capture_.device_name; }
  std::uint32_t sample_rate() const override { return capture_.sample_rate; }
  std::uint16_t channels() const override { return capture_.channels; }
  std::vector<float> take() override { return microphone::take_captured_samples(*buffer_); }
  std::optional<std::string> stream_error() const override {
    // Once closed, capture_ has been moved away, so only the saved error may be read.
    return closed_ ? error_ : microphone::take_stream_error(capture_);
  }
  void close() override {
    if (closed_) return;
    // closed_ is set before the move, so every later call reads error_ instead of the moved-from
    // capture.
    closed_ = true;
    // The error slot goes with the capture; keep what it held.
    error_ = microphone::take_stream_error(capture_);
    microphone::close_microphone(std::move(capture_));
  }

 private:
  microphone::SharedSampleBuffer buffer_;
  microphone::MicrophoneCapture capture_;
  std::optional<std::string> error_;
  bool closed_ = false;
};

class PulseSystemAudio final : public SystemAudioSource {
 public:
  explicit PulseSystemAudio(system_audio::SystemAudioCapture capture) : capture_(std::move(capture)) {}

  std::optional<system_audio::MonoChunk> read() override { return system_audio::read_system_samples(capture_); }
  std::optional<std::string> stream_error() override { return system_audio::system_capture_error(capture_); }
  // The result of stopping is discarded, as the interface allows.
  void stop() override { (void)system_audio::stop_system_capture(capture_); }

 private:
  system_audio::SystemAudioCapture capture_;
};

}  // namespace

CaptureOpeners pulse_capture_openers() {
  CaptureOpeners openers;
  openers.open_microphone = []() -> Result<std::unique_ptr<MicrophoneSource>> {
    // The same buffer value is handed to open_microphone and then moved into the adapter, whose
    // take reads samples from it.
    auto buffer = microphone::make_sample_buffer();
    auto capture = microphone::open_microphone(buffer);
    // The capture's error text is passed on unchanged.
    if (!capture) return fail(std::move(capture.error()));
    return std::make_unique<PulseMicrophone>(std::move(buffer), std::move(*capture));
  };
  openers.start_system_audio = []() -> Result<std::unique_ptr<SystemAudioSource>> {
    auto capture = system_audio::start_system_capture();
    if (!capture) return fail(std::move(capture.error()));
    return std::make_unique<PulseSystemAudio>(std::move(*capture));
  };
  return openers;
}

}  // namespace qm::meetings
