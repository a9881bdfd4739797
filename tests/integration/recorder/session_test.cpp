// The capture loop on scripted captures, a real SQLite library and the fake shell: what lands in the file, the
// rows and the events for given audio.
#include <signal.h>
#include <sys/resource.h>

#include <ostream>

#include "integration/recorder/recorder_fixture.hpp"
#include "meetings/mixer/mixer.hpp"

namespace qm::meetings::test {
namespace {

using Tick = std::pair<std::vector<float>, std::optional<std::vector<float>>>;

Tick mic_only(float value) { return {tick_of(value), tick_of(0.0f)}; }
Tick system_only(float value) { return {tick_of(0.0f), tick_of(value)}; }
Tick both(float mic, float system) { return {tick_of(mic), tick_of(system)}; }

class RecorderSession : public RecorderTest {};

// With the loopback failing to start, every tick hands no system samples (std::nullopt), so the
// right channel is written as zeros. Five speech ticks then three silent ones make one utterance
// of 0 to 2500 ms, and eight 24000-sample ticks give 4000 ms.
TEST_F(RecorderSession, WithoutSystemAudioTheRightChannelIsSilentAndEverySegmentIsTheMicrophone) {
  script->system_start_error = "PulseAudio: Connection refused";
  engine->answers = {"parcial", "frase do microfone"};
  std::vector<Tick> ticks(5, {tick_of(kSpeech), std::nullopt});
  ticks.insert(ticks.end(), 3, {tick_of(kHush), std::nullopt});
  script_ticks(ticks);

  ASSERT_TRUE(run_session());
  // The failed loopback is never read, so reads stays at zero.
  EXPECT_EQ(script->reads, 0u);
  EXPECT_EQ(rows("SELECT status, duration_ms, mic_device, system_device, system_audio_missing FROM meetings"),
            "processing|4000|Microfone de teste|∅|1\n");
  EXPECT_EQ(rows("SELECT t_start_ms, t_end_ms, channel, speaker_key, uncertain, text, engine FROM segments"),
            "0|2500|mic|eu|0|frase do microfone|motor de teste\n");
  // Partials flow without a loopback: the microphone alone fills the buffer (4 speech ticks = 2 s).
  EXPECT_EQ(events_named(kMeetingPartialEvent),
            std::vector<std::string>{R"({"meetingId":"m1","tMs":1500,"text":"parcial"})"});
  EXPECT_EQ(events_named(kUtteranceEvent),
            std::vector<std::string>{R"({"meetingId":"m1","tStartMs":0,"tEndMs":2500,"speakerKey":"eu",)"
                                     R"("uncertain":false,"text":"frase do microfone"})"});
  auto file = read_stereo(audio_dir() / "m1.wav");
  EXPECT_EQ(file.info.channels, 2);
  EXPECT_EQ(file.info.sample_rate, 48000u);
  // Each frame holds two 32-bit float samples (8 bytes): 8 ticks × 24000 frames × 8 bytes.
  EXPECT_EQ(file.info.declared_data_bytes, 8u * 24000 * 8);
  ASSERT_EQ(file.left.size(), 8u * 24000);
  EXPECT_EQ(file.left[0], kSpeech);
  // Tick 5 (index 5 × 24000) is the first silent one, right after the five speech ticks.
  EXPECT_EQ(file.left[5 * 24000], kHush);
  EXPECT_EQ(file.right, std::vector<float>(file.left.size(), 0.0f));
  ASSERT_EQ(engine->calls.size(), 2u);
  // The first engine call is the partial, over 4 ticks of 24000 samples.
  EXPECT_EQ(engine->calls[0].size(), 96000u);
  // The second call covers all eight ticks: the five speech ticks plus the three silent ones that
  // closed the utterance, while the stored segment still ends at 2500 ms.
  EXPECT_EQ(engine->calls[1].size(), 8u * 24000);
  EXPECT_EQ(engine->rates, (std::vector<std::uint32_t>{48000, 48000}));
  EXPECT_TRUE(script->mic_closed);
}

TEST_F(RecorderSession, UtteranceOfTwoSpeechTicksIsAnnouncedWithItsTextAsTheEngineGaveIt) {
  // Leading and trailing spaces are kept: the event and the row carry the engine's text unchanged.
  engine->answers = {" com espaços "};
  script_ticks({mic_only(kSpeech), mic_only(kSpeech), mic_only(kHush), mic_only(kHush), mic_only(kHush),
                mic_only(kHush)});
  ASSERT_TRUE(run_session());
  EXPECT_EQ(events_named(kUtteranceEvent),
            std::vector<std::string>{R"({"meetingId":"m1","tStartMs":0,"tEndMs":1000,"speakerKey":"eu",)"
                                     R"("uncertain":false,"text":" com espaços "})"});
  EXPECT_EQ(rows("SELECT text FROM segments"), " com espaços \n");
  // Two speech ticks and the three silent ones that closed it.
  ASSERT_EQ(engine->calls.size(), 1u);
  EXPECT_EQ(engine->calls[0].size(), 5u * 24000);
  // With no start error scripted, the loopback device is stored and system_audio_missing is 0.
  EXPECT_EQ(rows("SELECT system_device, system_audio_missing FROM meetings"), "captura de sistema|0\n");
}

struct TextCase {
  const char* name;
  // The friend is defined before the data members, so gtest prints only the case name instead of
  // the raw struct bytes.
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
  std::string answer;
  bool stored;
};

class RecorderTexts : public RecorderTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(RecorderTexts, BlankTranscriptionsStoreNothing) {
  // One system-only speech tick followed by three silent ticks closes one utterance on the system
  // channel, stored with speaker "remoto".
  engine->answers = {GetParam().answer};
  script_ticks({system_only(kSpeech), system_only(kHush), system_only(kHush), system_only(kHush)});
  ASSERT_TRUE(run_session());
  // Text made only of whitespace, including no-break, thin and ideographic spaces, yields no row
  // and no event; text with a word is stored untrimmed.
  const std::string expected = GetParam().stored ? "system|remoto|" + GetParam().answer + "\n" : "";
  EXPECT_EQ(rows("SELECT channel, speaker_key, text FROM segments"), expected);
  EXPECT_EQ(events_named(kUtteranceEvent).size(), GetParam().stored ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Recorder, RecorderTexts,
                         ::testing::Values(TextCase{"empty", "", false}, TextCase{"spaces", "   ", false},
                                           TextCase{"tabs_and_newlines", "\t\n \r", false},
                                           TextCase{"no_break_and_ideographic_spaces", "\u00a0\u3000\u2009", false},
                                           TextCase{"a_word", "ok", true},
                                           TextCase{"word_between_spaces", "\u00a0ok\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderSession, RenamedSpeakerIsAnnouncedByNameAndStoredByKey) {
  // The meeting row must exist before a speaker can be renamed, so the test adds it itself and
  // calls run_recording_session directly instead of run_session.
  add_meeting("m1", "2024-05-06T07:08:09Z", "recording", (audio_dir() / "m1.wav").string());
  ASSERT_TRUE(meetings_rename_speaker(*library, "m1", "eu", "Ana"));
  engine->answers = {"bom dia"};
  script_ticks({mic_only(kSpeech), mic_only(kHush), mic_only(kHush), mic_only(kHush)});
  RecordingRequest request{"m1", "", "2024-05-06T07:08:09Z", audio_dir() / "m1.wav"};
  script->stop = &stop;
  SessionOptions session = options.session;
  ASSERT_TRUE(run_recording_session(app, *library, request, std::make_unique<ListEngine>(engine), stop, session));
  // The event names the speaker by the name given to key "eu", while the segment row keeps the
  // key.
  EXPECT_EQ(events_named(kUtteranceEvent),
            std::vector<std::string>{R"({"meetingId":"m1","tStartMs":0,"tEndMs":500,"speakerKey":"Ana",)"
                                     R"("uncertain":false,"text":"bom dia"})"});
  EXPECT_EQ(rows("SELECT speaker_key FROM segments"), "eu\n");
}

TEST_F(RecorderSession, MixedUtteranceIsTranscribedOverTheShorterSide) {
  engine->answers = {"os dois"};
  // Both sides carry sound, so the utterance goes to the engine as the sample-wise mean of the two
  // sides. It is stored on channel "mixed" with speaker "incerto" and marked uncertain.
  script_ticks({both(0.1f, 0.3f), both(0.1f, 0.3f)});
  // 4800 samples at 48 kHz is 100 ms, which gives the 1100 ms duration and 48000 + 4800 = 52800
  // left samples.
  script->mic.push_back(tick_of(0.1f, 4800));  // the last take, at the stop: microphone only
  ASSERT_TRUE(run_session());
  ASSERT_EQ(engine->calls.size(), 1u);
  // The mix covers only the 48000 samples both sides hold: (0.1 + 0.3) × 0.5 = 0.2 each, not the
  // 52800 the microphone delivered.
  EXPECT_EQ(engine->calls[0], std::vector<float>(48000, (0.1f + 0.3f) * 0.5f));
  EXPECT_EQ(rows("SELECT t_start_ms, t_end_ms, channel, speaker_key, uncertain FROM segments"),
            "0|1000|mixed|incerto|1\n");
  EXPECT_EQ(rows("SELECT duration_ms FROM meetings"), "1100\n");
  auto file = read_stereo(audio_dir() / "m1.wav");
  ASSERT_EQ(file.left.size(), 52800u);
  EXPECT_EQ(file.left.back(), 0.1f);
  EXPECT_EQ(file.right.back(), 0.0f);  // the loopback is not read again at the stop
  // Index 47999 is the last loopback sample written, the end of the second tick.
  EXPECT_EQ(file.right[47999], 0.3f);
}

struct StopCase {
  const char* name;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
  // Zero means the stop's take brings no microphone samples.
  std::size_t last_take;  // microphone samples delivered to the stop's take
  const char* outcome;    // "" for success, else the error text
};

class RecorderEarlyStop : public RecorderTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RecorderEarlyStop, StopBeforeTheFirstTickWritesOnlyWhatTheMicrophoneHeld) {
  // The stop is raised before the loop starts, so the only take is the final one made at the stop.
  stop = true;
  if (GetParam().last_take) script->mic.push_back(tick_of(0.25f, GetParam().last_take));
  auto ran = run_session();
  EXPECT_EQ(script->takes, 1u) << "no tick may run";
  EXPECT_EQ(script->reads, 0u);
  EXPECT_TRUE(script->mic_closed);
  EXPECT_TRUE(script->system_stopped);
  auto info = wav::read_wav_info(audio_dir() / "m1.wav");
  ASSERT_TRUE(info);
  // The file holds only the header plus 8 bytes per frame of the last take: 4800 frames give 38400
  // data bytes.
  EXPECT_EQ(info->file_bytes, wav::kGrowableHeaderBytes + GetParam().last_take * 8);
  EXPECT_EQ(info->declared_data_bytes, GetParam().last_take * 8);
  if (*GetParam().outcome) {
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), GetParam().outcome);
  } else {
    ASSERT_TRUE(ran) << ran.error();
    // 4800 frames at 48 kHz give 100 ms.
    EXPECT_EQ(rows("SELECT status, duration_ms FROM meetings"), "processing|100\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Recorder, RecorderEarlyStop,
                         ::testing::Values(StopCase{"nothing_captured", 0, kEmptyRecordingText.data()},
                                           StopCase{"a_tenth_of_a_second", 4800, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DegradedCase {
  const char* name;
  friend void PrintTo(const DegradedCase& c, std::ostream* os) { *os << c.name; }
  std::optional<std::string> mic;
  std::optional<std::string> system;
  std::vector<std::string> lines;
};

class RecorderDegraded : public RecorderTest, public ::testing::WithParamInterface<DegradedCase> {};

TEST_P(RecorderDegraded, StreamErrorsAreReportedOnceAfterASuccessfulEnd) {
  script->mic_stream_error = GetParam().mic;
  script->system_stream_error = GetParam().system;
  script_ticks({mic_only(kHush)});
  ASSERT_TRUE(run_session());
  // Only the first stream error is reported. When both fail, the microphone's line alone appears,
  // and the meeting still ends in processing.
  EXPECT_EQ(diagnostics, GetParam().lines);
  EXPECT_EQ(rows("SELECT status FROM meetings"), "processing\n");
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, RecorderDegraded,
    ::testing::Values(DegradedCase{"none", std::nullopt, std::nullopt, {}},
                      DegradedCase{"microphone", "PulseAudio: fluxo caiu", std::nullopt,
                                   {"[meetings] captura degradada: PulseAudio: fluxo caiu"}},
                      DegradedCase{"loopback", std::nullopt, "PulseAudio: monitor sumiu",
                                   {"[meetings] captura degradada: PulseAudio: monitor sumiu"}},
                      DegradedCase{"both_microphone_first", "PulseAudio: fluxo caiu", "PulseAudio: monitor sumiu",
                                   {"[meetings] captura degradada: PulseAudio: fluxo caiu"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderSession, SegmentThatCannotBeStoredIsReportedAndTheRecordingGoesOn) {
  // The trigger makes every segment insert abort with 'recusado', which the recorder reports as a
  // diagnostic while it keeps recording.
  SideConnection(database()).exec(
      "CREATE TRIGGER refuse_segment BEFORE INSERT ON segments BEGIN SELECT RAISE(ABORT, 'recusado'); END");
  engine->answers = {"perdida"};
  script_ticks({mic_only(kSpeech), mic_only(kHush), mic_only(kHush), mic_only(kHush), mic_only(kHush)});
  ASSERT_TRUE(run_session());
  EXPECT_EQ(diagnostics, std::vector<std::string>{"[meetings] falha ao gravar a transcrição: recusado"});
  EXPECT_TRUE(events_named(kUtteranceEvent).empty());
  // Five ticks of 500 ms give 2500 ms, even though the segment was lost.
  EXPECT_EQ(rows("SELECT status, duration_ms FROM meetings"), "processing|2500\n");
}

struct FailureCase {
  const char* name;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
  // The script, the database file and the audio folder, and the request to adjust.
  std::function<void(CaptureScript&, const std::filesystem::path&, const std::filesystem::path&, RecordingRequest&)>
      prepare;
  std::string error;
  // True when the audio file is expected to exist after the failed start.
  bool file_created;
};

class RecorderFailure : public RecorderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RecorderFailure, StartOfTheLoopFailsWithItsTextAndReleasesTheCaptures) {
  add_meeting("m1", "2024-05-06T07:08:09Z", "recording", (audio_dir() / "m1.wav").string());
  RecordingRequest request{"m1", "", "2024-05-06T07:08:09Z", audio_dir() / "m1.wav"};
  // The meeting row is added first so that failures after the microphone opens hit an existing
  // row.
  GetParam().prepare(*script, database(), audio_dir(), request);
  script_ticks({mic_only(kSpeech)});
  script->stop = &stop;
  auto ran = run_recording_session(app, *library, request, std::make_unique<ListEngine>(engine), stop, options.session);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), GetParam().error);
  // Every failure happens before the first take.
  EXPECT_EQ(script->takes, 0u);
  // If the microphone never opened there is nothing to close, so the release checks apply only to
  // the other cases.
  if (!script->mic_open_error) {
    EXPECT_TRUE(script->mic_closed);
    EXPECT_TRUE(script->system_stopped);
  }
  EXPECT_EQ(std::filesystem::is_regular_file(request.audio_path), GetParam().file_created);
}

INSTANTIATE_TEST_SUITE_P(
    Recorder, RecorderFailure,
    ::testing::Values(
        FailureCase{"microphone_cannot_open",
                    [](CaptureScript& script, auto&, auto&, RecordingRequest&) {
                      script.mic_open_error = "nenhum dispositivo de entrada padrão encontrado";
                    },
                    "nenhum dispositivo de entrada padrão encontrado", false},
        FailureCase{"devices_cannot_be_stored",
                    [](CaptureScript&, const std::filesystem::path& database, auto&, RecordingRequest&) {
                      SideConnection(database)
                          .exec("CREATE TRIGGER refuse BEFORE UPDATE ON meetings BEGIN SELECT RAISE(ABORT, 'recusado'); "
                                "END");
                    },
                    "falha ao registrar os dispositivos: recusado", false},
        FailureCase{"folder_cannot_be_made",
                    [](CaptureScript&, auto&, const std::filesystem::path& audio, RecordingRequest& r) {
                      // A regular file named like the folder makes directory creation fail with
                      // ENOTDIR (os error 20).
                      write_bytes(audio / "blocker", "");
                      r.audio_path = audio / "blocker" / "m1.wav";
                    },
                    "não foi possível criar a pasta de áudio: Not a directory (os error 20)", false},
        FailureCase{"file_cannot_be_made",
                    [](CaptureScript&, auto&, auto&, RecordingRequest& r) {
                      // Turning the audio path itself into a directory makes opening the file fail
                      // with EISDIR (os error 21).
                      std::filesystem::create_directories(r.audio_path);
                    },
                    "não foi possível criar o arquivo de áudio: Is a directory (os error 21)", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderSession, WriteFailureEndsTheLoopWithoutCommittingAndKeepsTheFileReadable) {
  engine->answers = {"nunca"};
  // 300000 bytes holds the header plus the first tick's 24000 × 8 = 192000 bytes, but not the
  // second tick's, which would pass 384000.
  script_ticks({mic_only(kSpeech), mic_only(kSpeech), mic_only(kSpeech), mic_only(kHush)});
  // The file may not grow past 300 kB: the second tick's samples cannot all be written.
  struct rlimit before {};
  ::getrlimit(RLIMIT_FSIZE, &before);
  // SIGXFSZ is ignored so that exceeding the limit makes the write fail with EFBIG (os error 27)
  // instead of killing the test process.
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = before;
  small.rlim_cur = 300000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal handler are restored right after the run, before any ASSERT can
  // return early, so later tests write freely.
  auto ran = run_session();
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous);

  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "falha ao gravar o áudio: File too large (os error 27)");
  // The failing write happens during the second take, which ends the loop.
  EXPECT_EQ(script->takes, 2u);
  EXPECT_TRUE(engine->calls.empty()) << "the open utterance is not committed";
  EXPECT_TRUE(script->mic_closed);
  EXPECT_TRUE(script->system_stopped);
  auto info = wav::read_wav_info(audio_dir() / "m1.wav");
  ASSERT_TRUE(info);
  EXPECT_GT(info->file_bytes, wav::kGrowableHeaderBytes + 24000u * 8);
  // The header is left consistent with the partial write: the declared data size equals the bytes
  // actually on disk past the header.
  EXPECT_EQ(info->declared_data_bytes, info->file_bytes - wav::kGrowableHeaderBytes);
}

TEST_F(RecorderSession, StereoMicrophoneAt44100IsFoldedAndResampledTo48000) {
  script->mic_rate = 44100;
  script->mic_channels = 2;
  std::vector<float> stereo;
  // 22050 stereo frames at 44100 Hz are half a second per tick, matching a 48 kHz tick of 24000
  // samples.
  for (int i = 0; i < 22050; ++i) {
    stereo.push_back(0.5f);
    stereo.push_back(0.25f);
  }
  script_ticks({{stereo, tick_of(0.0f)}, {stereo, tick_of(0.0f)}});
  ASSERT_TRUE(run_session());
  auto file = read_stereo(audio_dir() / "m1.wav");
  auto one_tick = mixer::resample_linear(mixer::downmix_to_mono(stereo, 2), 44100, 48000);
  ASSERT_EQ(one_tick.size(), 24000u);
  // Downmixing averages the two channels: (0.5 + 0.25) / 2 = 0.375.
  EXPECT_NEAR(one_tick[12345], 0.375f, 1e-6);
  one_tick.insert(one_tick.end(), one_tick.begin(), one_tick.end());
  EXPECT_EQ(file.left, one_tick);
  // Two half-second ticks give 1000 ms after resampling.
  EXPECT_EQ(rows("SELECT duration_ms FROM meetings"), "1000\n");
}

TEST_F(RecorderSession, JitteringSidesStayAlignedWithoutInsertedSilence) {
  // The loopback 90 ms late, then early; the microphone steady. Values mark each side's own sample index.
  auto ramp = [](std::size_t first, std::size_t n) {
    std::vector<float> v(n);
    // Starting at first + 1 keeps every marked value non-zero, so an inserted zero of silence
    // would show up as a mismatch.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(first + i + 1) / 1e6f;
    return v;
  };
  // The loopback delivers 19680 samples, 4320 short of the 24000-sample tick (90 ms at 48 kHz),
  // then 28320, which makes up the 4320. Both sides total 48000.
  script_ticks({{ramp(0, 24000), ramp(0, 19680)}, {ramp(24000, 24000), ramp(19680, 28320)}});
  ASSERT_TRUE(run_session());
  auto file = read_stereo(audio_dir() / "m1.wav");
  ASSERT_EQ(file.left.size(), 48000u);
  EXPECT_EQ(file.left, ramp(0, 48000));
  // The right channel equals an unbroken ramp, so no zeros were inserted and no samples dropped
  // while the loopback lagged.
  EXPECT_EQ(file.right, ramp(0, 48000));
}

#ifdef QM_TEST_HOOKS
TEST_F(RecorderSession, RecordingPast4GiBBecomesRf64AndItsDurationCountsEveryFrame) {
  // Start just under the 4 GiB mark (a hole in the file, so nothing is really written), then record one second.
  options.session.after_file_created = [](wav::WavWriter& writer) {
    // (2^32)/4 four-byte samples are 2^32 bytes; subtracting 2 × 12000 samples leaves the file
    // 96000 bytes short of 4 GiB.
    return writer.skip_samples_for_test((std::uint64_t{1} << 32) / 4 - 2 * 12000);
  };
  script_ticks({mic_only(kHush), mic_only(kHush)});
  ASSERT_TRUE(run_session());
  auto info = wav::read_wav_info(audio_dir() / "m1.wav");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->rf64);
  // 2^32 − 96000 + two ticks of 24000 frames × 8 bytes = 4295255296 bytes, past the 32-bit size
  // field.
  const std::uint64_t data = (std::uint64_t{1} << 32) - 8 * 12000 + 2 * 24000 * 8;
  EXPECT_EQ(info->declared_data_bytes, data);
  // At 48000 frames × 8 bytes = 384000 bytes per second, 4295255296 bytes give 11185560 ms after
  // integer division, so the duration counts every frame past 4 GiB.
  EXPECT_EQ(rows("SELECT duration_ms FROM meetings"), std::to_string(data * 1000 / 384000) + "\n");
  EXPECT_EQ(info->duration_ms(), data * 1000 / 384000);
}
#endif

}  // namespace
}  // namespace qm::meetings::test
