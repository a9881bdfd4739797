// Whole recordings on a private PulseAudio server of the test's own: speech into the "microphone", silence, speech on
// the "speakers", through the commands as the pages call them; and a recording process killed mid-way, recovered
// by the next start.
#include <fcntl.h>
#include <poll.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "integration/audio/private_pulse.hpp"
#include "integration/recorder/recorder_fixture.hpp"
#include "app/dispatch.hpp"
#include "meetings/recorder/recorder_commands.hpp"
#include "support/fake_window_host.hpp"

// Declared by hand so posix_spawn and posix_spawnp can pass this process's environment on, which
// lets the children see the variables the fixture and the private server set.
extern char** environ;

namespace qm::meetings::test {
namespace {

// Runs a program found on PATH and waits for it; returns its exit code, or -1 if it could not be
// spawned or did not exit normally, e.g. when killed by a signal.
int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Spoken Portuguese from espeak-ng, as float stereo at 48 kHz (the speech on both channels of the stream).
std::vector<float> spoken(const std::filesystem::path& dir, const std::string& name, const std::string& text) {
  const auto wav = dir / (name + ".wav");
  const auto raw = dir / (name + ".f32");
  // espeak-ng writes the speech as a WAV file, and sox turns it into headerless 32-bit float, 48
  // kHz, two channels, which is the layout play() sends. Either tool failing yields an empty
  // vector, which the tests' size checks then reject.
  if (run_program({"espeak-ng", "-v", "pt-br", "-w", wav.string(), text}) != 0) return {};
  if (run_program({"sox", wav.string(), "-t", "f32", "-r", "48000", "-c", "2", raw.string()}) != 0) return {};
  const std::string bytes = read_bytes(raw);
  // Any trailing bytes short of a whole float are dropped by the integer division.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Plays the samples into a sink at its real-time pace and returns once the server has played them.
bool play(const std::string& sink, const std::vector<float>& stereo) {
  pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
  int error = 0;
  // A null server name uses the default server. The write blocks at the stream's real-time pace,
  // and the drain runs only if the write succeeded.
  pa_simple* out = pa_simple_new(nullptr, "qm-recorder-test", PA_STREAM_PLAYBACK, sink.c_str(), "speech", &spec,
                                 nullptr, nullptr, &error);
  if (!out) return false;
  bool ok = pa_simple_write(out, stereo.data(), stereo.size() * sizeof(float), &error) >= 0 &&
            pa_simple_drain(out, &error) >= 0;
  // Freed on both paths, so a failed write or drain does not leave the stream open.
  pa_simple_free(out);
  return ok;
}

// Root mean square of one channel over a millisecond window, at 48 samples per ms. For example,
// 100 to 200 ms covers samples 4800 to 9600.
double rms_between(const std::vector<float>& channel, std::int64_t from_ms, std::int64_t to_ms) {
  // Negative starts are clamped to 0, as happens with a segment's start minus 100 near the file's
  // beginning. The end is clamped to the channel's length.
  const auto from = static_cast<std::size_t>(std::max<std::int64_t>(0, from_ms) * 48);
  const auto to = std::min(channel.size(), static_cast<std::size_t>(to_ms * 48));
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(channel[i]) * channel[i];
  // An empty or inverted window counts as silence (0.0).
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// Captures the one reply a dispatched command delivers, so the test can read its success flag and
// JSON text once dispatch returns.
class ReplyBox : public app::Reply {
 public:
  bool ok = false;
  std::string text;

 protected:
  void deliver(bool success, std::string json) override {
    ok = success;
    text = std::move(json);
  }
};

class PulseRecording : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    ::setenv("QUILLMORA_MEETINGS_DEV_ENGINE", "1", 1);
  }
  // Waits (bounded) until the recording file holds at least `bytes` of samples.
  bool wait_for_samples(const std::filesystem::path& path, std::uint64_t bytes, std::chrono::seconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      if (!ec && size >= wav::kGrowableHeaderBytes + bytes) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  std::size_t count_events(std::string_view name) { return events_named(name).size(); }
};

TEST_F(PulseRecording, SpeechOnEachSideBecomesItsOwnSegmentInAStereoFile) {
  qm::testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  const auto mic_speech = spoken(dir.path(), "eu", "um dois três quatro cinco seis sete oito nove dez");
  const auto far_speech = spoken(dir.path(), "remoto", "bom dia a todos, vamos começar a reunião de hoje agora");
  // 48000 × 2 × 2 floats is two seconds of stereo, so anything shorter means the speech tools are
  // missing or failed.
  ASSERT_GT(mic_speech.size(), 48000u * 2 * 2) << "espeak-ng and sox are needed";
  ASSERT_GT(far_speech.size(), 48000u * 2 * 2);

  // The commands as the pages reach them, with the real captures and the real tick.
  app::CommandTable table;
  int provision_calls_here = 0;
  // The provisioning hook only counts its calls; the test expects none while the development
  // engine switch is set.
  bind_recorder_commands(table, library, [&](ModelProvisioner&, app::EventSink&) -> Status {
    ++provision_calls_here;
    return {};
  });
  qm::test::FakeWindowHost windows;
  auto call = [&](const std::string& command, const Json& payload) {
    // Shared because the Invocation holds the reply; the pair is read as soon as dispatch_command
    // returns.
    auto reply = std::make_shared<ReplyBox>();
    EXPECT_TRUE(app::dispatch_command(table, {app, windows, app::unavailable_global_shortcuts()},
                                      app::Invocation{command, payload, "main", reply}));
    return std::pair{reply->ok, reply->text};
  };

  auto [started_ok, started] = call("meetings_start", Json{{"title", "Reunião de teste"}});
  ASSERT_TRUE(started_ok) << started;
  const Json meeting = *parse_json(started);
  const std::string id = meeting["id"];
  const std::filesystem::path audio = std::string(meeting["audioPath"]);
  EXPECT_EQ(meeting["status"], "recording");
  // 24000 × 8 bytes is 24000 stereo float frames, which is 500 ms. Speech is played only once the
  // recorder has written its first tick.
  ASSERT_TRUE(wait_for_samples(audio, 24000 * 8)) << "the recorder never ticked";

  ASSERT_TRUE(play("mic_feed", mic_speech));
  ASSERT_TRUE(wait_for_event([](const std::string& e, const OrderedJson&) { return e == kUtteranceEvent; }));
  // Counted now, so the next wait needs a new utterance, the far side's, rather than matching the
  // first one again.
  const std::size_t after_first = count_events(kUtteranceEvent);
  ASSERT_TRUE(play("speakers", far_speech));
  ASSERT_TRUE(wait_for_event([&](const std::string&, const OrderedJson&) {
    return count_events(kUtteranceEvent) > after_first;
  }));
  // A second start while one is recording is refused, and the message names the running meeting's
  // id.
  auto [again_ok, again] = call("meetings_start", Json::object());
  EXPECT_FALSE(again_ok);
  EXPECT_EQ(again, json_text(Json("já existe uma gravação em andamento (" + id + "); encerre-a antes de iniciar outra")));

  auto [stopped_ok, stopped] = call("meetings_stop", Json::object());
  ASSERT_TRUE(stopped_ok) << stopped;
  const Json after = *parse_json(stopped);
  EXPECT_EQ(after["id"], id);
  EXPECT_EQ(after["status"], "processing");  // it has segments: it waits for its minutes
  EXPECT_EQ(after["title"], "Reunião de teste");
  EXPECT_EQ(after["micDevice"], "Microphone");
  EXPECT_EQ(after["systemDevice"], "captura de sistema");
  EXPECT_EQ(after["systemAudioMissing"], false);
  EXPECT_EQ(provision_calls_here, 0);

  // The file: the recorder's stereo float layout, finished, as long as the meeting says.
  auto file = read_stereo(audio);
  // 0xFFFE is the extensible format and sub-format 3 is IEEE float. The byte rate 384000 is 48000
  // frames × 2 channels × 4 bytes, and the block align of 8 is one stereo frame.
  EXPECT_FALSE(file.info.rf64);
  EXPECT_EQ(file.info.format_tag, 0xFFFE);
  EXPECT_EQ(file.info.sample_format, 3);
  EXPECT_EQ(file.info.channels, 2);
  EXPECT_EQ(file.info.sample_rate, 48000u);
  EXPECT_EQ(file.info.byte_rate, 384000u);
  EXPECT_EQ(file.info.block_align, 8);
  EXPECT_EQ(file.info.bits_per_sample, 32);
  EXPECT_EQ(file.info.data_offset, wav::kGrowableHeaderBytes);
  // The finished header's data size matches the bytes actually after the header.
  EXPECT_EQ(file.info.declared_data_bytes, file.info.file_bytes - wav::kGrowableHeaderBytes);
  EXPECT_EQ(after["durationMs"], file.info.duration_ms());
  // The RIFF size at offset 4 counts everything after its own 8-byte chunk header.
  const auto riff_size = read_bytes(audio).substr(4, 4);
  EXPECT_EQ(le32_at(riff_size, 0), file.info.file_bytes - 8);

  // The segments: the microphone's speech first, then the far side's, each where its audio is in the file.
  auto detail = meetings_get(*library, id);
  ASSERT_TRUE(detail) << detail.error();
  const auto& segments = detail->segments;
  ASSERT_GE(segments.size(), 2u);
  // The microphone's segments come first. first_system is the index of the first segment that is
  // not the microphone's, and the asserts require at least one on each side.
  std::size_t first_system = 0;
  while (first_system < segments.size() && segments[first_system].channel == "mic") ++first_system;
  ASSERT_GT(first_system, 0u);
  ASSERT_LT(first_system, segments.size());
  // The scripted engine answers from these phrases, not from the spoken text, so segment texts are
  // checked against this set.
  const std::set<std::string> phrases = {"confirmando os pontos da conversa", "o prazo combinado é a próxima semana",
                                         "vou revisar o documento e retorno", "ficou definido o valor de entrada",
                                         "preciso dos comprovantes atualizados"};
  for (std::size_t k = 0; k < segments.size(); ++k) {
    const auto& s = segments[k];
    const bool mic = k < first_system;
    EXPECT_EQ(s.channel, mic ? "mic" : "system") << k;
    EXPECT_EQ(s.speaker_key, mic ? "eu" : "remoto") << k;
    EXPECT_FALSE(s.uncertain) << k;
    EXPECT_EQ(s.engine, kScriptedEngineName);
    EXPECT_TRUE(phrases.contains(s.text)) << s.text;
    EXPECT_LT(s.t_start_ms, s.t_end_ms);
    if (k > 0) {
      // Segments never overlap: each starts no earlier than the previous one ends.
      EXPECT_GE(s.t_start_ms, segments[k - 1].t_end_ms);
    }
    // Speech where the segment says, on its own side only.
    const auto& own = mic ? file.left : file.right;
    const auto& other = mic ? file.right : file.left;
    // Speech must be heard on the segment's own channel and near silence on the other, which shows
    // each side went to its own channel.
    EXPECT_GT(rms_between(own, s.t_start_ms, s.t_end_ms), 0.02) << k;
    EXPECT_LT(rms_between(other, s.t_start_ms, s.t_end_ms), 1e-4) << k;
  }
  // Before the first segment and between the two sides' speech: silence on both channels.
  EXPECT_LT(rms_between(file.left, 0, segments.front().t_start_ms - 100), 1e-4);
  // Margins of 200 ms and 100 ms keep the tails and onsets of speech out of the silence checks
  // between the two sides.
  EXPECT_LT(rms_between(file.left, segments[first_system - 1].t_end_ms + 200, segments[first_system].t_start_ms), 1e-4);
  EXPECT_LT(rms_between(file.right, segments[first_system - 1].t_end_ms, segments[first_system].t_start_ms - 100), 1e-4);

  // The events: partials and utterances while recording, in time order, the state last.
  auto all = events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().first, kMeetingStateEvent);
  // The final event is the state change to processing, with a null detail.
  EXPECT_EQ(json_text(all.back().second), R"({"meetingId":")" + id + R"(","state":"processing","detail":null})");
  // A partial is sent on a tick of the utterance announced next; an utterance once it closed. So partial times
  // and utterance ends never go back, and every partial lies inside the utterance that follows it.
  std::vector<OrderedJson> utterances;
  std::vector<std::int64_t> waiting_partials;
  std::int64_t last = -1;
  // Stops one short of the end, so the final state event checked above is left out.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    const auto& [event, payload] = all[i];
    ASSERT_TRUE(event == kUtteranceEvent || event == kMeetingPartialEvent) << event;
    EXPECT_EQ(payload["meetingId"], id);
    if (event == kMeetingPartialEvent) {
      const auto t = payload["tMs"].get<std::int64_t>();
      EXPECT_GE(t, last) << "partial out of order";
      EXPECT_TRUE(phrases.contains(payload["text"].get<std::string>()));
      waiting_partials.push_back(t);
      last = t;
      continue;
    }
    const auto start = payload["tStartMs"].get<std::int64_t>(), end = payload["tEndMs"].get<std::int64_t>();
    // last holds the previous partial's time or utterance's end, so this checks both orderings at
    // once.
    EXPECT_GE(end, last) << "utterance out of order";
    for (auto t : waiting_partials) {
      EXPECT_LE(start, t);
      EXPECT_LT(t, end);
    }
    waiting_partials.clear();
    utterances.push_back(payload);
    last = end;
  }
  // A partial never followed by an utterance fails here.
  EXPECT_TRUE(waiting_partials.empty());
  // Exactly one utterance event per stored segment, in the same order and with the same fields.
  ASSERT_EQ(utterances.size(), segments.size());
  for (std::size_t k = 0; k < segments.size(); ++k) {
    EXPECT_EQ(utterances[k]["tStartMs"], segments[k].t_start_ms);
    EXPECT_EQ(utterances[k]["tEndMs"], segments[k].t_end_ms);
    EXPECT_EQ(utterances[k]["speakerKey"], segments[k].speaker_key);
    EXPECT_EQ(utterances[k]["uncertain"], false);
    EXPECT_EQ(utterances[k]["text"], segments[k].text);
  }

