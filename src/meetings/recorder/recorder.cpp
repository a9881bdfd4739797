#include "meetings/recorder/recorder.hpp"

#include <exception>
#include <thread>

#include "common/threads.hpp"
#include "common/utc_time.hpp"
#include "common/uuid.hpp"
#include "meetings/library/statements.hpp"
#include "meetings/models/model_status.hpp"
#include "meetings/recorder/recorder_status.hpp"

namespace qm::meetings {
namespace {

inline constexpr std::string_view kRecorderThreadPrefix = "meeting-recorder-";

// Step 3 of a start: whether the speech model lets a recording begin. Refusals for a failed or absent model start
// the download first.
Status model_allows_recording(app::EventSink& events, MeetingsLibrary& library, const ProvisionStarter& start) {
  ModelProvisioner& provisioner = library.provisioner();
  if (speech_engine_available(provisioner.model_dir, model_ready_check(provisioner.identity))) return {};
  auto start_download = [&]() -> Status {
    if (!start) return fail(std::string(kNoDownloaderText));
    return start(provisioner, events);
  };
  const ModelStatus status = refresh_model_status(provisioner);
  switch (status.state) {
    case ModelState::ready: return {};
    case ModelState::downloading: return fail(std::string(kModelDownloadingText));
    case ModelState::error:
      if (auto started = start_download(); !started) return started;
      return fail(std::string(status.failure == ModelFailure::listing_mismatch ? kModelListingMismatchText
                                                                               : kModelDownloadRestartedText));
    case ModelState::absent:
      if (auto started = start_download(); !started) return started;
      return fail(std::string(kModelDownloadStartedText));
  }
  return {};
}

}  // namespace

EngineFactory default_engine_factory(const ModelIdentity& identity) {
  return [ready = model_ready_check(identity)](const std::filesystem::path& model_dir) {
    return create_speech_engine(model_dir, ready);
  };
}

void recorder_thread_main(app::EventSink& events, const std::shared_ptr<MeetingsLibrary>& library,
                          const RecordingRequest& request, const std::filesystem::path& model_dir,
                          const EngineFactory& create_engine, const SessionOptions& session_options,
                          const RecordingSession& flags) {
  Status outcome;
  try {
    auto engine = create_engine(model_dir);
    if (!engine) outcome = fail(std::move(engine.error()));
    else outcome = run_recording_session(events, *library, request, std::move(*engine), *flags.stop, session_options);
  } catch (const std::exception& e) {
    // Nothing here throws by design; should memory run out, the recording still ends as an error instead of
    // taking the program down or leaving the slot believing it runs.
    outcome = fail(std::string("o gravador falhou: ") + e.what());
  }
  if (outcome) {
    emit_meeting_state(events, request.id, "processing", std::nullopt);
    flags.ended_ok->store(true);
    return;
  }
  if (auto stored = set_meeting_status(*library, request.id, "error"); !stored)
    session_options.diagnostic("[meetings] " + stored.error());
  emit_meeting_state(events, request.id, "error", outcome.error());
  flags.ended_err->store(true);
}

Result<std::shared_ptr<RecordingSession>> start_recorder(app::EventSink& events,
                                                         const std::shared_ptr<MeetingsLibrary>& library,
                                                         const RecordingRequest& request,
                                                         const RecorderOptions& options) {
  auto session = std::make_shared<RecordingSession>();
  session->meeting_id = request.id;
  if (auto inserted = insert_meeting(*library, NewMeeting{request.id, request.title, "recorded", request.started_at,
                                                          request.audio_path.string(), "", std::nullopt});
      !inserted) {
    return fail(std::move(inserted.error()));
  }

  const ModelProvisioner& provisioner = library->provisioner();
  EngineFactory engine = options.create_engine ? options.create_engine : default_engine_factory(provisioner.identity);
  // The thread keeps its own copies: the flags outlive the session's stay in the slot, the library the command.
  auto started = spawn_detached(
      std::string(kRecorderThreadPrefix) + request.id,
      [&events, library, request, model_dir = provisioner.model_dir, engine = std::move(engine),
       session_options = options.session, flags = *session] {
        recorder_thread_main(events, library, request, model_dir, engine, session_options, flags);
      });
  if (!started) {
    // No recorder will ever finish this row; leaving it "recording" would show a recording that is not there.
    if (auto marked = set_meeting_status(*library, request.id, "error"); !marked)
      options.session.diagnostic("[meetings] " + marked.error());
    return fail(std::string(kRecorderThreadFailedPrefix) + started.error());
  }
  return session;
}

Result<Meeting> meetings_start(app::EventSink& events, const std::shared_ptr<MeetingsLibrary>& library,
                               const std::optional<std::string>& title, const RecorderOptions& options) {
  // Held until the command returns, so two starts never overlap.
  auto slot = library->lock_recorder_slot();
  if (!slot) return fail(std::move(slot.error()));
  if (RecorderSlot& current = **slot) {
    if (current->active())
      return fail(std::string(kRecordingInProgressPrefix) + current->meeting_id + std::string(kRecordingInProgressSuffix));
    current.reset();
  }
  if (auto allowed = model_allows_recording(events, *library, options.start_provisioning); !allowed)
    return fail(allowed.error());

  RecordingRequest request;
  request.id = uuid_v4();
  request.audio_path = library->audio_dir() / (request.id + ".wav");
  request.title = title.value_or("");
  request.started_at = utc_timestamp_iso();
  auto session = start_recorder(events, library, request, options);
  if (!session) return fail(std::move(session.error()));

  auto stored = get_meeting(*library, request.id);
  if (!stored || !*stored) {
    // The slot will not hold this session, so no command could stop it: stop it now rather than leave a
    // microphone open until the program ends.
    (*session)->stop->store(true);
    if (!stored) return fail(std::move(stored.error()));
    return fail(std::string(kMeetingNotReadBackText));
  }
  **slot = std::move(*session);
  return std::move(**stored);
}

Result<std::optional<Meeting>> meetings_stop(MeetingsLibrary& library, const StopWait& wait) {
  std::shared_ptr<RecordingSession> session;
  {
    auto slot = library.lock_recorder_slot();
    if (!slot) return fail(std::move(slot.error()));
    session = **slot;
  }
  if (!session) return std::optional<Meeting>();
  session->stop->store(true);

  const auto deadline = std::chrono::steady_clock::now() + wait.timeout;
  while (!session->ended_ok->load() && !session->ended_err->load()) {
    if (std::chrono::steady_clock::now() >= deadline) return fail(std::string(kStopTimeoutText));
    std::this_thread::sleep_for(wait.poll);
  }

  {
    auto slot = library.lock_recorder_slot();
    if (!slot) return fail(std::move(slot.error()));
    // Another stop (or a start that found it ended) already took this session away.
    if (**slot != session) return std::optional<Meeting>();
    (**slot).reset();
  }

  auto stored = get_meeting(library, session->meeting_id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return std::optional<Meeting>();
  if ((*stored)->status != "processing") return std::move(*stored);
  auto segments = list_segments(library, session->meeting_id);
  if (!segments) return fail(std::move(segments.error()));
  if (!segments->empty()) return std::move(*stored);
  // Nothing to write minutes from: the meeting is as finished as it will get.
  if (auto marked = set_meeting_status(library, session->meeting_id, "ready"); !marked)
    return fail(std::move(marked.error()));
  auto fresh = get_meeting(library, session->meeting_id);
  if (!fresh) return fail(std::move(fresh.error()));
  return std::move(*fresh);
}

}  // namespace qm::meetings
