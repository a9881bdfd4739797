/*
 * Runs one decoder/joint step per call on the model's session and reads typed views over session
 * outputs. The constructor makes three input tensors over the runner's own buffers (frame,
 * previous token, target length); if that fails, the error is kept and every step returns it. Each
 * step refills those buffers, rebinds the two state tensors only when their buffer or shape
 * changed, and runs the session asking for every declared output. It then returns spans that point
 * into outputs_, which the next step writes over or replaces.
 */
#include "meetings/parakeet/joint_runner.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace qm::meetings {
namespace {

// Maps an element type to the runtime's type code and to the name used in error text. Only float
// and int64 are specialised, so read_output for any other type does not compile.
template <class T>
struct ElementType;
template <>
struct ElementType<float> {
  static constexpr ONNXTensorElementDataType value = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  static constexpr const char* name = "float32";
};
template <>
struct ElementType<std::int64_t> {
  static constexpr ONNXTensorElementDataType value = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
  static constexpr const char* name = "int64";
};

using Clock = std::chrono::steady_clock;

}  // namespace

// Checks that the value is a tensor of T, then derives the element count from the shape. For
// example, shape {1, 5, 1025} gives 5125 values. With a count of 0, only the shape is returned and
// the data pointer is never asked for.
template <class T>
Result<OutputView<T>> read_output(const Ort::Value& value, std::string_view name, std::string_view session_label) {
  const OrtApi& api = Ort::GetApi();
  // Turns a runtime status into failure text and releases the status, so each error path frees it
  // exactly once.
  const auto runtime_error = [&](OrtStatus* status) {
    std::string message = api.GetErrorMessage(status);
    api.ReleaseStatus(status);
    return fail(std::move(message));
  };
  int is_tensor = 0;
  if (OrtStatus* status = api.IsTensor(value, &is_tensor)) return runtime_error(status);
  if (!is_tensor)
    return fail("a saída '" + std::string(name) + "' do " + std::string(session_label) + " não é um tensor");
  ONNXTensorElementDataType type{};
  const std::int64_t* dims = nullptr;
  std::size_t rank = 0;
  if (OrtStatus* status = api.GetTensorElementTypeAndShapeDataReference(value, &type, &dims, &rank))
    return runtime_error(status);
  if (type != ElementType<T>::value)
    return fail("a saída '" + std::string(name) + "' do " + std::string(session_label) + " não é um tensor de " +
                ElementType<T>::name);
  std::size_t count = 1;
  // A dimension that is zero or negative contributes 0, so a shape such as {1, -1, 1025} yields an
  // empty view rather than a huge count.
  for (std::size_t i = 0; i < rank; ++i) count *= dims[i] > 0 ? static_cast<std::size_t>(dims[i]) : 0;
  OutputView<T> view;
  view.shape = std::span<const std::int64_t>(dims, rank);
  if (count == 0) return view;
  void* data = nullptr;
  // The view exposes the data only as const; the cast exists because the C API takes a mutable
  // value.
  if (OrtStatus* status = api.GetTensorMutableData(const_cast<OrtValue*>(static_cast<const OrtValue*>(value)), &data))
    return runtime_error(status);
  view.values = std::span<const T>(static_cast<const T*>(data), count);
  return view;
}

// The template is defined only in this file, so these two instantiations are what other callers
// link against.
template Result<OutputView<float>> read_output<float>(const Ort::Value&, std::string_view, std::string_view);
template Result<OutputView<std::int64_t>> read_output<std::int64_t>(const Ort::Value&, std::string_view,
                                                                     std::string_view);

// outputs_ gets one empty slot per declared output. An index is -1 when the model lacks that name,
// and step checks this before use.
OnnxJointRunner::OnnxJointRunner(ParakeetModel& model, std::size_t frame_width,
                                 std::chrono::nanoseconds* session_time)
    : model_(model),
      session_time_(session_time),
      frame_(frame_width, 0.0f),
      frame_shape_{1, static_cast<std::int64_t>(frame_width), 1},
      outputs_(model.decoder_joint.output_names.size()),
      logits_index_(model.decoder_joint.output_index("outputs")),
      state_1_index_(model.decoder_joint.output_index("output_states_1")),
      state_2_index_(model.decoder_joint.output_index("output_states_2")) {
  // The tensors wrap frame_, previous_ and target_length_ without copying, so refilling those
  // buffers changes what the next run reads; frame_ is never resized.
  try {
    memory_ = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
    inputs_[0] = Ort::Value::CreateTensor<float>(memory_, frame_.data(), frame_.size(), frame_shape_.data(), 3);
    inputs_[1] = Ort::Value::CreateTensor<std::int32_t>(memory_, &previous_, 1, previous_shape_.data(), 2);
    inputs_[2] = Ort::Value::CreateTensor<std::int32_t>(memory_, &target_length_, 1, target_length_shape_.data(), 1);
    ready_ = true;
  } catch (const Ort::Exception& e) {
    // ready_ stays false, and step reports this text instead of running.
    setup_error_ = e.what();
  }
}

