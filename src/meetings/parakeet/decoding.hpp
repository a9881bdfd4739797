#pragma once
// Greedy decoding of a token-and-duration transducer (TDT): one decoder/joint step at a time over the encoder
// frames of one window, always taking the best token and the best duration.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace qm::meetings {

// One declared input of the decoder/joint session, as the runtime reports it (a dynamic dimension is -1).
struct DeclaredInput {
  std::string name;
  bool is_tensor = true;
  std::vector<std::int64_t> dims;
};

struct StateDims {
  std::int64_t first = 0;
  std::int64_t third = 0;
};

// The first and third declared dimensions of a recurrent-state input, which the zero state of every window takes.
Result<StateDims> decoder_state_dims(std::span<const DeclaredInput> inputs, std::string_view name);

// A recurrent state of the decoder: rank three, row-major.
struct DecoderState {
  std::array<std::int64_t, 3> shape{};
  std::vector<float> values;
};

// A float tensor handed back by one step; it stays valid until the runner's next step.
struct TensorView {
  std::span<const std::int64_t> shape;
  std::span<const float> values;
};

struct JointStep {
  TensorView logits;  // "outputs": a batch axis, then any axes
  TensorView state_1;
  TensorView state_2;
};

// One decoder/joint step, kept apart from the runtime so the decoding rules can be driven by hand-made outputs.
class DecoderJointRunner {
 public:
  virtual ~DecoderJointRunner() = default;
  virtual std::span<const DeclaredInput> declared_inputs() const = 0;
  // Runs the network on one encoder frame with the previous token and the current states. Errors are the final
  // texts ("decoder/joint falhou: …", a missing output, an output of another element type).
  virtual Result<JointStep> step(std::span<const float> frame, std::int32_t previous_token,
                                 const DecoderState& state_1, const DecoderState& state_2) = 0;
};

// The encoder vectors of one window: rows × width floats, row t being frame t.
struct FrameMatrix {
  std::span<const float> values;
  std::size_t rows = 0;
  std::size_t width = 0;
};

struct DecodeStats {
  std::uint64_t steps = 0;
};

// The token ids of one window. frame_count is the encoder's own count; frames beyond the matrix are never read,
// whatever that count says.
Result<std::vector<std::int32_t>> decode_tdt_greedy(DecoderJointRunner& runner, FrameMatrix frames,
                                                    std::uint64_t frame_count, std::uint64_t vocab_size,
                                                    std::uint32_t blank_id, DecodeStats* stats = nullptr);

// The position of the best value: scanning in order, a later value takes over unless the best so far is strictly
// greater, so among equal best values the last one wins. Empty input gives 0.
std::size_t argmax_last_wins(std::span<const float> values);

namespace detail {
// The rule read one value after the other (also what settles input with NaN), and the vector form used on
// processors without AVX2. Exposed so both can be checked against each other on any machine.
std::size_t argmax_in_order(std::span<const float> values);
std::size_t argmax_portable(std::span<const float> values);
}  // namespace detail

}  // namespace qm::meetings
