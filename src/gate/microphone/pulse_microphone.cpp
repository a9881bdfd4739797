// The microphone on PulseAudio (also PipeWire through its PulseAudio server): a record stream on the default
// source, in the source's own rate, channel map and sample format.
#include <pulse/pulseaudio.h>

#include <cstring>
#include <string>
#include <vector>

#include "gate/microphone/microphone_capture.hpp"
#include "gate/microphone/pulse/pulse_formats.hpp"
#include "gate/microphone/pulse/pulse_session.hpp"

namespace qm::microphone {
namespace {

// Small blocks, like a device period, so a take every 500 ms finds about 500 ms of audio instead of whatever the
// server would batch up by default (seconds).
constexpr pa_usec_t kFragmentUsec = 10'000;

// The hint starts with its own " · " separator, so it is appended directly with no space added.
std::string with_hint(std::string text) {
  text += kMicrophonePrivacyHint;
  return text;
}

// Owns the session, so the loop thread lives exactly as long as the stream. The callbacks receive
// this as userdata, so the object is kept behind a unique_ptr and never moved.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::unique_ptr<pulse::PulseSession> session, SharedSampleBuffer buffer,
                   std::shared_ptr<ErrorSlot> slot, SampleFormat format, std::size_t frame_bytes)
      : session_(std::move(session)),
        buffer_(std::move(buffer)),
        slot_(std::move(slot)),
        format_(format),
        frame_bytes_(frame_bytes) {}

  // Under the loop lock, callbacks are cleared before disconnecting, so no callback can run
  // against a dying object. stop_loop comes after unlocking, since a threaded mainloop must not be
  // stopped while its lock is held.
  ~PulseInputStream() override {
    if (stream_) {
      pa_threaded_mainloop_lock(session_->loop());
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      pa_threaded_mainloop_unlock(session_->loop());
    }
    session_->stop_loop();  // joins the loop thread: no callback after this
  }

  // Builds the stream (loop lock held by the caller); false leaves the error in `error`.
  bool build(const pa_sample_spec& spec, const pa_channel_map& map, int& error) {
    stream_ = pa_stream_new(session_->context(), "Microfone", &spec, &map);
    // On failure stream_ stays null, so the destructor skips the stream cleanup and only stops the
    // loop.
    if (!stream_) {
      error = pa_context_errno(session_->context());
      return false;
    }
    // Registered before the stream is connected, so no state change or data is missed.
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    return true;
  }

  pa_stream* stream() const { return stream_; }
  // Set only after a successful start, so on_state records only failures that happen afterwards;
  // earlier failures are returned by open_microphone itself.
  void mark_running() { running_ = true; }

 private:
  static void on_state(pa_stream* stream, void* raw) {
    auto* self = static_cast<PulseInputStream*>(raw);
    if (self->running_ && pa_stream_get_state(stream) == PA_STREAM_FAILED) {
      record_stream_error(*self->slot_, pulse::error_text(pa_context_errno(self->session_->context())));
    }
    // Signals on every state change to wake any thread waiting on the loop.
    pa_threaded_mainloop_signal(self->session_->loop(), 0);
  }

  static void on_read(pa_stream* stream, size_t, void* raw) {
    auto* self = static_cast<PulseInputStream*>(raw);
    // Drains everything readable in one callback. Each successful peek with data is paired with
    // one drop.
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        record_stream_error(*self->slot_, pulse::error_text(pa_context_errno(self->session_->context())));
        return;
      }
      // Zero bytes means nothing is pending, and PulseAudio must not be dropped in that case.
      if (bytes == 0) return;
      // A hole arrives as null data with a nonzero size; deliver turns it into silence.
      self->deliver(static_cast<const std::byte*>(data), bytes);
      pa_stream_drop(stream);
    }
  }

  // One fragment of the stream. The server hands out whole frames; a stray partial frame is carried to the next
  // fragment so channels never slip. A hole (no data) is audio the server lost: it becomes silence of the same
  // length, which keeps the timeline of the recording true.
  void deliver(const std::byte* data, std::size_t bytes) {
    if (!data) {
      // The carried partial frame is folded into the silence and then discarded. For example, with
      // 4-byte stereo i16 frames, a 2-byte carry plus a 10-byte hole gives 3 frames, which is 6
      // zero samples.
      std::size_t frames = (carry_.size() + bytes) / frame_bytes_;
      carry_.clear();
      std::size_t per_frame = frame_bytes_ / sample_format_bytes(format_);
      push_converted_samples(*buffer_, std::vector<float>(frames * per_frame, 0.0f));
      return;
    }
    // Fast path: no carry and a whole number of frames, so the block is converted in place without
    // copying.
    if (carry_.empty() && bytes % frame_bytes_ == 0) {
      push_input_samples(*buffer_, format_, {data, bytes});
      return;
    }
    carry_.insert(carry_.end(), data, data + bytes);
    // For example, with 4-byte frames, a 2-byte carry plus 7 new bytes makes 9; 8 bytes are pushed
    // and 1 byte stays carried.
    std::size_t whole = carry_.size() - carry_.size() % frame_bytes_;
    if (whole == 0) return;
    push_input_samples(*buffer_, format_, {carry_.data(), whole});
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(whole));
  }

  std::unique_ptr<pulse::PulseSession> session_;
  SharedSampleBuffer buffer_;
  std::shared_ptr<ErrorSlot> slot_;
  SampleFormat format_;
  std::size_t frame_bytes_;
  pa_stream* stream_ = nullptr;
  bool running_ = false;
  std::vector<std::byte> carry_;
};

}  // namespace

