#pragma once
// The decoder/joint step on the runtime session, and the readers of session outputs shared with the window code.
#include <array>
#include <chrono>
#include <string>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "meetings/parakeet/decoding.hpp"
#include "meetings/parakeet/model.hpp"

namespace qm::meetings {

// Shape and values of one output, checked to be a tensor of the wanted element type. Both views belong to the
// value and live as long as it does; nothing is allocated.
template <class T>
struct OutputView {
  std::span<const std::int64_t> shape;
  std::span<const T> values;
};

template <class T>
Result<OutputView<T>> read_output(const Ort::Value& value, std::string_view name, std::string_view session_label);

// Runs "decoder_joint" with our own input buffers, made once per window and refilled at every step.
class OnnxJointRunner final : public DecoderJointRunner {
 public:
  // session_time, when given, accumulates the time spent inside the session's runs.
  OnnxJointRunner(ParakeetModel& model, std::size_t frame_width, std::chrono::nanoseconds* session_time = nullptr);

  std::span<const DeclaredInput> declared_inputs() const override { return model_.decoder_joint_inputs; }
  Result<JointStep> step(std::span<const float> frame, std::int32_t previous_token, const DecoderState& state_1,
                         const DecoderState& state_2) override;

 private:
  // Input values over our buffers; a state's value is made again only when its buffer or shape changed.
  struct BoundState {
    const float* data = nullptr;
    std::array<std::int64_t, 3> shape{};
    Ort::Value value{nullptr};
  };
  Status bind_state(BoundState& bound, const DecoderState& state);

  ParakeetModel& model_;
  std::chrono::nanoseconds* session_time_;
  Ort::MemoryInfo memory_{nullptr};
  std::vector<float> frame_;
  std::int32_t previous_ = 0;
  std::int32_t target_length_ = 1;
  std::array<std::int64_t, 3> frame_shape_{};
  std::array<std::int64_t, 2> previous_shape_{1, 1};
  std::array<std::int64_t, 1> target_length_shape_{1};
  BoundState state_1_;
  BoundState state_2_;
  // Frame, previous token and target length, made once and refilled in place.
  std::array<Ort::Value, 3> inputs_{Ort::Value{nullptr}, Ort::Value{nullptr}, Ort::Value{nullptr}};
  std::vector<Ort::Value> outputs_;
  std::ptrdiff_t logits_index_;
  std::ptrdiff_t state_1_index_;
  std::ptrdiff_t state_2_index_;
  bool ready_ = false;
  bool outputs_filled_ = false;  // outputs_ hold the values of the last successful run
  std::string setup_error_;
};

}  // namespace qm::meetings