  // Stopping with nothing recording succeeds and answers the JSON null.
  auto [none_ok, none] = call("meetings_stop", Json::object());
  EXPECT_TRUE(none_ok);
  EXPECT_EQ(none, "null");
  // Its minutes make it ready.
  ASSERT_TRUE(save_minutes(*library, id, "# Ata", std::nullopt));
  EXPECT_EQ(rows("SELECT status FROM meetings"), "ready\n");
}

TEST_F(PulseRecording, WithoutALoopbackTheRecordingStillRuns) {
  qm::testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  qm::testing::TonePlayer tone("mic_feed", 440, 0.25f, 440, 0.25f);
  ASSERT_TRUE(tone.wait_started());
  options = RecorderOptions{};
  // The loopback fails to open. The recording goes on with the microphone only, and the right
  // channel stays silent.
  options.session.captures.start_system_audio = []() -> Result<std::unique_ptr<SystemAudioSource>> {
    return fail("nenhum dispositivo de saída padrão: sem saída");
  };
  auto started = meetings_start(app, library, std::nullopt, options);
  ASSERT_TRUE(started) << started.error();
  // 2 × 24000 × 8 bytes is one second of stereo float.
  ASSERT_TRUE(wait_for_samples(started->audio_path, 2 * 24000 * 8));
  auto stopped = meetings_stop(*library);
  ASSERT_TRUE(stopped && *stopped) << (stopped ? "null" : stopped.error());
  EXPECT_EQ((*stopped)->system_device, std::nullopt);
  EXPECT_TRUE((*stopped)->system_audio_missing);
  auto file = read_stereo(started->audio_path);
  EXPECT_EQ(file.right, std::vector<float>(file.right.size(), 0.0f));
  // file.left.size() / 48 is the length in ms. The window skips the first 300 ms and the last 100
  // ms, and a sine of peak 0.25 has an RMS of 0.25/√2 ≈ 0.177.
  EXPECT_NEAR(rms_between(file.left, 300, static_cast<std::int64_t>(file.left.size() / 48) - 100), 0.25 / std::sqrt(2.0),
              0.01);
}

// ---- a recording process that is killed ----

struct Helper {
  // -1 marks a spawn that failed, or a pipe that was never made.
  pid_t pid = -1;
  int out = -1;
};

Helper spawn_helper(const std::filesystem::path& data_dir) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto fd 1 gives the child a copy
  // that stays open across exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<std::string> args = {QM_RECORDER_CRASH_HELPER, data_dir.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Helper helper;
  // On failure the pid is -1, but out is still the read end and must be closed by the caller.
  if (::posix_spawn(&helper.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) helper.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  helper.out = fds[0];
  return helper;
}

// One line of the helper's output, waiting at most `limit`.
std::optional<std::string> read_line(int fd, std::chrono::seconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The poll timeout is at least 1 ms. A timeout or a poll error just loops until the deadline.
    if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    char c;
    // A read of 0 bytes means the helper closed its output, usually because it exited.
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

TEST_F(PulseRecording, KilledRecordingIsRecoveredByTheNextStart) {
  qm::testing::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  qm::testing::TonePlayer tone("mic_feed", 440, 0.25f, 440, 0.25f);
  ASSERT_TRUE(tone.wait_started());
  // The helper opens the same data folder. With library null, TearDown skips its stop, and
  // reopen() later opens it in this process.
  library.reset();  // the helper is the program now; this process opens the library again afterwards

  Helper helper = spawn_helper(data_dir);
  ASSERT_GT(helper.pid, 0);
  auto line = read_line(helper.out, 30s);
  // rfind at position 0 is a prefix test. On failure the helper is killed and reaped so no
  // recording process outlives the test.
  if (!line || line->rfind("recording ", 0) != 0) {
    ::kill(helper.pid, SIGKILL);
    ::waitpid(helper.pid, nullptr, 0);
    FAIL() << "the helper did not start recording: " << line.value_or("<no line>");
  }
  // 10 is the length of "recording ".
  const std::string id = line->substr(10);
  // SIGKILL cannot be caught, so none of the recorder's finishing steps run, as in a crash.
  ASSERT_EQ(::kill(helper.pid, SIGKILL), 0);
  int status = 0;
  ::waitpid(helper.pid, &status, 0);
  ::close(helper.out);
  ASSERT_TRUE(WIFSIGNALED(status));

  // What the killed writer left: its samples, but both size fields still 0.
  const auto audio = audio_dir() / (id + ".wav");
  const std::string left_behind = read_bytes(audio);
  // The same threshold the helper used: two 500 ms ticks, less what may still sit in the write
  // buffer.
  ASSERT_GT(left_behind.size(), wav::kGrowableHeaderBytes + 2 * 24000 * 8 - wav::kWriteBufferBytes);
  // The RIFF size at offset 4 and the data size in the header's last 4 bytes are both still zero.
  EXPECT_EQ(le32_at(left_behind, 4), 0u);
  EXPECT_EQ(le32_at(left_behind, wav::kGrowableHeaderBytes - 4), 0u);
  EXPECT_EQ(rows("SELECT status FROM meetings"), "recording\n");

  // Reopening the library is what recovers the meeting left in recording.
  ASSERT_TRUE(reopen());
  const std::uint64_t data = left_behind.size() - wav::kGrowableHeaderBytes;
  // Whole ms at 384000 bytes per second, truncated. For example, 768000 data bytes give 2000 ms.
  const std::uint64_t duration = data * 1000 / 384000;
  EXPECT_EQ(rows("SELECT status, duration_ms, ended_at = started_at FROM meetings"),
            "recovered|" + std::to_string(duration) + "|1\n");
  EXPECT_EQ(lines, std::vector<std::string>{"[meetings] reunião interrompida recuperada: " + id + " (" +
                                            std::to_string(duration) + " ms)"});
  auto file = read_stereo(audio);
  EXPECT_EQ(file.info.declared_data_bytes, data);
  EXPECT_EQ(le32_at(read_bytes(audio), 4), left_behind.size() - 8);
  EXPECT_NEAR(rms_between(file.left, 300, static_cast<std::int64_t>(duration) - 100), 0.25 / std::sqrt(2.0), 0.01);
  // Only the two size fields changed.
  std::string repaired = read_bytes(audio);
  // The two size fields are put back from the killed writer's copy; if the result then matches
  // byte for byte, recovery changed nothing else.
  repaired.replace(4, 4, left_behind.substr(4, 4));
  repaired.replace(wav::kGrowableHeaderBytes - 4, 4, left_behind.substr(wav::kGrowableHeaderBytes - 4, 4));
  EXPECT_TRUE(repaired == left_behind);

  // And the program records again.
  auto next = meetings_start(app, library, std::nullopt, RecorderOptions{});
  ASSERT_TRUE(next) << next.error();
  ASSERT_TRUE(wait_for_samples(next->audio_path, 24000 * 8));
  auto stopped = meetings_stop(*library);
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_EQ((*stopped)->status, "processing");  // the tone is speech to it: one segment
}

}  // namespace
}  // namespace qm::meetings::test