// Reuses the tensor when the state still has the same buffer and shape; a reallocated vector or a
// new shape makes a new one. On failure the value is cleared, so the next call rebuilds it instead
// of reusing a stale tensor.
Status OnnxJointRunner::bind_state(BoundState& bound, const DecoderState& state) {
  if (bound.value && bound.data == state.values.data() && bound.shape == state.shape) return {};
  try {
    // The runtime only reads inputs; its API takes a mutable pointer all the same.
    bound.value = Ort::Value::CreateTensor<float>(memory_, const_cast<float*>(state.values.data()),
                                                  state.values.size(), state.shape.data(), 3);
  } catch (const Ort::Exception& e) {
    bound.value = Ort::Value{nullptr};
    return fail(e.what());
  }
  bound.data = state.values.data();
  bound.shape = state.shape;
  return {};
}

Result<JointStep> OnnxJointRunner::step(std::span<const float> frame, std::int32_t previous_token,
                                        const DecoderState& state_1, const DecoderState& state_2) {
  if (!ready_) return fail(setup_error_);
  // At most frame_.size() floats are copied; a longer frame is cut.
  std::copy_n(frame.begin(), std::min(frame.size(), frame_.size()), frame_.begin());
  previous_ = previous_token;
  if (auto bound = bind_state(state_1_, state_1); !bound) return fail(bound.error());
  if (auto bound = bind_state(state_2_, state_2); !bound) return fail(bound.error());

  // The order of these names must match run_inputs position by position.
  static constexpr const char* kInputNames[] = {"encoder_outputs", "targets", "target_length", "input_states_1",
                                                "input_states_2"};
  // The run takes the values as an array; the two states are borrowed into it for this run only.
  const OrtValue* run_inputs[5] = {inputs_[0], inputs_[1], inputs_[2], state_1_.value, state_2_.value};
  const auto started = session_time_ ? Clock::now() : Clock::time_point();
  const auto run = [&] {
    return Ort::GetApi().Run(model_.decoder_joint.session, nullptr, kInputNames, run_inputs, 5,
                             model_.decoder_joint.output_name_pointers.data(), outputs_.size(),
                             reinterpret_cast<OrtValue**>(outputs_.data()));
  };
  // The outputs of the previous step are handed back to be written over: the shapes repeat from step to step, and
  // this spares an allocation and a release of every output at every step. A model whose output shapes change
  // refuses them; that run is repeated with empty slots.
  OrtStatus* status = run();
  // The retry happens only when the slots held earlier outputs; a failure with empty slots is
  // reported as is.
  if (status && outputs_filled_) {
    Ort::GetApi().ReleaseStatus(status);
    for (auto& output : outputs_) output = Ort::Value{nullptr};
    status = run();
  }
  // After a failed step the flag is false, so the next failure is reported without a second run.
  outputs_filled_ = status == nullptr;
  // The measured time covers both runs when a retry happened.
  if (session_time_) *session_time_ += Clock::now() - started;
  if (status) {
    std::string message = Ort::GetApi().GetErrorMessage(status);
    Ort::GetApi().ReleaseStatus(status);
    return fail("decoder/joint falhou: " + message);
  }

  if (logits_index_ < 0) return fail("saída 'outputs' ausente no decoder/joint");
  auto logits = read_output<float>(outputs_[logits_index_], "outputs", "decoder/joint");
  if (!logits) return fail(std::move(logits.error()));
  if (state_1_index_ < 0) return fail("saída 'output_states_1' ausente no decoder/joint");
  auto s1 = read_output<float>(outputs_[state_1_index_], "output_states_1", "decoder/joint");
  if (!s1) return fail(std::move(s1.error()));
  if (state_2_index_ < 0) return fail("saída 'output_states_2' ausente no decoder/joint");
  auto s2 = read_output<float>(outputs_[state_2_index_], "output_states_2", "decoder/joint");
  if (!s2) return fail(std::move(s2.error()));
  // The returned step borrows spans into outputs_ and holds no copy.
  return JointStep{{logits->shape, logits->values}, {s1->shape, s1->values}, {s2->shape, s2->values}};
}

}  // namespace qm::meetings
