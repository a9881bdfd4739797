/*
 * Checks downmix_to_mono and resample_linear against exact bit patterns, so the sign of zero and
 * each single-precision rounding must match. It uses tables of edge cases and two long runs
 * compared against the interpolation formula.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <numeric>
#include <vector>

#include "meetings/mixer/mixer.hpp"

namespace {

using qm::mixer::downmix_to_mono;
using qm::mixer::resample_linear;

// Compares by bits because == on floats treats -0.0 and +0.0 as equal and never matches NaN.
std::vector<std::uint32_t> bits(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (float f : v) out.push_back(std::bit_cast<std::uint32_t>(f));
  return out;
}

// Samples form frames of channels in order. 0 or 1 channels copy the input, and a trailing partial
// frame is dropped. Example: 7 samples in 2 channels make frames (1,3), (5,7) and (-2,2),
// averaging 2, 6 and 0, and the 9 is lost.
TEST(Downmix, Table) {
  struct Case {
    const char* name;
    std::vector<float> in;
    std::uint16_t channels;
    std::vector<float> out;
  };
  const Case cases[] = {
      {"empty", {}, 2, {}},
      {"channel count 0 copies", {0.5f, -0.25f, 1.0f}, 0, {0.5f, -0.25f, 1.0f}},
      {"channel count 1 copies", {0.5f, -0.25f, 1.0f}, 1, {0.5f, -0.25f, 1.0f}},
      {"7 samples in 2 channels give 3", {1, 3, 5, 7, -2, 2, 9}, 2, {2, 6, 0}},
      {"fewer samples than channels give none", {1, 2, 3}, 4, {}},
      {"3 channels", {3, 3, 3, 1, 2, 3, 0, 0, 1.5f}, 3, {3, 2, 0.5f}},
      // Summed in position order in single precision: 1e8 + 1 is still 1e8, so the 1 is lost before -1e8 comes.
      {"position order", {1e8f, 1.0f, -1e8f}, 3, {0.0f}},
      {"full scale stays in range", {1.0f, 1.0f, -1.0f, -1.0f}, 2, {1.0f, -1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bits(downmix_to_mono(c.in, c.channels)), bits(c.out));
  }
}

TEST(Downmix, SumStartsFromNegativeZero) {
  // From +0.0 an all -0.0 frame would come out +0.0.
  EXPECT_EQ(bits(downmix_to_mono(std::vector<float>{-0.0f, -0.0f, -0.0f, -0.0f}, 2)), bits({-0.0f, -0.0f}));
  EXPECT_EQ(bits(downmix_to_mono(std::vector<float>{-0.0f, -0.0f, -0.0f}, 3)), bits({-0.0f}));
  // -0.0 + 0.0 is +0.0, so a frame mixing the two signs comes out positive.
  EXPECT_EQ(bits(downmix_to_mono(std::vector<float>{-0.0f, 0.0f}, 2)), bits({0.0f}));
}

std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

// The output length is the floor of the input length times to/from, and output i samples position
// i * from/to. Example: 5 samples from 48000 to 32000 give 3 outputs at positions 0, 1.5 and 3.
// Equal rates, or either rate 0, copy the input.
TEST(Resample, Table) {
  struct Case {
    const char* name;
    std::vector<float> in;
    std::uint32_t from;
    std::uint32_t to;
    std::vector<float> out;
  };
  const Case cases[] = {
      {"empty", {}, 44100, 48000, {}},
      {"equal rates copy", {0.1f, -0.2f}, 48000, 48000, {0.1f, -0.2f}},
      {"source rate 0 copies", {0.1f, -0.2f}, 0, 48000, {0.1f, -0.2f}},
      {"target rate 0 copies", {0.1f, -0.2f}, 48000, 0, {0.1f, -0.2f}},
      {"one sample up 8000 to 48000 gives 6 copies", {0.3f}, 8000, 48000, std::vector<float>(6, 0.3f)},
      {"one sample down keeps at least one", {0.3f}, 48000, 16000, {0.3f}},
      // ratio 1/4: exact interpolation, and past the last input the right index is clamped.
      {"12000 to 48000", {0, 4, 8}, 12000, 48000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8}},
      {"length is the floor", {0, 1, 2, 3, 4}, 48000, 32000, {0, 1.5f, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bits(resample_linear(c.in, c.from, c.to)), bits(c.out));
  }
}

// Positions 3i are whole numbers, so each output is exactly an input sample. The shifted, scaled
// ramp keeps values from matching their index.
TEST(Resample, DecimationBy3PicksEveryThirdSample) {
  auto in = ramp(48000);
  for (auto& x : in) x = x * 0.5f - 7.0f;
  auto out = resample_linear(in, 48000, 16000);
  ASSERT_EQ(out.size(), 16000u);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], in[3 * i]) << i;
}

TEST(Resample, UpsamplingEndsOnTheLastInputSample) {
  std::vector<float> in(4410);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i % 17) * 0.125f - 1.0f;
  in.back() = 0.625f;
  auto out = resample_linear(in, 44100, 48000);
  ASSERT_EQ(out.size(), 4800u);
  // The last output sits at 4409.08125: both indices are 4409, so it equals the last input exactly.
  EXPECT_EQ(out.back(), 0.625f);
  // An interior sample follows the formula in single precision: p = 100 * 0.91875 = 91.875.
  const float t = static_cast<float>(100 * (44100.0 / 48000.0) - 91.0);
  EXPECT_EQ(out[100], (1.0f - t) * in[91] + t * in[92]);
}

}  // namespace
