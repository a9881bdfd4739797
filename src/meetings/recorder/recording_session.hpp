#pragma once
// The capture loop of one meeting, run on its recorder thread: the microphone on the left and the system audio on
// the right of one 48 kHz float WAV file, a tick every 500 ms that cuts speech into utterances, transcribes them
// into stored segments ("meetings://utterance") and sends running partial texts ("meetings://partial"), until the
// stop flag is found set after a tick. Times are sample positions in the file, never the wall clock.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/event_sink.hpp"
#include "common/result.hpp"
#include "meetings/engines/speech_engine.hpp"
#include "meetings/library/meetings_library.hpp"
#include "wav/wav_file.hpp"
#include "meetings/recorder/capture_sources.hpp"
#include "meetings/recorder/chunk_aligner.hpp"
#include "meetings/recorder/tick_analysis.hpp"

namespace qm::meetings {

inline constexpr std::string_view kMeetingStateEvent = "meetings://state";
inline constexpr std::string_view kMeetingPartialEvent = "meetings://partial";
inline constexpr std::string_view kUtteranceEvent = "meetings://utterance";

inline constexpr std::string_view kSystemDeviceLabel = "captura de sistema";
inline constexpr std::string_view kAudioFolderFailedPrefix = "não foi possível criar a pasta de áudio: ";
inline constexpr std::string_view kAudioFileFailedPrefix = "não foi possível criar o arquivo de áudio: ";
inline constexpr std::string_view kAudioWriteFailedPrefix = "falha ao gravar o áudio: ";
inline constexpr std::string_view kAudioCloseFailedPrefix = "falha ao fechar o arquivo de áudio: ";
inline constexpr std::string_view kEmptyRecordingText = "nenhum áudio foi capturado; a gravação está vazia";
inline constexpr std::string_view kDegradedCapturePrefix = "[meetings] captura degradada: ";

// The meeting a recorder records, built by meetings_start.
struct RecordingRequest {
  std::string id;
  std::string title;
  std::string started_at;
  std::filesystem::path audio_path;
};

using TickSleeper = std::function<void(std::chrono::milliseconds)>;

struct SessionOptions {
  CaptureOpeners captures = pulse_capture_openers();
  // The pause at the start of every tick; tests pass one that returns at once, since outcomes depend only on the
  // samples delivered.
  TickSleeper sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  DiagnosticSink diagnostic = write_diagnostic_line;
#ifdef QM_TEST_HOOKS
  // Runs once the audio file exists, before the first tick (lets a test start a recording near the 4 GiB mark).
  std::function<Status(wav::WavWriter&)> after_file_created;
#endif
};

// Runs until the stop flag is found set (checked before the first tick and after each) or a failure ends it. On
// success the meeting is stored as "processing" with its end, duration and whether system audio was missing.
// Failures are the texts that become the meeting's "error" detail.
Status run_recording_session(app::EventSink& events, MeetingsLibrary& library, const RecordingRequest& request,
                             std::unique_ptr<SpeechEngine> engine, const std::atomic<bool>& stop,
                             const SessionOptions& options = {});

// Transcribes a closed utterance and, when the text is not blank, stores it as a segment and announces it with the
// speaker's display name. Failures go to the diagnostic sink; a recording never ends because of one.
void commit_utterance(app::EventSink& events, MeetingsLibrary& library, SpeechEngine& engine,
                      const std::string& meeting_id, ClosedUtterance utterance,
                      const DiagnosticSink& diagnostic = write_diagnostic_line);

// Appends one tick's frames (microphone left, system right, the shorter side padded with silence).
// "falha ao gravar o áudio: {e}".
Status write_wav_samples(wav::WavWriter& writer, const AlignedChunks& chunks);

// {"meetingId","state","detail"} on "meetings://state"; state "processing" (detail null) or "error".
void emit_meeting_state(app::EventSink& events, const std::string& meeting_id, std::string_view state,
                        const std::optional<std::string>& detail);

}  // namespace qm::meetings