Result<MicrophoneCapture> open_microphone(const SharedSampleBuffer& buffer) {
  // The deadline is computed once here and handed to connect.
  auto deadline = pulse::PulseSession::Clock::now() + pulse::kOpenTimeout;
  auto session = pulse::PulseSession::connect("qm-microphone", deadline);
  if (!session) {
    return fail(with_hint(std::string(kInputFormatUnavailablePrefix) + pulse::pulse_error_text(session.error())));
  }

  auto defaults = (*session)->server_defaults();
  if (!defaults) {
    return fail(with_hint(std::string(kInputFormatUnavailablePrefix) + pulse::pulse_error_text(defaults.error())));
  }
  // An empty default-source name counts as no default input.
  if (defaults->default_source.empty()) return fail(with_hint(std::string(kNoDefaultInputText)));

  auto source = (*session)->source(defaults->default_source);
  if (!source) {
    // PA_ERR_NOENTITY means the named default source does not exist, which is reported the same
    // way as no default.
    if (source.error() == PA_ERR_NOENTITY) return fail(with_hint(std::string(kNoDefaultInputText)));
    return fail(with_hint(std::string(kInputFormatUnavailablePrefix) + pulse::pulse_error_text(source.error())));
  }

  MicrophoneCapture capture;
  capture.device_name = source->description.empty() ? std::string(kDefaultInputName) : source->description;
  // chosen.format is what incoming blocks are converted from and what the label shows;
  // chosen.request is what the stream asks the server for.
  const pulse::RecordFormat chosen = pulse::record_format_for(source->sample_spec.format);
  capture.sample_format_label = std::string(sample_format_label(chosen.format));
  capture.sample_rate = source->sample_spec.rate;
  capture.channels = source->sample_spec.channels;
  // Created before the stream, so the capture and the stream's error callback share one slot.
  capture.first_error = make_error_slot();
  if (!sample_format_accepted(chosen.format)) {
    // This is the only failure returned without the privacy hint.
    return fail(std::string(kUnsupportedSampleFormatPrefix) + capture.sample_format_label);
  }

  pa_sample_spec spec = source->sample_spec;
  spec.format = chosen.request;
  pa_channel_map map = source->channel_map;
  // pa_stream_new needs a channel map whose count matches the spec, so an invalid or mismatched
  // map is replaced by the default map for that channel count.
  if (!pa_channel_map_valid(&map) || map.channels != spec.channels) {
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  }
  // Channels times the requested sample size; for example, stereo f32 is 8 bytes.
  const std::size_t frame_bytes = pa_frame_size(&spec);

  // Both pointers are taken before the session is moved into the stream, since *session is empty
  // after the move.
  pa_threaded_mainloop* loop = (*session)->loop();
  pulse::PulseSession* raw_session = session->get();
  // From here on, any failure return destroys the stream, which closes the stream and stops the
  // loop.
  auto stream = std::make_unique<PulseInputStream>(std::move(*session), buffer, capture.first_error, chosen.format,
                                                   frame_bytes);
  pa_threaded_mainloop_lock(loop);
  int error = PA_OK;
  if (!stream->build(spec, map, error)) {
    pa_threaded_mainloop_unlock(loop);
    return fail(with_hint(std::string(kCannotOpenInputPrefix) + pulse::pulse_error_text(error)));
  }
  pa_buffer_attr attr;
  // -1 leaves these sizes to the server. Only fragsize is set: at 48000 Hz stereo f32, 10 ms is
  // 480 frames, or 3840 bytes.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
  auto started = raw_session->start_record_locked(stream->stream(), source->name.c_str(), attr,
                                                  PA_STREAM_ADJUST_LATENCY);
  // Set while still holding the loop lock, so on_state never sees a half-started stream.
  if (started) stream->mark_running();
  pa_threaded_mainloop_unlock(loop);
  // Checked after unlocking, because the destructor that runs on this return takes the loop lock
  // itself.
  if (!started) {
    return fail(with_hint(std::string(kCannotStartCapturePrefix) + pulse::pulse_error_text(started.error())));
  }
  capture.stream = std::move(stream);
  return capture;
}

}  // namespace qm::microphone
