/*
 * Runs one PulseAudio context on its own threaded main loop and turns its asynchronous callbacks
 * into blocking calls. Each query goes through ask, which takes the loop lock, starts an operation
 * and sits in wait_locked until the callback sets a done flag and signals the loop. Every wait
 * shares the session's single deadline and also ends when the context fails. The answers live on
 * the waiting thread's stack, which is why an operation is cancelled when its wait gives up.
 * stop_loop must run before the context and loop are freed.
 */
#include "gate/pulse/pulse_session.hpp"

#include "common/threads.hpp"

namespace qm::pulse {
namespace {

bool context_gone(pa_context* context) {
  pa_context_state_t state = pa_context_get_state(context);
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

// Set by the loop thread when the deadline's time event fires, and read by the waiter under the
// loop lock.
struct Timer {
  pa_threaded_mainloop* loop;
  bool expired = false;
};

void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* raw) {
  auto* timer = static_cast<Timer*>(raw);
  timer->expired = true;
  // The signal wakes pa_threaded_mainloop_wait in wait_locked, which then sees expired and reports
  // a timeout.
  pa_threaded_mainloop_signal(timer->loop, 0);
}

// An operation whose callback points into the waiting frame: cancelled if the wait gives up, so the callback can
// never run after that frame is gone.
class OperationHold {
 public:
  explicit OperationHold(pa_operation* operation) : operation_(operation) {}
  OperationHold(const OperationHold&) = delete;
  OperationHold& operator=(const OperationHold&) = delete;
  ~OperationHold() {
    if (!operation_) return;
    // Only a running operation is cancelled; the reference returned by the request is dropped in
    // every case.
    if (pa_operation_get_state(operation_) == PA_OPERATION_RUNNING) pa_operation_cancel(operation_);
    pa_operation_unref(operation_);
  }
  explicit operator bool() const { return operation_ != nullptr; }

 private:
  pa_operation* operation_;
};

std::string copy_text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

std::string error_text(int code) {
  const char* text = pa_strerror(code);
  // When pa_strerror gives no text, the code number itself is shown.
  return text ? std::string(text) : "error " + std::to_string(code);
}

std::string pulse_error_text(int code) { return "PulseAudio: " + error_text(code); }

template <class Done>
bool PulseSession::wait_locked(Done done, int& error) {
  Timer timer{loop_};
  pa_time_event* event = nullptr;
  // The condition is checked first, so one that already holds returns without arming a timer.
  while (!done()) {
    if (context_gone(context_)) {
      error = pa_context_errno(context_);
      // A context that is gone but has no errno still reports a terminated connection, so the
      // caller never sees PA_OK with a failure.
      if (error == PA_OK) error = PA_ERR_CONNECTIONTERMINATED;
      break;
    }
    // The clock is checked as well as the flag, because it catches a deadline that has already
    // passed before any timer is armed.
    if (timer.expired || Clock::now() >= deadline_) {
      error = PA_ERR_TIMEOUT;
      break;
    }
    if (!event) {
      // The timer is armed once per wait for the time left until the shared deadline. It uses the
      // PulseAudio realtime clock, so the steady-clock remainder is added to pa_rtclock_now.
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
      event = pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(left.count()), on_timer,
                                    &timer);
      if (!event) {  // without the timer nothing would end the wait
        error = PA_ERR_INTERNAL;
        break;
      }
    }
    // Releases the loop lock while asleep and takes it back on waking; state callbacks and answers
    // signal the loop.
    pa_threaded_mainloop_wait(loop_);
  }
  // The event must be freed here because it points at the Timer in this stack frame.
  if (event) pa_threaded_mainloop_get_api(loop_)->time_free(event);
  // done() is read again, so an answer that arrived just as an error was seen still counts as
  // answered.
  return done();
}

template <class Start, class Done>
bool PulseSession::ask(Start start, Done done, int& error) {
  pa_threaded_mainloop_lock(loop_);
  bool answered = false;
  {
    // The hold ends inside the locked section, so a still-running operation is cancelled while the
    // lock is held.
    OperationHold operation(start(context_));
    if (!operation) {
      // A null operation means the request could not be started; the context's errno says why.
      error = pa_context_errno(context_);
    } else {
      answered = wait_locked(done, error);
    }
  }
  pa_threaded_mainloop_unlock(loop_);
  return answered;
}

void PulseSession::on_context_state(pa_context*, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseSession*>(self)->loop_, 0);
}

std::expected<std::unique_ptr<PulseSession>, int> PulseSession::connect(std::string_view thread_name,
                                                                        Clock::time_point deadline) {
  // Uses new because the constructor is private. On any early return the unique_ptr runs
  // ~PulseSession, which copes with a loop or context that never started.
  std::unique_ptr<PulseSession> session(new PulseSession(deadline));
  session->loop_ = pa_threaded_mainloop_new();
  if (!session->loop_) return std::unexpected(PA_ERR_INTERNAL);
  pa_threaded_mainloop_set_name(session->loop_, thread_name_for(thread_name).c_str());
  session->context_ = pa_context_new(pa_threaded_mainloop_get_api(session->loop_), "Quillmora");
  if (!session->context_) return std::unexpected(PA_ERR_INTERNAL);
  // The state callback only signals the loop, waking wait_locked so that it checks the state
  // again.
  pa_context_set_state_callback(session->context_, &PulseSession::on_context_state, session.get());
  // Never start a server of our own: the user's session decides which sound server runs.
  if (pa_context_connect(session->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(pa_context_errno(session->context_));
  }
  if (pa_threaded_mainloop_start(session->loop_) < 0) return std::unexpected(PA_ERR_INTERNAL);
  // Recorded so that the destructor and stop_loop know whether the loop thread must be locked and
  // stopped.
  session->loop_running_ = true;

  pa_threaded_mainloop_lock(session->loop_);
  int error = PA_OK;
  pa_context* context = session->context_;
  // Waits for READY under the deadline passed to connect; a failed or terminated context ends the
  // wait early with its errno.
  bool ready = session->wait_locked([context] { return pa_context_get_state(context) == PA_CONTEXT_READY; }, error);
  pa_threaded_mainloop_unlock(session->loop_);
  if (!ready) return std::unexpected(error);
  return session;
}

PulseSession::~PulseSession() {
  // While the loop thread runs, disconnecting happens under its lock; otherwise no other thread
  // touches the context.
  if (loop_ && context_ && loop_running_) {
    pa_threaded_mainloop_lock(loop_);
    // Cleared first so that disconnecting cannot call on_context_state on a session that is being
    // destroyed.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_threaded_mainloop_unlock(loop_);
  } else if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
  }
  // The loop thread is stopped before unref and free, so no callback runs while the context and
  // loop are torn down.
  stop_loop();
  if (context_) pa_context_unref(context_);
  if (loop_) pa_threaded_mainloop_free(loop_);
}

