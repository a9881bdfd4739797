#pragma once
// Starting and stopping the one recording the program may run at a time. meetings_start checks the recorder slot
// and the speech model, stores the new meeting as "recording" and starts its recorder thread
// ("meeting-recorder-<id>", cut to the system's 15 bytes); the thread creates the speech engine, runs the capture
// loop and ends with exactly one outcome: the status, then the "meetings://state" event, then its ended flag.
// meetings_stop raises the stop flag and waits for that flag without holding any lock.
//
// Lock order: the recorder slot, then the library; the recorder thread takes only the library, one statement at a
// time.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/event_sink.hpp"
#include "common/result.hpp"
#include "meetings/engines/speech_engine.hpp"
#include "meetings/library/meetings_library.hpp"
#include "meetings/library/records.hpp"
#include "meetings/recorder/recording_session.hpp"

namespace qm::meetings {

inline constexpr std::string_view kRecordingInProgressPrefix = "já existe uma gravação em andamento (";
inline constexpr std::string_view kRecordingInProgressSuffix = "); encerre-a antes de iniciar outra";
inline constexpr std::string_view kModelDownloadingText =
    "o modelo de transcrição ainda está baixando — inicie a gravação quando o cartão de modelo mostrar pronto";
inline constexpr std::string_view kModelDownloadRestartedText =
    "o download do modelo havia falhado; ele recomeçou agora (retoma de onde parou) — tente de novo quando terminar";
// A download that failed because the hub serves a file other than its listing fails alike until the hub changes.
inline constexpr std::string_view kModelListingMismatchText =
    "o download do modelo havia falhado porque o Hugging Face serve um arquivo diferente da sua lista; ele recomeçou "
    "agora, mas tentar de novo não adianta enquanto o Hugging Face não mudar o arquivo ou a lista";
inline constexpr std::string_view kModelDownloadStartedText =
    "o modelo local (Parakeet pt-BR) ainda não foi baixado; o download começou agora — tente de novo quando terminar";
inline constexpr std::string_view kMeetingNotReadBackText = "a reunião não apareceu na biblioteca";
inline constexpr std::string_view kRecorderThreadFailedPrefix = "não foi possível iniciar o gravador: ";
inline constexpr std::string_view kStopTimeoutText =
    "o gravador não encerrou a tempo; a gravação continua finalizando em segundo plano";
// Answered when no download can be started because none was wired in (never in the program itself).
inline constexpr std::string_view kNoDownloaderText = "não foi possível iniciar o baixador do modelo: sem baixador";

// Starts the speech-model download for a refused start (absent or failed model). Its failure text is the
// command's answer.
using ProvisionStarter = std::function<Status(ModelProvisioner&, app::EventSink&)>;

// Makes the speech engine of a new recording from the model folder (on the recorder thread).
using EngineFactory = std::function<Result<std::unique_ptr<SpeechEngine>>(const std::filesystem::path& model_dir)>;

struct StopWait {
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds poll{50};
};

struct RecorderOptions {
  ProvisionStarter start_provisioning;
  // Empty: the scripted engine when QUILLMORA_MEETINGS_DEV_ENGINE=1, else the local model when it is ready on disk.
  EngineFactory create_engine;
  SessionOptions session;
  StopWait stop_wait;
};

// The engine a recording gets by default, deciding readiness from the provisioner's manifest on disk.
EngineFactory default_engine_factory(const ModelIdentity& identity);

// The new meeting (status "recording"), or the refusal / failure text. `events` must outlive the recording (the
// shell's lives as long as the process). An ended session left in the slot is replaced silently.
Result<Meeting> meetings_start(app::EventSink& events, const std::shared_ptr<MeetingsLibrary>& library,
                               const std::optional<std::string>& title, const RecorderOptions& options = {});

// The meeting once its recorder ended (a "processing" meeting without segments is made "ready" first), nothing
// when no recording was in the slot, or a failure text (the recorder not ending within the wait among them).
Result<std::optional<Meeting>> meetings_stop(MeetingsLibrary& library, const StopWait& wait = {});

// Inserts the meeting row and starts its detached recorder thread.
Result<std::shared_ptr<RecordingSession>> start_recorder(app::EventSink& events,
                                                         const std::shared_ptr<MeetingsLibrary>& library,
                                                         const RecordingRequest& request,
                                                         const RecorderOptions& options);

// The thread's body: engine, capture loop, then the status, the event and the ended flag, in that order.
void recorder_thread_main(app::EventSink& events, const std::shared_ptr<MeetingsLibrary>& library,
                          const RecordingRequest& request, const std::filesystem::path& model_dir,
                          const EngineFactory& create_engine, const SessionOptions& session_options,
                          const RecordingSession& flags);

}  // namespace qm::meetings
