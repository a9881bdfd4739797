/*
 * Drives one PulseAudio record stream on a session's threaded mainloop. start creates the stream
 * under the loop lock, registers the static callbacks with this object as their user data, asks
 * for small fragments and connects through the session. On the loop thread, on_read hands each
 * readable fragment to on_fragment, and on_state reports a failure only while running_ is set.
 * disconnect detaches both callbacks, disconnects and stops the loop; the destructor calls it
 * again, which then does nothing, before releasing the stream.
 */
#include "gate/pulse/record_stream.hpp"

namespace qm::pulse {
namespace {

// Small fragments, about one device period each, so a reader that takes every 500 ms finds about 500 ms of audio
// instead of whatever the server would batch up by default (seconds).
constexpr pa_usec_t kFragmentUsec = 10'000;

}  // namespace

RecordStream::RecordStream(std::unique_ptr<PulseSession> session) : session_(std::move(session)) {}

RecordStream::~RecordStream() {
  disconnect();
  // The stream is released only after disconnect has stopped the loop, so no callback can still
  // reach it.
  if (stream_) pa_stream_unref(stream_);
}

std::expected<void, StartFailure> RecordStream::start(const char* name, const pa_sample_spec& spec,
                                                      const pa_channel_map& map, const std::string& device) {
  // Holding the lock from creation through connection keeps loop-thread callbacks from running
  // against a stream that is only half set up.
  pa_threaded_mainloop_lock(session_->loop());
  stream_ = pa_stream_new(session_->context(), name, &spec, &map);
  if (!stream_) {
    const int code = pa_context_errno(session_->context());
    pa_threaded_mainloop_unlock(session_->loop());
    return std::unexpected(StartFailure{StartFailure::Step::create, code});
  }
  pa_stream_set_state_callback(stream_, &RecordStream::on_state, this);
  pa_stream_set_read_callback(stream_, &RecordStream::on_read, this);
  pa_buffer_attr attr;
  // The all-ones value leaves these limits to the server; only fragsize is chosen. For 48000 Hz
  // float32 stereo, 10 ms is 480 frames × 8 bytes = 3840 bytes.
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
  auto started = session_->start_record_locked(stream_, device.c_str(), attr, PA_STREAM_ADJUST_LATENCY);
  // running_ is set under the lock, so on_state reports failures only once the connection has
  // succeeded; failures before that come back through `started`.
  if (started) running_ = true;
  pa_threaded_mainloop_unlock(session_->loop());
  if (!started) return std::unexpected(StartFailure{StartFailure::Step::connect, started.error()});
  return {};
}

std::optional<int> RecordStream::disconnect() {
  // A second call returns nothing, even when the first call's disconnect was refused.
  if (disconnected_) return std::nullopt;
  disconnected_ = true;
  std::optional<int> refused;
  if (stream_) {
    pa_threaded_mainloop_lock(session_->loop());
    running_ = false;
    // Callbacks are detached before the disconnect, so the state changes it causes reach neither
    // handler.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    if (pa_stream_disconnect(stream_) < 0) refused = pa_context_errno(session_->context());
    pa_threaded_mainloop_unlock(session_->loop());
  }
  // The loop is stopped even when no stream was ever created.
  session_->stop_loop();  // joins the loop thread: no callback after this
  return refused;
}

void RecordStream::on_state(pa_stream* stream, void* raw) {
  auto* self = static_cast<RecordStream*>(raw);
  if (self->running_ && pa_stream_get_state(stream) == PA_STREAM_FAILED) {
    self->on_failure(pa_context_errno(self->session_->context()));
  }
  // Every state change wakes a thread waiting on the loop, whether or not the stream failed.
  pa_threaded_mainloop_signal(self->session_->loop(), 0);
}

void RecordStream::on_read(pa_stream* stream, size_t, void* raw) {
  auto* self = static_cast<RecordStream*>(raw);
  while (pa_stream_readable_size(stream) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(stream, &data, &bytes) < 0) {
      self->on_failure(pa_context_errno(self->session_->context()));
      return;
    }
    // Zero bytes peeked means there is no fragment, and PulseAudio's peek/drop pairing then calls
    // for no drop.
    if (bytes == 0) return;
    self->on_fragment(static_cast<const std::byte*>(data), bytes);
    // The peeked data stays valid only until this drop, so on_fragment must copy whatever it
    // keeps.
    pa_stream_drop(stream);
  }
}

}  // namespace qm::pulse
