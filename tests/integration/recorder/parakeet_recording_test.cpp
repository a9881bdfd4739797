// One recording through the local speech model (the tiny one written at build time), chosen the way a real start
// chooses it: the development switch off and a complete model folder on disk.
#include "integration/recorder/recorder_fixture.hpp"
#include "meetings/models/manifest.hpp"
#include "meetings/parakeet/runtime.hpp"

namespace qm::meetings::test {
namespace {

// Level per 640-sample frame at 16 kHz; the tiny model reads "dois um ok três quatro!" from these.
std::vector<float> sentence_at_48k() {
  std::vector<float> out;
  for (float level : {0.2f, 0.6f, 0.0f, 0.1f, 0.3f, 0.3f, 0.3f, 0.4f, 0.0f}) out.insert(out.end(), 640 * 3, level);
  return out;
}

TEST_F(RecorderTest, LocalModelTranscribesAnUtteranceIntoASegment) {
#ifdef QM_TEST_HOOKS
  qm::meetings::testing::forget_runtime_start_failure();
#endif
  init_onnx_runtime(std::filesystem::path(QM_RUNTIME_LIBRARY_DIR));
  ASSERT_EQ(runtime_start_failure(), std::nullopt);

  const auto& model_dir = library->provisioner().model_dir;
  std::filesystem::create_directories(model_dir);
  Manifest manifest{kTestIdentity.repository, kTestIdentity.revision, {}, "2024-01-01T00:00:00Z"};
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QM_TINY_SPEECH_MODELS) / "good")) {
    std::filesystem::copy_file(entry.path(), model_dir / entry.path().filename());
    manifest.files.push_back({entry.path().filename().string(), std::filesystem::file_size(entry.path()), std::nullopt});
  }
  ASSERT_TRUE(write_manifest(model_dir, manifest));

  options.create_engine = nullptr;  // the program's own choice
  auto speech = sentence_at_48k();
  speech.resize(24000, 0.0f);
  script->mic = {speech, tick_of(kHush), tick_of(kHush), tick_of(kHush)};
  auto started = meetings_start(app, library, std::nullopt, options);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(wait_for_event([](const std::string& e, const OrderedJson&) { return e == kUtteranceEvent; }, 60s));
  auto stopped = meetings_stop(*library);
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_EQ((*stopped)->status, "processing");
  EXPECT_EQ(provision_calls, 0);
  EXPECT_EQ(rows("SELECT t_start_ms, t_end_ms, channel, speaker_key, text, engine FROM segments"),
            "0|500|mic|eu|dois um ok três quatro!|parakeet-ptbr-int8 (QUENTOVA, on-device)\n");
}

}  // namespace
}  // namespace qm::meetings::test
