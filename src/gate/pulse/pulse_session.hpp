#pragma once
// One connection to the PulseAudio server on a threaded main loop of its own, with the few queries the captures
// need. Every wait of an open is bounded by one deadline, so a server that accepts the connection but never
// answers makes the open fail instead of hanging its caller.
//
// Internal to the capture backends; nothing outside src/gate includes it.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace qm::pulse {

// Long enough for a busy server, short enough that a caller waiting on an open is not left in doubt.
inline constexpr std::chrono::milliseconds kOpenTimeout{5000};

// PulseAudio's own text for an error code ("Connection refused", "Timeout", ...).
std::string error_text(int code);

// "PulseAudio: " + the server's text: the wording of failures that have no text of their own.
std::string pulse_error_text(int code);

struct ServerDefaults {
  std::string default_sink;    // empty when the server names none
  std::string default_source;  // empty when the server names none
};

struct SourceDetails {
  std::string name;
  std::string description;
  pa_sample_spec sample_spec{};
  pa_channel_map channel_map{};
};

struct SinkDetails {
  std::string name;
  std::string description;
  std::string monitor_source;
};

class PulseSession {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects to the server named by the environment (PULSE_SERVER, client.conf); never starts a server.
  // thread_name names the loop's thread. The error is a PulseAudio error code.
  static std::expected<std::unique_ptr<PulseSession>, int> connect(std::string_view thread_name,
                                                                   Clock::time_point deadline);

  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;
  // Streams of this session must be released first.
  ~PulseSession();

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // Queries; each takes the loop lock itself and answers within the deadline.
  std::expected<ServerDefaults, int> server_defaults();
  std::expected<SourceDetails, int> source(const std::string& name);
  std::expected<SinkDetails, int> sink(const std::string& name);

  // Connects a record stream and waits until it runs. The caller holds the loop lock and has set a state callback
  // on the stream that signals the loop (so the wait learns of state changes).
  std::expected<void, int> start_record_locked(pa_stream* stream, const char* device, const pa_buffer_attr& attr,
                                               pa_stream_flags_t flags);

  // Stops the loop thread: no callback of this session runs after it returns. Called by the destructor too.
  void stop_loop();

 private:
  explicit PulseSession(Clock::time_point deadline) : deadline_(deadline) {}

  // Waits (loop lock held) until done() holds, the context fails or the deadline passes; false unless done().
  template <class Done>
  bool wait_locked(Done done, int& error);

  // Starts one query (start(context) answers its operation) and waits until done() holds; the loop lock is taken
  // here. False leaves the error code in `error`.
  template <class Start, class Done>
  bool ask(Start start, Done done, int& error);

  // Looks one source or sink up by name and waits for the answer (Answer: InfoAnswer in the source file).
  template <class Answer, class Query>
  std::expected<decltype(Answer::details), int> info_by_name(Query query, const std::string& name);

  static void on_context_state(pa_context* context, void* self);

  Clock::time_point deadline_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool loop_running_ = false;
};

}  // namespace qm::pulse
