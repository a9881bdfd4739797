#pragma once
// Recognition of one window of 16 kHz speech: preprocessor → encoder → greedy decoding → text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "meetings/parakeet/model.hpp"

namespace qm::meetings {

inline constexpr std::uint32_t kModelSampleRate = 16000;
// 20 s: the longest audio one run of the sessions is given.
inline constexpr std::size_t kWindowSamples = 320000;

// Where the time of one window went (for the benchmark).
struct WindowTimings {
  std::chrono::nanoseconds total{};
  std::chrono::nanoseconds preprocessor{};
  std::chrono::nanoseconds encoder{};
  std::chrono::nanoseconds handoff{};        // reading the encoder output and laying out its frames
  std::chrono::nanoseconds decoding{};       // the whole greedy loop, decoder/joint runs included
  std::chrono::nanoseconds decoder_joint{};  // inside the decoder/joint runs only
  std::chrono::nanoseconds text{};           // tokens → text
  std::uint64_t frames = 0;
  std::uint64_t decoder_steps = 0;
  std::uint64_t tokens = 0;
};

// The text of one window of 1 to kWindowSamples samples, or an error text. The caller holds the model's lock.
Result<std::string> transcribe_window(ParakeetModel& model, std::span<const float> samples,
                                      WindowTimings* timings = nullptr);

// Lays out encoder vectors given channel by channel (width rows of `rows` values) as one row of `width` values per
// frame. Both spans hold width × rows values.
void frames_from_channels(std::span<const float> channels, std::size_t width, std::size_t rows,
                          std::span<float> frames);

// Pieces of the ids in order (ids without a piece add nothing), every run of white space made one space, and no
// space at either end.
std::string tokens_to_text(std::span<const std::int32_t> tokens, const std::vector<std::string>& vocab);

}  // namespace qm::meetings
