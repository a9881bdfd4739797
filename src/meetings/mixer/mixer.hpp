#pragma once
// The two sample conversions a recording applies to every chunk (and the speech engine before recognition):
// folding interleaved channels into one, and changing the rate by linear interpolation. Pure; neither fails.
#include <cstdint>
#include <span>
#include <vector>

namespace qm::mixer {

// floor(n / c) samples, c = channels (1 when 0 or 1); sample f is the 32-bit sum of frame f's samples in order,
// started from -0.0 (so an all -0.0 frame stays -0.0), divided by c. Samples after the last whole frame are ignored.
std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels);

// Empty stays empty; equal rates or a zero rate give a copy. Otherwise ratio = source / target (double), length =
// max(1, floor(n / ratio)), and sample i interpolates between x[a] and x[b], a = floor(i * ratio), b = min(a + 1,
// n - 1), with t = (float)(i * ratio - a) in 32-bit arithmetic. No filtering.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate,
                                   std::uint32_t target_rate);

}  // namespace qm::mixer
