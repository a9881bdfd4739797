// Our WAV files read by other programs (sox, libsndfile), for the layouts a recording can end in.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "wav/wav_file.hpp"

namespace {

namespace fs = std::filesystem;
using qm::wav::WavLayout;
using qm::wav::WavWriter;

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe)) out += chunk;
  ::pclose(pipe);
  return out;
}

class WavReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-wav-readers-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(WavReaders, SoxReadsBothLayoutsSampleForSample) {
  for (auto layout : {WavLayout::compact, WavLayout::growable}) {
    auto p = dir_ / "tone.wav";
    auto writer = WavWriter::create(p, 48000, 2, layout);
    ASSERT_TRUE(writer);
    std::vector<float> left(48000), right(48000, 0.0f);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 48000.0));
    ASSERT_TRUE(writer->write_stereo(left, right));
    ASSERT_TRUE(writer->finalize());
    EXPECT_EQ(run("soxi -D '" + p.string() + "' 2>/dev/null"), "1.000000\n");
    EXPECT_EQ(run("soxi -c '" + p.string() + "' 2>/dev/null"), "2\n");
    // Left channel only, its RMS: 0.5 / sqrt(2).
    auto stat = run("sox '" + p.string() + "' -n remix 1 stat 2>&1");
    EXPECT_NE(stat.find("RMS     amplitude:     0.353"), std::string::npos) << stat;
  }
}

#ifdef QM_TEST_HOOKS
// libsndfile (installed with sox) reads an RF64 header without scanning the data, as sox does. Its C interface
// has been stable for decades; the two calls needed are declared here so no development package is required.
struct SndfileInfo {
  std::int64_t frames;
  int samplerate;
  int channels;
  int format;
  int sections;
  int seekable;
};

TEST_F(WavReaders, LibsndfileReadsTheLengthOfARecordingPast4GiB) {
  void* library = ::dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto sf_open = reinterpret_cast<void* (*)(const char*, int, SndfileInfo*)>(::dlsym(library, "sf_open"));
  auto sf_close = reinterpret_cast<int (*)(void*)>(::dlsym(library, "sf_close"));
  ASSERT_TRUE(sf_open && sf_close);

  auto p = dir_ / "long.wav";
  auto writer = WavWriter::create(p, 48000, 2, WavLayout::growable);
  ASSERT_TRUE(writer);
  const std::uint64_t frames = 48000ull * (3 * 3600 + 30 * 60);  // 3 h 30 min
  ASSERT_TRUE(writer->write_stereo(std::vector<float>{0.5f}, std::vector<float>{-0.5f}));
  ASSERT_TRUE(writer->skip_samples_for_test((frames - 1) * 2));
  ASSERT_TRUE(writer->finalize());

  SndfileInfo info{};
  constexpr int kRead = 0x10;
  void* file = sf_open(p.c_str(), kRead, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.frames, static_cast<std::int64_t>(frames));
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 2);
  constexpr int kTypeMask = 0x0FFF0000, kRf64 = 0x220000, kSubtypeMask = 0xFFFF, kFloat = 0x0006;
  EXPECT_EQ(info.format & kTypeMask, kRf64);
  EXPECT_EQ(info.format & kSubtypeMask, kFloat);
  sf_close(file);
  ::dlclose(library);
}
#endif

}  // namespace
