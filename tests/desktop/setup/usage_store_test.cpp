// What the program leaves in its user's home besides its own folders: nothing of the speech runtime's own usage
// store (a device identifier and an event database the runtime keeps for its makers), through a start, the sign-in
// page, every probe and a meeting transcribed by the local model on the real runtime.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "meetings/models/manifest.hpp"
#include "meetings/models/model_identity.hpp"
#include "meetings/models/model_status.hpp"
#include "program_harness.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qm::desktop_test;
using qm::Json;

// The runtime stays quiet in the environments it takes for build machines and for its own tests; the program must
// keep its store off by itself, so none of them reaches the program here.
const std::vector<std::string> kRuntimeQuietingVariables = {
    "ORT_DISABLE_TELEMETRY", "ORT_RUNNING_UNIT_TESTS", "CI",        "TF_BUILD",
    "GITHUB_ACTIONS",        "GITLAB_CI",              "CIRCLECI",  "TRAVIS",
    "JENKINS_URL",           "CODEBUILD_BUILD_ID",     "BUILDKITE", "TEAMCITY_VERSION",
    "APPVEYOR",              "BITBUCKET_BUILD_NUMBER", "SYSTEM_TEAMFOUNDATIONCOLLECTIONURI"};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Every entry of the runtime's store under the folder: its "Microsoft/DeveloperTools/.onnxruntime" folder, the
// device identifier and its lock, the event database, wherever the runtime took the cache folder to be.
std::vector<std::string> usage_store_entries(const fs::path& home) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = lower(it->path().filename().string());
    if (name == "microsoft" || name == "developertools" || name.find("onnxruntime") != std::string::npos ||
        name.starts_with("deviceid"))
      found.push_back(it->path().lexically_relative(home).string());
  }
  return found;
}

// The tiny speech model of the build, put where the program keeps its model and recorded as complete.
void install_tiny_model(const TempHome& home) {
  const auto& identity = qm::meetings::pinned_model_identity();
  const fs::path folder =
      home.data() / "com.quillmora.desktop" / "models" / std::string(qm::meetings::kModelFolderName);
  fs::create_directories(folder);
  qm::meetings::Manifest manifest{identity.repository, identity.revision, {}, "2024-01-01T00:00:00Z"};
  for (const auto& entry : fs::directory_iterator(fs::path(QM_TINY_SPEECH_MODELS) / "good")) {
    fs::copy_file(entry.path(), folder / entry.path().filename());
    manifest.files.push_back({entry.path().filename().string(), fs::file_size(entry.path()), std::nullopt});
  }
  ASSERT_TRUE(qm::meetings::write_manifest(folder, manifest));
}

// Plays a steady level into the microphone's feed for a few seconds (the tiny model reads words from levels).
class SteadyVoice {
 public:
  explicit SteadyVoice(const fs::path& folder) {
    const fs::path samples = folder / "voice.f32";
    std::vector<float> frames(48000 * 2 * 3, 0.3f);
    std::ofstream(samples, std::ios::binary)
        .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 4));
    std::vector<std::string> args{"pacat",          "--playback",    "--raw",         "--device=mic_feed",
                                  "--format=float32le", "--rate=48000", "--channels=2", samples.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "pacat", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~SteadyVoice() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool playing() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(Home, NothingOfTheSpeechRuntimesUsageStoreIsLeftInTheHome) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the private sound server of scripts/with-desktop";
  TempHome home;
  install_tiny_model(home);
  RunOptions options;
  // The home folder itself is private too, for whatever takes its cache folder from it.
  options.env = {"HOME=" + home.root().string(), "QM_TEST_SHORTCUT_WAIT_SECONDS=1",
                 "QUILLMORA_GATE_AUDIO_DIR=" + (home.root() / "gate-audio").string()};
  options.unset = kRuntimeQuietingVariables;
  ProgramRun run(home, options);

  // A start, with its sign-in page.
  run.wait_loaded("main");
  EXPECT_EQ(run.eval("main", "return location.pathname;"), "/login.html");
  EXPECT_EQ(usage_store_entries(home.root()), std::vector<std::string>{}) << "after the start";

  for (const char* probe : {"gate_microphone_probe", "gate_system_audio_probe", "gate_transcription_probe",
                            "gate_shortcut_probe", "gate_overlay_probe"}) {
    const Json answer = run.eval("main", bridge_call(probe, Json::object()));
    EXPECT_EQ(answer.value("ok", false), true) << probe << ": " << answer.dump();
  }
  EXPECT_EQ(usage_store_entries(home.root()), std::vector<std::string>{}) << "after the probes";

  // A meeting that the local model transcribes on the runtime.
  const Json started = run.eval("main", bridge_call("meetings_start", Json{{"title", "Audiência"}}));
  ASSERT_TRUE(started.value("ok", false)) << started.dump();
  const std::string id = started["value"].value("id", "");
  {
    SteadyVoice voice(home.root());
    ASSERT_TRUE(voice.playing());
  }
  const Json stopped = run.eval("main", bridge_call("meetings_stop", Json::object()));
  ASSERT_TRUE(stopped.value("ok", false)) << stopped.dump();
  Json segments;
  EXPECT_TRUE(eventually([&] {
    segments = run.eval("main", bridge_call("meetings_get", Json{{"meetingId", id}}))["value"]["segments"];
    return segments.is_array() && !segments.empty();
  })) << segments.dump();
  for (const Json& segment : segments) {
    EXPECT_EQ(segment.value("engine", ""), "parakeet-ptbr-int8 (QUENTOVA, on-device)") << segment.dump();
    EXPECT_FALSE(segment.value("text", "").empty()) << segment.dump();
  }

  run.menu("main", "std:quit");
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_EQ(usage_store_entries(home.root()), std::vector<std::string>{}) << "after the meeting and the exit";
}

}  // namespace
