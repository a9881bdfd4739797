// The microphone on PulseAudio (also PipeWire through its PulseAudio server): a record stream on the default
// source, in the source's own rate, channel map and sample format.
#include <pulse/pulseaudio.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gate/microphone/microphone_capture.hpp"
#include "gate/pulse/pulse_formats.hpp"
#include "gate/pulse/pulse_session.hpp"
#include "gate/pulse/record_stream.hpp"

namespace qm::microphone {
namespace {

// Appends the privacy hint to failures to reach the device; the unsupported-format failure is
// returned without it.
std::string with_hint(std::string text) {
  text += kMicrophonePrivacyHint;
  return text;
}

// Owns the session through RecordStream and turns each delivered fragment into float samples in
// the shared buffer. Failures go to the error slot that the capture also holds.
class PulseInputStream final : public InputStream, private pulse::RecordStream {
 public:
  PulseInputStream(std::unique_ptr<pulse::PulseSession> session, SharedSampleBuffer buffer,
                   std::shared_ptr<ErrorSlot> slot, SampleFormat format, std::size_t frame_bytes)
      : RecordStream(std::move(session)),
        buffer_(std::move(buffer)),
        slot_(std::move(slot)),
        format_(format),
        frame_bytes_(frame_bytes) {}

  // Disconnects in this body, which runs before the members are destroyed; the RecordStream base
  // is destroyed only after them.
  ~PulseInputStream() override { disconnect(); }

  using RecordStream::start;

 private:
  void on_failure(int code) override { record_stream_error(*slot_, pulse::error_text(code)); }

  // The server hands out whole frames; a stray partial frame is carried to the next fragment so channels never
  // slip. A hole is audio the server lost: it becomes silence of the same length, which keeps the timeline of the
  // recording true.
  void on_fragment(const std::byte* data, std::size_t bytes) override {
    if (!data) {
      // Example with i16 stereo (4-byte frames): 2 carried bytes plus a 10-byte hole give 3
      // frames, that is 6 zero samples. The carried partial frame is dropped with the hole.
      std::size_t frames = (carry_.size() + bytes) / frame_bytes_;
      carry_.clear();
      std::size_t per_frame = frame_bytes_ / sample_format_bytes(format_);
      push_converted_samples(*buffer_, std::vector<float>(frames * per_frame, 0.0f));
      return;
    }
    // With nothing carried and a fragment of whole frames, the data is converted straight from the
    // server's memory without copying.
    if (carry_.empty() && bytes % frame_bytes_ == 0) {
      push_input_samples(*buffer_, format_, {data, bytes});
      return;
    }
    carry_.insert(carry_.end(), data, data + bytes);
    // Rounds down to whole frames: with 4-byte frames and 10 bytes carried, 8 bytes are converted
    // and 2 wait for the next fragment.
    std::size_t whole = carry_.size() - carry_.size() % frame_bytes_;
    if (whole == 0) return;
    push_input_samples(*buffer_, format_, {carry_.data(), whole});
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  SharedSampleBuffer buffer_;
  std::shared_ptr<ErrorSlot> slot_;
  SampleFormat format_;
  std::size_t frame_bytes_;
  std::vector<std::byte> carry_;
};

}  // namespace

Result<MicrophoneCapture> open_microphone(const SharedSampleBuffer& buffer) {
  // One deadline covers connecting and both queries below, so an unresponsive server fails the
  // open within kOpenTimeout.
  auto deadline = pulse::PulseSession::Clock::now() + pulse::kOpenTimeout;
  auto session = pulse::PulseSession::connect("qm-microphone", deadline);
  if (!session) {
    return fail(with_hint(std::string(kInputFormatUnavailablePrefix) + pulse::pulse_error_text(session.error())));
  }

  auto defaults = (*session)->server_defaults();
  if (!defaults) {
    return fail(with_hint(std::string(kInputFormatUnavailablePrefix) + pulse::pulse_error_text(defaults.error())));
  }
  if (defaults->default_source.empty()) return fail(with_hint(std::string(kNoDefaultInputText)));

  auto source = (*session)->source(defaults->default_source);
  if (!source) {
    // A default source that is named but not found is reported the same way as no default input.
    if (source.error() == PA_ERR_NOENTITY) return fail(with_hint(std::string(kNoDefaultInputText)));
    return fail(with_hint(std::string(kInputFormatUnavailablePrefix) + pulse::pulse_error_text(source.error())));
  }

  MicrophoneCapture capture;
  // The label is set before the acceptance check so that the refusal can name the format.
  capture.device_name = source->description.empty() ? std::string(kDefaultInputName) : source->description;
  const pulse::RecordFormat chosen = pulse::record_format_for(source->sample_spec.format);
  capture.sample_format_label = std::string(sample_format_label(chosen.format));
  capture.sample_rate = source->sample_spec.rate;
  capture.channels = source->sample_spec.channels;
  // Created before the stream so that the stream and the returned capture share the same slot.
  capture.first_error = make_error_slot();
  if (!sample_format_accepted(chosen.format)) {
    return fail(std::string(kUnsupportedSampleFormatPrefix) + capture.sample_format_label);
  }

  pa_sample_spec spec = source->sample_spec;
  spec.format = chosen.request;
  pa_channel_map map = source->channel_map;
  // A map that is invalid or whose channel count differs from the spec is replaced by the default
  // map for that count.
  if (!pa_channel_map_valid(&map) || map.channels != spec.channels) {
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  }
  // Frame size of the requested format, not the native one: stereo S16LE gives 4 bytes.
  const std::size_t frame_bytes = pa_frame_size(&spec);

  auto stream = std::make_unique<PulseInputStream>(std::move(*session), buffer, capture.first_error, chosen.format,
                                                   frame_bytes);
  auto started = stream->start("Microfone", spec, map, source->name);
  if (!started) {
    // A failure at stream creation is worded as the input not opening; any later step is worded as
    // capture not starting.
    const bool refused = started.error().step == pulse::StartFailure::Step::create;
    const std::string_view prefix = refused ? kCannotOpenInputPrefix : kCannotStartCapturePrefix;
    return fail(with_hint(std::string(prefix) + pulse::pulse_error_text(started.error().code)));
  }
  capture.stream = std::move(stream);
  return capture;
}

}  // namespace qm::microphone
