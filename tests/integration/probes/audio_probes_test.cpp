/*
 * Runs the microphone, system audio and transcription probe commands against a PulseAudio server
 * started for each case, with or without a tone playing, and checks the JSON report each command
 * returns. The fixture binds the probe commands into a table, points the probes' audio directory
 * at a temporary folder, and calls commands with empty arguments. A command must always answer;
 * failures travel in the report's outcome and evidence. A kept capture must appear as the last
 * line of records.jsonl, a WAV in the temporary folder and an entry in manifest.jsonl. The
 * transcription tests also count the partial events sent per window.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <optional>
#include <regex>

#include "gate/microphone/microphone_capture.hpp"
#include "gate/probes/probe_commands.hpp"
#include "private_pulse.hpp"
#include "probe_support.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_event_sink.hpp"
#include "support/fake_window_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm::probes::testing;
using qm::OrderedJson;
using qm::testing::PrivatePulse;
using qm::testing::TonePlayer;

// Appended to the evidence when the capture has no signal; the tests expect it exactly when no
// tone plays.
constexpr const char* kSilenceNote = " · sem sinal (silêncio ou permissão negada pelo sistema)";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class AudioProbes : public ::testing::Test {
 protected:
  AudioProbes() { qm::probes::bind_probe_commands(table_); }

  // Calls the command with an empty argument list and returns its report; an unknown command or a
  // failed call is marked as a test failure and gives empty JSON.
  OrderedJson run(const std::string& command) {
    const auto* operation = table_.find(command);
    EXPECT_NE(operation, nullptr) << command;
    if (!operation) return {};
    qm::app::CallContext context{app_, windows_, qm::app::unavailable_global_shortcuts()};
    auto answer = (*operation)(context, {});
    EXPECT_TRUE(answer) << command << " must never fail as a command: " << answer.error();
    return answer ? answer->json() : OrderedJson();
  }

  // The report was recorded as the page received it, and its capture kept and listed.
  void expect_recorded_with_audio(const OrderedJson& report, const std::string& capability) {
    // The record must be the exact text the page got, compared through json_text.
    EXPECT_EQ(lines_of(tmp_.path() / "records.jsonl").back(), qm::json_text(report));
    ASSERT_TRUE(report["audioPath"].is_string()) << report.dump();
    const fs::path wav = report["audioPath"].get<std::string>();
    EXPECT_EQ(wav.parent_path(), tmp_.path());
    // The name is the capability, a dash, then 8 digits, T, 6 digits and Z before .wav.
    EXPECT_TRUE(std::regex_match(wav.filename().string(), std::regex(capability + R"(-\d{8}T\d{6}Z\.wav)")));
    EXPECT_TRUE(report["evidence"].get<std::string>().ends_with(" · áudio local em " + wav.string()));
    auto manifest = qm::parse_json(lines_of(tmp_.path() / "manifest.jsonl").back());
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["file"], wav.filename().string());
    EXPECT_EQ((*manifest)["capability"], capability);
    // 68 header bytes, then whole stereo float frames.
    EXPECT_GT(fs::file_size(wav), 68u);
    EXPECT_EQ((fs::file_size(wav) - 68) % 8, 0u);
  }

  // tmp_ is declared before env_ so the folder exists when the variable is set to its path;
  // members are built in declaration order.
  TempDir tmp_;
  ScopedEnv env_{"QUILLMORA_GATE_AUDIO_DIR", tmp_.path().string()};
  qm::test::FakeEventSink app_;
  qm::test::FakeWindowHost windows_;
  // Filled in the constructor, so every test finds the probe commands already bound.
  qm::app::CommandTable table_;
};

TEST_F(AudioProbes, MicrophoneHeardWithSoundAndWithSilence) {
  // A new server is started for each pass and dropped at its end, so the silent pass never runs on
  // the sounding pass's server.
  for (bool sound : {true, false}) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    std::optional<TonePlayer> tone;
    if (sound) {
      tone.emplace("mic_feed", 1000, 0.25f, 1000, 0.25f);
      // The probe runs only after the player reports it started.
      ASSERT_TRUE(tone->wait_started());
    }
    OrderedJson report = run("gate_microphone_probe");
    const std::string evidence = report["evidence"];
    EXPECT_EQ(report["capability"], "microphone");
    EXPECT_EQ(report["platform"], "other");
    EXPECT_EQ(report["outcome"], "worked") << evidence;
    EXPECT_TRUE(evidence.starts_with(
        "microfone: Microphone · 48000 Hz · 2 canal(is) · formato entregue f32 · "))
        << evidence;
    // Silence reads at the -180.0 dBFS floor for both peak and RMS; with sound only the peak is
    // fixed.
    EXPECT_EQ(contains(evidence, sound ? "pico -12.0 dBFS" : "pico -180.0 dBFS · RMS -180.0 dBFS"), true) << evidence;
    EXPECT_EQ(contains(evidence, kSilenceNote), !sound) << evidence;
    expect_recorded_with_audio(report, "microphone");
  }
}

TEST_F(AudioProbes, SystemAudioHeardWithSoundAndWithSilence) {
  for (bool sound : {true, false}) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    std::optional<TonePlayer> tone;
    if (sound) {
      tone.emplace("speakers", 440, 0.5f, 440, 0.5f);
      ASSERT_TRUE(tone->wait_started());
    }
    OrderedJson report = run("gate_system_audio_probe");
    const std::string evidence = report["evidence"];
    EXPECT_EQ(report["capability"], "system_audio");
    EXPECT_TRUE(evidence.starts_with("áudio de sistema: áudio de sistema via monitor do PulseAudio (Speakers) · 48000 "
                                     "Hz · 2 canal(is) · formato entregue f32 (conversão do PulseAudio) · "))
        << evidence;
    // The silence note is checked in both passes, but the outcome, level and recording only when a
    // tone plays.
    EXPECT_EQ(contains(evidence, kSilenceNote), !sound) << evidence;
    if (sound) {
      EXPECT_EQ(report["outcome"], "worked") << evidence;
      EXPECT_TRUE(contains(evidence, "pico -6.0 dBFS")) << evidence;
      expect_recorded_with_audio(report, "system_audio");
    }
  }
}

TEST_F(AudioProbes, WithoutASoundServerEveryAudioProbeSaysWhyAndReturns) {
  // Points the client at a socket path that does not exist, so every connection is refused.
  ScopedEnv nowhere("PULSE_SERVER", "unix:/nonexistent/qm-pulse/native");
  struct Case {
    const char* command;
    const char* capability;
    std::string evidence;
  };
  // The transcription probe opens the microphone, so it fails with the same text, privacy hint
  // included.
  const std::string mic_refusal =
      "formato de entrada indisponível: PulseAudio: Connection refused" + std::string(qm::microphone::kMicrophonePrivacyHint);
  const Case cases[] = {
      {"gate_microphone_probe", "microphone", mic_refusal},
      {"gate_system_audio_probe", "system_audio", "PulseAudio: Connection refused"},
      {"gate_transcription_probe", "transcription", mic_refusal},
  };
  for (const auto& c : cases) {
    OrderedJson report = run(c.command);
    EXPECT_EQ(report["capability"], c.capability);
    EXPECT_EQ(report["outcome"], "did_not_work");
    EXPECT_EQ(report["evidence"], c.evidence) << c.command;
    EXPECT_EQ(report["audioPath"], nullptr);
  }
  // Each failed probe still appends one record, three in all, but no capture reaches the manifest.
  EXPECT_EQ(lines_of(tmp_.path() / "records.jsonl").size(), 3u);
  EXPECT_FALSE(fs::exists(tmp_.path() / "manifest.jsonl"));
}

TEST_F(AudioProbes, ASoundServerLostDuringTheCaptureDiscardsTheCapture) {
  struct Case {
    const char* command;
    const char* capability;
    const char* evidence;
  };
  const Case cases[] = {
      {"gate_microphone_probe", "microphone", "a captura falhou em execução: Connection terminated"},
      {"gate_system_audio_probe", "system_audio", "PulseAudio: Connection terminated"},
  };
  for (const auto& c : cases) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    // The probe runs on another thread so the server can be killed mid-capture; the one-second
    // sleep lets the capture start first.
    auto pending = std::async(std::launch::async, [&] { return run(c.command); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    pulse.kill_server();
    OrderedJson report = pending.get();
    EXPECT_EQ(report["capability"], c.capability);
    EXPECT_EQ(report["outcome"], "did_not_work");
    EXPECT_EQ(report["evidence"], c.evidence);
    EXPECT_EQ(report["audioPath"], nullptr);
  }
  EXPECT_FALSE(fs::exists(tmp_.path() / "manifest.jsonl")) << "nothing of a broken capture is kept";
}

TEST_F(AudioProbes, TranscriptionStreamsOneNumberedPartialPerWindow) {
  for (bool sound : {true, false}) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log();
    std::optional<TonePlayer> tone;
    if (sound) {
      tone.emplace("mic_feed", 1000, 0.25f, 1000, 0.25f);
      ASSERT_TRUE(tone->wait_started());
    }
    // A sink of its own collects only this run's events for counting.
    qm::test::FakeEventSink app;
    // Taken before the call, so every window's close time must be at or after it.
    const auto before_ms = qm::unix_millis_now();
    const auto* operation = table_.find("gate_transcription_probe");
    ASSERT_NE(operation, nullptr);
    qm::app::CallContext context{app, windows_, qm::app::unavailable_global_shortcuts()};
    auto answer = (*operation)(context, {});
    ASSERT_TRUE(answer) << answer.error();
    const OrderedJson report = answer->json();
    const std::string evidence = report["evidence"];
    EXPECT_EQ(report["outcome"], "worked") << evidence;

    auto events = app.recorded_events();
    // Windows of 500 ms over a run of about six seconds, so the count must fall between 8 and 12.
    ASSERT_GE(events.size(), 8u) << "about twelve half-second windows in six seconds";
    ASSERT_LE(events.size(), 12u);
    for (std::size_t i = 0; i < events.size(); ++i) {
      const auto& [name, payload] = events[i];
      EXPECT_EQ(name, "gate://transcription/partial");
      // OrderedJson keeps insertion order, so this checks the order the keys were written in, not
      // only their presence.
      ASSERT_EQ(std::vector<std::string>({"index", "latencyMs", "windowClosedAtMs", "text"}),
                (std::vector<std::string>{payload.begin().key(), std::next(payload.begin()).key(),
                                          std::next(payload.begin(), 2).key(), std::next(payload.begin(), 3).key()}));
      // Indexes start at 1 and rise by one per event, so no window is skipped or repeated.
      EXPECT_EQ(payload["index"], i + 1);
      EXPECT_GE(payload["windowClosedAtMs"].get<std::int64_t>(), before_ms);
      const std::string text = payload["text"];
      EXPECT_TRUE(text.starts_with("parcial " + std::to_string(i + 1) + " · ")) << text;
      // Silent windows name the substitute engine and sounding ones report a level beginning -15.;
      // neither text may appear in the other case.
      EXPECT_EQ(contains(text, "s de áudio · silêncio (motor substituto"), !sound) << text;
      EXPECT_EQ(contains(text, "s de áudio · nível -15."), sound) << text;
    }
    EXPECT_TRUE(evidence.starts_with("microfone em fluxo: Microphone · 48000 Hz · 2 canal(is) · formato entregue f32 · "))
        << evidence;
    EXPECT_EQ(contains(evidence, kSilenceNote), !sound) << evidence;
    std::smatch figures;
    // Captures the window count and the min, p50 and max latency; the count must equal the events
    // sent and the three latencies must not decrease.
    ASSERT_TRUE(std::regex_search(
        evidence, figures,
        std::regex(R"( · motor local substituto: segmentador de energia \(substituto local, descartável\) · (\d+) janelas de 500 ms · .* — min/p50/máx: (\d+)/(\d+)/(\d+) ms$)")))
        << evidence;
    EXPECT_EQ(std::stoul(figures[1]), events.size()) << evidence;
    EXPECT_LE(std::stoul(figures[2]), std::stoul(figures[3]));
    EXPECT_LE(std::stoul(figures[3]), std::stoul(figures[4]));
    const fs::path wav = report["audioPath"].get<std::string>();
    EXPECT_TRUE(wav.filename().string().starts_with("transcription-"));
    // The audio path sits between the capture details and the engine part of the evidence.
    EXPECT_TRUE(contains(evidence, " · áudio local em " + wav.string() + " · motor local substituto: "));
    auto manifest = qm::parse_json(lines_of(tmp_.path() / "manifest.jsonl").back());
    ASSERT_TRUE(manifest);
    // An idle null sink renders silence in blocks of up to two seconds, so only a sounding run is paced evenly.
    if (sound) {
      EXPECT_GE((*manifest)["durationMs"].get<std::uint64_t>(), 5500u) << "the whole run is kept";
    }
  }
}

TEST_F(AudioProbes, TranscriptionCountsWindowsWhoseEventCouldNotBeSent) {
  PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready()) << pulse.log();
  TonePlayer tone("mic_feed", 1000, 0.25f, 1000, 0.25f);
  ASSERT_TRUE(tone.wait_started());
  // Every send to this sink fails, while attempts counts each try.
  qm::test::UnreachablePages app;
  const auto* operation = table_.find("gate_transcription_probe");
  ASSERT_NE(operation, nullptr);
  qm::app::CallContext context{app, windows_, qm::app::unavailable_global_shortcuts()};
  auto answer = (*operation)(context, {});
  ASSERT_TRUE(answer) << answer.error();
  const OrderedJson report = answer->json();
  const std::string evidence = report["evidence"];
  EXPECT_EQ(report["outcome"], "worked") << evidence;
  std::smatch count;
  ASSERT_TRUE(std::regex_search(evidence, count, std::regex(R"( · (\d+) janelas de 500 ms · )"))) << evidence;
  // At least 8 attempts shows the probe kept running its windows though none was delivered.
  EXPECT_GE(app.attempts.load(), 8);
  EXPECT_EQ(std::stoi(count[1]), app.attempts.load()) << "every window counted although none was delivered";
}

}  // namespace