void PulseSession::stop_loop() {
  if (loop_ && loop_running_) {
    pa_threaded_mainloop_stop(loop_);
    loop_running_ = false;
  }
}

std::expected<ServerDefaults, int> PulseSession::server_defaults() {
  struct Answer {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    ServerDefaults defaults;
  } answer;
  answer.loop = loop_;
  int error = PA_OK;
  bool done = ask(
      [&answer](pa_context* context) {
        return pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* raw) {
              auto* answer = static_cast<Answer*>(raw);
              // A null info still ends the wait and leaves both names empty, which open_microphone
              // reads as no default input.
              if (info) {
                answer->defaults.default_sink = copy_text(info->default_sink_name);
                answer->defaults.default_source = copy_text(info->default_source_name);
              }
              answer->done = true;
              pa_threaded_mainloop_signal(answer->loop, 0);
            },
            &answer);
      },
      [&answer] { return answer.done; }, error);
  if (!done) return std::unexpected(error);
  return answer.defaults;
}

// One "info by name" query: the callback is called once per match and then once more at the end of the list.
template <class Info, class Details, class Fill>
struct InfoAnswer {
  pa_threaded_mainloop* loop = nullptr;
  bool done = false;
  bool found = false;
  int error = PA_OK;
  Details details;

  static void on_info(pa_context* context, const Info* info, int eol, void* raw) {
    auto* answer = static_cast<InfoAnswer*>(raw);
    // A negative eol records the error and ends the wait. Zero with info fills the details and
    // keeps waiting for the end of the list. Any other case ends the wait.
    if (eol < 0) {
      answer->error = pa_context_errno(context);
    } else if (eol == 0 && info) {
      answer->found = true;
      // Each match overwrites the details, so with more than one match the last one wins.
      Fill{}(*info, answer->details);
      return;
    }
    answer->done = true;
    pa_threaded_mainloop_signal(answer->loop, 0);
  }
};

template <class Answer, class Query>
std::expected<decltype(Answer::details), int> PulseSession::info_by_name(Query query, const std::string& name) {
  Answer answer;
  answer.loop = loop_;
  int error = PA_OK;
  bool done = ask([&](pa_context* context) { return query(context, name.c_str(), &Answer::on_info, &answer); },
                  [&answer] { return answer.done; }, error);
  if (!done) return std::unexpected(error);
  // Answered but nothing matched: the callback's error if there is one, else PA_ERR_NOENTITY.
  if (!answer.found) return std::unexpected(answer.error != PA_OK ? answer.error : PA_ERR_NOENTITY);
  return std::move(answer.details);
}

std::expected<SourceDetails, int> PulseSession::source(const std::string& name) {
  struct Fill {
    void operator()(const pa_source_info& info, SourceDetails& details) const {
      details.name = copy_text(info.name);
      details.description = copy_text(info.description);
      details.sample_spec = info.sample_spec;
      details.channel_map = info.channel_map;
    }
  };
  return info_by_name<InfoAnswer<pa_source_info, SourceDetails, Fill>>(pa_context_get_source_info_by_name, name);
}

std::expected<SinkDetails, int> PulseSession::sink(const std::string& name) {
  struct Fill {
    void operator()(const pa_sink_info& info, SinkDetails& details) const {
      details.name = copy_text(info.name);
      details.description = copy_text(info.description);
      details.monitor_source = copy_text(info.monitor_source_name);
    }
  };
  return info_by_name<InfoAnswer<pa_sink_info, SinkDetails, Fill>>(pa_context_get_sink_info_by_name, name);
}

std::expected<void, int> PulseSession::start_record_locked(pa_stream* stream, const char* device,
                                                           const pa_buffer_attr& attr, pa_stream_flags_t flags) {
  // Connecting can fail at once; after that, state changes reach the wait through the caller's
  // state callback.
  if (pa_stream_connect_record(stream, device, &attr, flags) < 0) return std::unexpected(pa_context_errno(context_));
  int error = PA_OK;
  bool settled = wait_locked(
      [stream] {
        pa_stream_state_t state = pa_stream_get_state(stream);
        // Failed and terminated states end the wait too, so a refused stream is reported at once
        // instead of at the deadline.
        return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
      },
      error);
  if (!settled) return std::unexpected(error);
  if (pa_stream_get_state(stream) != PA_STREAM_READY) {
    int code = pa_context_errno(context_);
    // When the context holds no error for the failed stream, PA_ERR_UNKNOWN is returned so that
    // the error is never PA_OK.
    return std::unexpected(code != PA_OK ? code : PA_ERR_UNKNOWN);
  }
  return {};
}

}  // namespace qm::pulse
