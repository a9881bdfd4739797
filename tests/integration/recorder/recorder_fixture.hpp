#pragma once
// The recorder's tests: a real meetings library on SQLite in a temporary folder, the fake shell that records
// events, scripted captures (what the microphone and the loopback deliver at each take), and an engine that answers
// given texts and remembers what it was asked to transcribe.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integration/meetings/library_fixture.hpp"
#include "meetings/recorder/recorder.hpp"
#include "support/fake_event_sink.hpp"

namespace qm::meetings::test {

using namespace std::chrono_literals;

// What the captures deliver. Each tick takes one microphone chunk and reads one system chunk; the take of the stop
// sequence gets the next microphone chunk (the loopback is not read again). Past the script: nothing.
struct CaptureScript {
  std::string mic_name = "Microfone de teste";
  std::uint32_t mic_rate = 48000;
  std::uint16_t mic_channels = 1;
  std::optional<std::string> mic_open_error;
  std::optional<std::string> system_start_error;
  std::deque<std::vector<float>> mic;
  // Nothing = no packet queued. Past the script the loopback delivers silence as long as the microphone's last
  // take, as a monitor does while nothing plays.
  std::deque<std::optional<std::vector<float>>> system;
  std::optional<std::string> mic_stream_error;
  std::optional<std::string> system_stream_error;
  // Set once this many microphone takes happened (0 = never): ends a session run without a command.
  std::size_t stop_after_takes = 0;
  std::atomic<bool>* stop = nullptr;
  // While set, a take waits until it is cleared (a recorder that cannot end in time).
  bool hold_takes = false;

  // What the recorder did with them.
  std::size_t takes = 0;
  std::size_t last_take_frames = 0;  // at 48 kHz
  std::size_t reads = 0;
  bool mic_closed = false;
  bool system_stopped = false;

  std::mutex mutex;
  std::condition_variable changed;

  void release_takes() {
    {
      std::lock_guard hold(mutex);
      hold_takes = false;
    }
    changed.notify_all();
  }
};

class ScriptedMicrophone final : public MicrophoneSource {
 public:
  explicit ScriptedMicrophone(std::shared_ptr<CaptureScript> script) : script_(std::move(script)) {}
  ~ScriptedMicrophone() override { close(); }
  const std::string& device_name() const override { return script_->mic_name; }
  std::uint32_t sample_rate() const override { return script_->mic_rate; }
  std::uint16_t channels() const override { return script_->mic_channels; }
  std::vector<float> take() override {
    std::unique_lock hold(script_->mutex);
    script_->changed.wait(hold, [&] { return !script_->hold_takes; });
    ++script_->takes;
    if (script_->stop_after_takes != 0 && script_->takes == script_->stop_after_takes && script_->stop)
      script_->stop->store(true);
    std::vector<float> chunk;
    if (!script_->mic.empty()) {
      chunk = std::move(script_->mic.front());
      script_->mic.pop_front();
    }
    script_->last_take_frames = chunk.size() / script_->mic_channels * 48000 / script_->mic_rate;
    return chunk;
  }
  std::optional<std::string> stream_error() const override {
    std::lock_guard hold(script_->mutex);
    return script_->mic_stream_error;
  }
  void close() override {
    std::lock_guard hold(script_->mutex);
    script_->mic_closed = true;
  }

 private:
  std::shared_ptr<CaptureScript> script_;
};

class ScriptedSystemAudio final : public SystemAudioSource {
 public:
  explicit ScriptedSystemAudio(std::shared_ptr<CaptureScript> script) : script_(std::move(script)) {}
  ~ScriptedSystemAudio() override { stop(); }
  std::optional<system_audio::MonoChunk> read() override {
    std::lock_guard hold(script_->mutex);
    ++script_->reads;
    if (script_->system.empty())
      return system_audio::MonoChunk{std::vector<float>(script_->last_take_frames, 0.0f), 48000};
    auto chunk = std::move(script_->system.front());
    script_->system.pop_front();
    if (!chunk) return std::nullopt;
    return system_audio::MonoChunk{std::move(*chunk), 48000};
  }
  std::optional<std::string> stream_error() override {
    std::lock_guard hold(script_->mutex);
    return script_->system_stream_error;
  }
  void stop() override {
    std::lock_guard hold(script_->mutex);
    script_->system_stopped = true;
  }

