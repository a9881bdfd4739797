#pragma once
// Shared by the speech tests: the tiny models, their waveforms and a started runtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "meetings/parakeet/model.hpp"
#include "meetings/parakeet/runtime.hpp"

namespace qm::test::speech {

inline std::filesystem::path tiny_model(const std::string& variant) {
  return std::filesystem::path(QM_TINY_SPEECH_MODELS) / variant;
}

// The tiny encoder makes one frame of 640 samples at 16 kHz; each level picks a token of the tiny decoder.
inline constexpr std::size_t kSamplesPerFrame = 640;

inline std::vector<float> frames_at(std::initializer_list<float> levels) {
  std::vector<float> samples;
  for (float level : levels) samples.insert(samples.end(), kSamplesPerFrame, level);
  return samples;
}

// Exercises every decoding rule of the tiny decoder once: a two-frame duration that skips a "cinco", a blank,
// the marker after exactly two emitted tokens (then "três" at the same frame), a run of equal frames spoken once,
// and "quatro" with duration 0 followed by "!" at the same frame.
inline std::vector<float> sentence_samples() { return frames_at({0.2f, 0.6f, 0.0f, 0.1f, 0.3f, 0.3f, 0.3f, 0.4f, 0.0f}); }
inline constexpr const char* kSentence = "dois um ok três quatro!";

// Starts the runtime from the library next to the build's program, forgetting a failure an earlier test kept.
inline void start_runtime() {
#ifdef QM_TEST_HOOKS
  meetings::testing::forget_runtime_start_failure();
#endif
  meetings::init_onnx_runtime(std::filesystem::path(QM_RUNTIME_LIBRARY_DIR));
  ASSERT_EQ(meetings::runtime_start_failure(), std::nullopt);
}

// Every scratch folder of this test process lives under one root, removed when the process' tests end.
inline const std::filesystem::path& scratch_root() {
  static const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("qm-speech-" + std::to_string(::getpid()));
  return root;
}

class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_root(), ignored);
  }
};

inline ::testing::Environment* const kScratchCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

// A fresh folder for the running test.
inline std::filesystem::path scratch_dir(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info->name();
  for (char& c : test)
    if (c == '/') c = '_';
  auto dir = scratch_root() / (test + "-" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::filesystem::path copy_model(const std::string& variant, const std::string& name) {
  auto dir = scratch_dir(name);
  for (const auto& entry : std::filesystem::directory_iterator(tiny_model(variant)))
    std::filesystem::copy_file(entry.path(), dir / entry.path().filename());
  return dir;
}

}  // namespace qm::test::speech
