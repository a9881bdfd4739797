/*
 * Implements the two conversions of mixer.hpp over float spans: averaging interleaved frames to
 * mono, and resampling by linear interpolation.
 */
#include "meetings/mixer/mixer.hpp"

#include <algorithm>
#include <cmath>

namespace qm::mixer {

std::vector<float> downmix_to_mono(std::span<const float> samples, std::uint16_t channels) {
  // Zero channels count as one, so the divisor is never zero.
  const std::size_t c = channels <= 1 ? 1 : channels;
  const std::size_t frames = samples.size() / c;
  std::vector<float> out(frames);
  const float divisor = static_cast<float>(c);
  const float* in = samples.data();
  if (c == 1) {
    // Adding to -0.0f gives the same bits as the general loop's sum started at -0.0f, so the one-
    // and two-channel shortcuts match it exactly.
    for (std::size_t f = 0; f < frames; ++f) out[f] = (-0.0f + in[f]) / divisor;
    return out;
  }
  if (c == 2) {
    for (std::size_t f = 0; f < frames; ++f) out[f] = ((-0.0f + in[2 * f]) + in[2 * f + 1]) / divisor;
    return out;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = -0.0f;
    const float* frame = in + f * c;
    for (std::size_t k = 0; k < c; ++k) sum += frame[k];
    out[f] = sum / divisor;
  }
  return out;
}

std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t source_rate,
                                   std::uint32_t target_rate) {
  const std::size_t n = samples.size();
  if (n == 0) return {};
  if (source_rate == target_rate || source_rate == 0 || target_rate == 0) {
    return std::vector<float>(samples.begin(), samples.end());
  }
  const double ratio = static_cast<double>(source_rate) / static_cast<double>(target_rate);
  // Example: 480 samples from 48000 to 16000 give ratio 3 and 160 samples, with sample 1 taking
  // x[3]; 2 samples from 16000 to 48000 give 6, and samples 4 and 5 have a and b both clamped to
  // 1.
  const std::size_t length = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(static_cast<double>(n) / ratio)));
  std::vector<float> out(length);
  const float* x = samples.data();
  const std::size_t last = n - 1;
  for (std::size_t i = 0; i < length; ++i) {
    const double p = static_cast<double>(i) * ratio;
    const double floor_p = std::floor(p);
    // The clamp of a never changes a result (p stays below n); it keeps a rounding surprise from reading past x.
    const std::size_t a = std::min(static_cast<std::size_t>(floor_p), last);
    const std::size_t b = std::min(a + 1, last);
    const float t = static_cast<float>(p - floor_p);
    out[i] = (1.0f - t) * x[a] + t * x[b];
  }
  return out;
}

}  // namespace qm::mixer
