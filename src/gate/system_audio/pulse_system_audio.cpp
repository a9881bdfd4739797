// System audio on PulseAudio: a record stream on the monitor of the default sink.
#include <pulse/pulseaudio.h>

#include "gate/microphone/pulse/pulse_session.hpp"
#include "gate/system_audio/system_audio_capture.hpp"

namespace qm::system_audio {
namespace {

// About one device period per packet, so servicing keeps pace with the device.
constexpr pa_usec_t kFragmentUsec = 10'000;

// Owns the session and the raw stream itself; the static callbacks get this object as their user
// data.
class PulseLoopbackStream final : public LoopbackStream {
 public:
  PulseLoopbackStream(std::unique_ptr<pulse::PulseSession> session, std::shared_ptr<LoopbackQueue> queue)
      : session_(std::move(session)), queue_(std::move(queue)) {}

  // The stream is stopped before it is released, so no callback runs on a released stream.
  ~PulseLoopbackStream() override {
    stop();
    if (stream_) pa_stream_unref(stream_);
  }

  // Called with the loop locked, as start_system_capture does. `error` is written only on failure.
  bool build(const pa_sample_spec& spec, const pa_channel_map& map, int& error) {
    stream_ = pa_stream_new(session_->context(), "Áudio do sistema", &spec, &map);
    if (!stream_) {
      error = pa_context_errno(session_->context());
      return false;
    }
    pa_stream_set_state_callback(stream_, &PulseLoopbackStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseLoopbackStream::on_read, this);
    return true;
  }

  pa_stream* stream() const { return stream_; }
  // Called under the loop lock, and only after the connection succeeded; from then on on_state
  // reports failures.
  void mark_running() { running_ = true; }

  std::optional<std::string> stop() override {
    if (stopped_) return std::nullopt;
    stopped_ = true;
    std::optional<std::string> warning;
    if (stream_) {
      pa_threaded_mainloop_lock(session_->loop());
      // running_ is cleared under the lock, so the disconnect's own state changes are never
      // recorded as errors.
      running_ = false;
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      if (pa_stream_disconnect(stream_) < 0) {
        warning = std::string(kStopWarningPrefix) + pulse::error_text(pa_context_errno(session_->context()));
      }
      pa_threaded_mainloop_unlock(session_->loop());
    }
    // The loop is stopped after the unlock, and also when no stream was built.
    session_->stop_loop();
    return warning;
  }

 private:
  static void on_state(pa_stream* stream, void* raw) {
    auto* self = static_cast<PulseLoopbackStream*>(raw);
    // Failures before mark_running come back from start_record_locked instead, so they are not
    // recorded twice.
    if (self->running_ && pa_stream_get_state(stream) == PA_STREAM_FAILED) {
      self->queue_->record_error(pulse::pulse_error_text(pa_context_errno(self->session_->context())));
    }
    // Every state change wakes a thread waiting on the loop.
    pa_threaded_mainloop_signal(self->session_->loop(), 0);
  }

  static void on_read(pa_stream* stream, size_t, void* raw) {
    auto* self = static_cast<PulseLoopbackStream*>(raw);
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        self->queue_->record_error(pulse::pulse_error_text(pa_context_errno(self->session_->context())));
        return;
      }
      // Zero bytes peeked means no fragment; PulseAudio's peek/drop pairing then calls for no
      // drop.
      if (bytes == 0) return;
      // A hole is time the server has no audio for: silence keeps this side as long as the microphone side.
      if (data) {
        self->queue_->append_packet({static_cast<const std::byte*>(data), bytes});
      } else {
        // A hole is rounded down to whole 8-byte stereo frames: 1003 bytes becomes 1000 bytes,
        // which is 125 frames of silence.
        self->queue_->append_silence(bytes - bytes % 8);
      }
      // append_packet has already copied the bytes, so dropping the fragment afterwards is in
      // order.
      pa_stream_drop(stream);
    }
  }

  std::unique_ptr<pulse::PulseSession> session_;
  std::shared_ptr<LoopbackQueue> queue_;
  pa_stream* stream_ = nullptr;
  bool running_ = false;
  bool stopped_ = false;
};

}  // namespace

Result<SystemAudioCapture> start_system_capture() {
  auto deadline = pulse::PulseSession::Clock::now() + pulse::kOpenTimeout;
  auto session = pulse::PulseSession::connect("qm-system-audio", deadline);
  if (!session) return fail(pulse::pulse_error_text(session.error()));

  auto defaults = (*session)->server_defaults();
  if (!defaults) return fail(pulse::pulse_error_text(defaults.error()));
  // An empty default sink name counts as no default output.
  if (defaults->default_sink.empty()) {
    return fail(std::string(kNoDefaultOutputPrefix) + pulse::error_text(PA_ERR_NOENTITY));
  }
  auto sink = (*session)->sink(defaults->default_sink);
  if (!sink) {
    // Only "no such entity" means the named sink is gone; other errors are reported as plain
    // PulseAudio failures.
    if (sink.error() == PA_ERR_NOENTITY) {
      return fail(std::string(kNoDefaultOutputPrefix) + pulse::error_text(sink.error()));
    }
    return fail(pulse::pulse_error_text(sink.error()));
  }
  if (sink->monitor_source.empty()) {
    return fail(std::string(kNoDefaultOutputPrefix) + pulse::error_text(PA_ERR_NOENTITY));
  }

  SystemAudioCapture capture;
  capture.device_name = sink->description;
  capture.queue = std::make_shared<LoopbackQueue>();

  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSystemSampleRate, static_cast<uint8_t>(kSystemChannels)};
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);

  // The loop and a raw session pointer are taken before the move, because *session is empty
  // afterwards and the stream owns the session.
  pa_threaded_mainloop* loop = (*session)->loop();
  pulse::PulseSession* raw_session = session->get();
  auto stream = std::make_unique<PulseLoopbackStream>(std::move(*session), capture.queue);
  // The lock is held from build through connection, so no callback runs before the stream is
  // connected and marked running.
  pa_threaded_mainloop_lock(loop);
  int error = PA_OK;
  if (!stream->build(spec, map, error)) {
    // The unlock comes before the return, because the return destroys `stream`, whose stop locks
    // the loop again and then stops it.
    pa_threaded_mainloop_unlock(loop);
    return fail(pulse::pulse_error_text(error));
  }
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  // fragsize is 10 ms of audio: 480 frames × 8 bytes = 3840 bytes at 48000 Hz float32 stereo.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
  auto started = raw_session->start_record_locked(stream->stream(), sink->monitor_source.c_str(), attr,
                                                  PA_STREAM_ADJUST_LATENCY);
  // mark_running is called while the lock is still held, so on_state never sees a connected stream
  // with running_ unset.
  if (started) stream->mark_running();
  pa_threaded_mainloop_unlock(loop);
  // On failure, the returned error destroys the stream, which disconnects it and stops the loop.
  if (!started) return fail(pulse::pulse_error_text(started.error()));
  capture.stream = std::move(stream);
  return capture;
}

}  // namespace qm::system_audio