 private:
  std::shared_ptr<CaptureScript> script_;
};

inline CaptureOpeners scripted_openers(const std::shared_ptr<CaptureScript>& script) {
  CaptureOpeners openers;
  openers.open_microphone = [script]() -> Result<std::unique_ptr<MicrophoneSource>> {
    if (script->mic_open_error) return fail(*script->mic_open_error);
    return std::make_unique<ScriptedMicrophone>(script);
  };
  openers.start_system_audio = [script]() -> Result<std::unique_ptr<SystemAudioSource>> {
    if (script->system_start_error) return fail(*script->system_start_error);
    return std::make_unique<ScriptedSystemAudio>(script);
  };
  return openers;
}

// Answers its texts in turn (then the empty text) and keeps every call's samples.
class ListEngine final : public SpeechEngine {
 public:
  struct Shared {
    std::mutex mutex;
    std::deque<std::string> answers;
    std::vector<std::vector<float>> calls;
    std::vector<std::uint32_t> rates;
  };
  explicit ListEngine(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::string name() const override { return "motor de teste"; }
  std::string transcribe(std::span<const float> samples, std::uint32_t rate) override {
    std::lock_guard hold(shared_->mutex);
    shared_->calls.emplace_back(samples.begin(), samples.end());
    shared_->rates.push_back(rate);
    if (shared_->answers.empty()) return "";
    auto text = std::move(shared_->answers.front());
    shared_->answers.pop_front();
    return text;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

// 500 ms of one constant value: a level of 20·log10(|value|) dBFS.
inline std::vector<float> tick_of(float value, std::size_t n = 24000) { return std::vector<float>(n, value); }
constexpr float kSpeech = 0.1f;  // −20 dBFS
constexpr float kHush = 0.0f;

class RecorderTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    script = std::make_shared<CaptureScript>();
    engine = std::make_shared<ListEngine::Shared>();
    options.session.captures = scripted_openers(script);
    options.session.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(1ms); };
    options.session.diagnostic = [this](const std::string& line) {
      std::lock_guard hold(lines_mutex);
      diagnostics.push_back(line);
    };
    options.create_engine = [shared = engine](const std::filesystem::path&) -> Result<std::unique_ptr<SpeechEngine>> {
      return std::unique_ptr<SpeechEngine>(std::make_unique<ListEngine>(shared));
    };
    options.start_provisioning = [this](ModelProvisioner&, app::EventSink&) -> Status {
      ++provision_calls;
      return {};
    };
  }

  void TearDown() override {
    // A recorder thread still running would outlive the fake shell and the folder: stop it first.
    if (library) (void)meetings_stop(*library);
    LibraryTest::TearDown();
  }

  // Runs one capture loop on this thread for a meeting inserted as "recording"; the stop flag is raised by the
  // script after its last scripted take.
  Status run_session(const std::string& id = "m1") {
    add_meeting(id, "2024-05-06T07:08:09Z", "recording", (audio_dir() / (id + ".wav")).string());
    RecordingRequest request{id, "", "2024-05-06T07:08:09Z", audio_dir() / (id + ".wav")};
    script->stop = &stop;
    SessionOptions session = options.session;
    session.sleep = [](std::chrono::milliseconds) {};
    return run_recording_session(app, *library, request, std::make_unique<ListEngine>(engine), stop, session);
  }

  // Microphone and system chunks for each tick, the stop raised after the last one.
  void script_ticks(const std::vector<std::pair<std::vector<float>, std::optional<std::vector<float>>>>& ticks) {
    for (const auto& [mic, system] : ticks) {
      script->mic.push_back(mic);
      script->system.push_back(system);
    }
    script->stop_after_takes = ticks.size();
  }

  std::vector<std::pair<std::string, OrderedJson>> events() { return app.recorded_events(); }
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [event, payload] : events())
      if (event == name) out.push_back(json_text(payload));
    return out;
  }

  // Bounded wait for an event (the recorder thread emits it): true once one satisfies the test.
  bool wait_for_event(const std::function<bool(const std::string&, const OrderedJson&)>& test,
                      std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [event, payload] : events())
        if (test(event, payload)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string rows(const std::string& sql) { return SideConnection(database()).query(sql); }

  qm::test::FakeEventSink app;
  std::shared_ptr<CaptureScript> script;
  std::shared_ptr<ListEngine::Shared> engine;
  RecorderOptions options;
  std::atomic<bool> stop{false};
  int provision_calls = 0;
  std::mutex lines_mutex;
  std::vector<std::string> diagnostics;
};

// The frames of a finished recording: (left, right) pairs after the header.
struct StereoFile {
  wav::WavInfo info;
  std::vector<float> left, right;
};

inline StereoFile read_stereo(const std::filesystem::path& path) {
  StereoFile out;
  auto info = wav::read_wav_info(path);
  if (!info) throw std::runtime_error("not a WAV file: " + wav::wav_error_text(info.error()));
  out.info = *info;
  const std::string bytes = read_bytes(path);
  const std::size_t frames = (bytes.size() - info->data_offset) / 8;
  for (std::size_t f = 0; f < frames; ++f) {
    float pair[2];
    std::memcpy(pair, bytes.data() + info->data_offset + f * 8, 8);
    out.left.push_back(pair[0]);
    out.right.push_back(pair[1]);
  }
  return out;
}

}  // namespace qm::meetings::test
