#pragma once
// A record stream on a PulseAudio session of its own: what the microphone and the system-audio loopback share. It
// asks for small fragments, connects to a device and waits until the stream runs, hands every fragment (and every
// hole the server reports) to the capture built on it, reports failures of the running stream, and disconnects.
//
// Internal to the capture backends; nothing outside src/gate includes it.
#include <pulse/pulseaudio.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "gate/pulse/pulse_session.hpp"

namespace qm::pulse {

// Why a record stream did not start: the server would not create it, or would not connect it to the device.
struct StartFailure {
  enum class Step { create, connect };
  Step step;
  int code;  // PulseAudio's error code
};

class RecordStream {
 public:
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

 protected:
  explicit RecordStream(std::unique_ptr<PulseSession> session);
  // A capture built on this disconnects in its own destructor, while the members its callbacks use still live.
  virtual ~RecordStream();

  // Creates the stream `name` in this format, connects it to `device` and waits (within the session's deadline)
  // until it runs.
  std::expected<void, StartFailure> start(const char* name, const pa_sample_spec& spec, const pa_channel_map& map,
                                          const std::string& device);

  // Ends the callbacks, disconnects the stream and stops the session's loop: no callback runs once it returns.
  // The error code when the server refused the disconnect; nothing on a later call.
  std::optional<int> disconnect();

 private:
  // Called on the loop thread. `data` is null for a hole: `bytes` of audio the server lost.
  virtual void on_fragment(const std::byte* data, std::size_t bytes) = 0;
  // Called on the loop thread when the running stream fails or a fragment cannot be read.
  virtual void on_failure(int code) = 0;

  static void on_state(pa_stream* stream, void* self);
  static void on_read(pa_stream* stream, size_t, void* self);

  std::unique_ptr<PulseSession> session_;
  pa_stream* stream_ = nullptr;
  bool running_ = false;
  bool disconnected_ = false;
};

}  // namespace qm::pulse
