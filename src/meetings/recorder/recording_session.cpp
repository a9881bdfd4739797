/*
 * Runs one meeting's capture loop. Each tick reads the microphone and an optional loopback,
 * resamples both to the recording rate, aligns them and writes them as one stereo WAV. An
 * UtteranceTracker then decides when partial text is due and when a finished utterance is
 * committed as a segment. After the stop flag is seen, the tail is drained, the file finalized and
 * the captures released before the last open utterance is committed and the meeting is marked
 * finished.
 */
#include "meetings/recorder/recording_session.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "common/utc_time.hpp"
#include "common/utf8.hpp"
#include "meetings/library/statements.hpp"
#include "meetings/mixer/mixer.hpp"

namespace qm::meetings {
namespace {

// Whatever mic.take() returned is downmixed to mono using the device's channel count, then
// resampled from the device rate to kRecordingSampleRate.
std::vector<float> microphone_chunk(MicrophoneSource& mic) {
  return mixer::resample_linear(mixer::downmix_to_mono(mic.take(), mic.channels()), mic.sample_rate(),
                                kRecordingSampleRate);
}

// A missing loopback and a tick with no chunk both give an empty vector.
std::vector<float> system_chunk(SystemAudioSource* system) {
  if (!system) return {};
  auto chunk = system->read();
  if (!chunk) return {};
  return mixer::resample_linear(chunk->samples, chunk->sample_rate, kRecordingSampleRate);
}

std::string error_code_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

void emit_partial(app::EventSink& events, const std::string& meeting_id, std::uint64_t t_ms, const std::string& text) {
  OrderedJson payload = OrderedJson::object();
  payload["meetingId"] = meeting_id;
  payload["tMs"] = t_ms;
  payload["text"] = text;
  events.emit(kMeetingPartialEvent, payload);
}

}  // namespace

void emit_meeting_state(app::EventSink& events, const std::string& meeting_id, std::string_view state,
                        const std::optional<std::string>& detail) {
  OrderedJson payload = OrderedJson::object();
  payload["meetingId"] = meeting_id;
  payload["state"] = state;
  // A missing detail is sent as JSON null, so the key is present in every payload.
  payload["detail"] = detail ? OrderedJson(*detail) : OrderedJson(nullptr);
  events.emit(kMeetingStateEvent, payload);
}

Status write_wav_samples(wav::WavWriter& writer, const AlignedChunks& chunks) {
  if (auto ok = writer.write_stereo(chunks.mic, chunks.system); !ok)
    return fail(std::string(kAudioWriteFailedPrefix) + ok.error());
  return {};
}

void commit_utterance(app::EventSink& events, MeetingsLibrary& library, SpeechEngine& engine,
                      const std::string& meeting_id, ClosedUtterance utterance, const DiagnosticSink& diagnostic) {
  const ChannelLabels labels = channel_labels(utterance.channel);
  std::vector<float> mixed;
  std::span<const float> samples;
  switch (utterance.channel) {
    case UtteranceChannel::mic: samples = utterance.mic; break;
    case UtteranceChannel::system: samples = utterance.system; break;
    // Each mixed sample is the average of the two sides, so two full-scale signals stay at full
    // scale instead of doubling.
    case UtteranceChannel::mixed: {
      // Only where both sides have audio: the rest of the longer side is not transcribed.
      const std::size_t common = std::min(utterance.mic.size(), utterance.system.size());
      mixed.resize(common);
      for (std::size_t k = 0; k < common; ++k) mixed[k] = (utterance.mic[k] + utterance.system[k]) * 0.5f;
      samples = mixed;
      break;
    }
  }
  // An empty side, or a mixed utterance where one side delivered nothing, is not transcribed.
  if (samples.empty()) return;

  const std::string text = engine.transcribe(samples, kRecordingSampleRate);
  if (utf8::is_blank(text)) return;
  const auto t_start = static_cast<std::int64_t>(utterance.start_ms);
  const auto t_end = static_cast<std::int64_t>(utterance.end_ms);
  const std::string speaker_key(labels.speaker_key);
  if (auto stored = insert_segment(library, meeting_id, t_start, t_end, std::string(labels.channel), speaker_key, text,
                                   labels.uncertain, engine.name());
      !stored) {
    // A failed insert is only logged and no event is sent, so the page never shows a segment the
    // library lacks.
    diagnostic("[meetings] " + stored.error());
    return;
  }

  // The event carries this meeting's current name for the speaker key when list_speakers has one.
  // Otherwise, including when the lookup fails, it carries the raw key such as "eu".
  std::string display_name = speaker_key;
  if (auto speakers = list_speakers(library, meeting_id)) {
    for (const auto& [key, name] : *speakers) {
      if (key == speaker_key) {
        display_name = name;
        break;
      }
    }
  }
  OrderedJson payload = OrderedJson::object();
  payload["meetingId"] = meeting_id;
  payload["tStartMs"] = t_start;
  payload["tEndMs"] = t_end;
  payload["speakerKey"] = display_name;
  payload["uncertain"] = labels.uncertain;
  payload["text"] = text;
  events.emit(kUtteranceEvent, payload);
}

Status run_recording_session(app::EventSink& events, MeetingsLibrary& library, const RecordingRequest& request,
                             std::unique_ptr<SpeechEngine> engine, const std::atomic<bool>& stop,
                             const SessionOptions& options) {
  // Both captures are released on every way out: their owners stop them when they go.
  auto opened = options.captures.open_microphone();
  if (!opened) return fail(std::move(opened.error()));
  std::unique_ptr<MicrophoneSource> mic = std::move(*opened);

  std::unique_ptr<SystemAudioSource> system;
  if (options.captures.start_system_audio) {
    // Without a loopback the meeting is still recorded; only the far side is missing.
    if (auto started = options.captures.start_system_audio()) system = std::move(*started);
  }
  // This is taken before the loop because system is reset during shutdown, while finish_meeting
  // still needs to know whether a loopback ever ran.
  const bool system_started = system != nullptr;

  if (auto stored = set_meeting_devices(library, request.id, mic->device_name(),
                                        system_started ? std::optional<std::string>(kSystemDeviceLabel) : std::nullopt);
      !stored) {
    return fail(std::move(stored.error()));
  }

  std::error_code ec;
  std::filesystem::create_directories(request.audio_path.parent_path(), ec);
  if (ec) return fail(std::string(kAudioFolderFailedPrefix) + error_code_text(ec));
  // The growable layout turns into RF64 should the recording pass 4 GiB (about 3.1 hours), so a long meeting
  // stays one readable file instead of failing or wrapping its sizes.
  auto writer = wav::WavWriter::create(request.audio_path, kRecordingSampleRate, 2, wav::WavLayout::growable);
  if (!writer) return fail(std::string(kAudioFileFailedPrefix) + writer.error());
#ifdef QM_TEST_HOOKS
  if (options.after_file_created) {
    if (auto ok = options.after_file_created(*writer); !ok) return fail(std::move(ok.error()));
  }
#endif

  // Counting starts from what the writer reports rather than zero, so frames written by a test
  // hook shift every timestamp.
  std::uint64_t frames = writer->frames_written();
  ChunkAligner aligner;
  UtteranceTracker tracker;
  while (!stop.load()) {
    // Because the sleep comes first, a stop raised during it still runs one more full tick.
    options.sleep(std::chrono::milliseconds(kTickMs));
    // t is taken before this tick's frames are added: after 96000 frames, t is 2000 ms, the start
    // of the tick.
    const std::uint64_t t = frames_to_ms(frames);
    auto mic_samples = microphone_chunk(*mic);
    auto system_samples = system_chunk(system.get());
    const AlignedChunks chunks = aligner.next(mic_samples, system_samples, system != nullptr);
    if (chunks.frames > 0) {
      // A write failure ends the recording at once, returning before the file is finalized.
      if (auto written = write_wav_samples(*writer, chunks); !written) return written;
    }
    frames += chunks.frames;

    TickOutcome outcome = tracker.on_tick(t, frames, chunks.mic, chunks.system);
    if (outcome.partial) {
      // Partial transcription runs on this thread, so a slow engine lengthens the tick. The span
      // is valid only until the next on_tick.
      const std::string text = engine->transcribe(*outcome.partial, kRecordingSampleRate);
      if (!text.empty()) emit_partial(events, request.id, t, text);
    }
    if (outcome.closed)
      commit_utterance(events, library, *engine, request.id, std::move(*outcome.closed), options.diagnostic);
  }

  // Stop: the microphone's last samples and whatever the aligner still held (the loopback is not read again).
  const AlignedChunks tail = aligner.drain(microphone_chunk(*mic), {});
  if (tail.frames > 0) {
    if (auto written = write_wav_samples(*writer, tail); !written) return written;
  }
  // append_final adds the tail to the buffers without any level check, so the tail can never close
  // or open an utterance.
  tracker.append_final(tail.mic, tail.system);
  frames += tail.frames;
  // Stream errors are read before the captures close. They are only logged, after finish_meeting
  // succeeds, and never fail the recording.
  const std::optional<std::string> mic_error = mic->stream_error();
  if (auto finished = writer->finalize(); !finished)
    return fail(std::string(kAudioCloseFailedPrefix) + finished.error());

  std::optional<std::string> system_error;
  if (system) {
    system_error = system->stream_error();
    system->stop();
    system.reset();
  }
  mic->close();
  mic.reset();

  if (auto closed = tracker.close_open()) {
    commit_utterance(events, library, *engine, request.id, std::move(*closed), options.diagnostic);
  }
  // This is checked after finalize and the last commit, so an empty recording still leaves a
  // finalized file but returns a failure text.
  if (frames == 0) return fail(std::string(kEmptyRecordingText));
  // The duration comes from frames: 1440000 frames give 30000 ms. The last argument is true when
  // no loopback started.
  if (auto finished = finish_meeting(library, request.id, utc_timestamp_iso(),
                                     static_cast<std::int64_t>(frames_to_ms(frames)), !system_started);
      !finished) {
    return fail(std::move(finished.error()));
  }
  if (mic_error || system_error) options.diagnostic(std::string(kDegradedCapturePrefix) + (mic_error ? *mic_error : *system_error));
  return {};
}

}  // namespace qm::meetings
