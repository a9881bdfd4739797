#include "meetings/parakeet/decoding.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace qm::meetings {
namespace {

// Durations 0..4 frames; a duration position beyond them moves on by one frame.
constexpr std::size_t kDurationCount = 5;
// At most this many tokens are emitted at one frame before the decoder is made to move on.
constexpr std::uint32_t kMaxTokensPerFrame = 4;
// Bound on a zero state: a declared shape beyond it is not a decoder we can run.
constexpr std::int64_t kMaxStateValues = std::int64_t{1} << 26;

std::string dims_text(const std::vector<std::int64_t>& dims) {
  std::string text = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(dims[i]);
  }
  return text + "]";
}

Result<DecoderState> zero_state(std::span<const DeclaredInput> inputs, std::string_view name) {
  auto dims = decoder_state_dims(inputs, name);
  if (!dims) return fail(std::move(dims.error()));
  DecoderState state;
  state.shape = {dims->first, 1, dims->third};
  state.values.assign(static_cast<std::size_t>(dims->first * dims->third), 0.0f);
  return state;
}

// Element count of a shape, or nothing when it does not fit (a shape no tensor of ours can have).
std::optional<std::size_t> element_count(std::span<const std::int64_t> shape) {
  std::size_t count = 1;
  for (std::int64_t d : shape) {
    if (d < 0) return std::nullopt;
    if (d != 0 && count > SIZE_MAX / static_cast<std::size_t>(d)) return std::nullopt;
    count *= static_cast<std::size_t>(d);
  }
  return count;
}

// The states are arrays of rank three; the decoder refuses any other rank at every step, a blank's too.
Status check_state_rank(const TensorView& view, std::string_view name) {
  if (view.shape.size() == 3) return {};
  return fail("formato incompatível de '" + std::string(name) + "': esperado um estado de 3 dimensões, veio " +
              std::to_string(view.shape.size()));
}

// Copies a step's state over the current one (no allocation once the buffer has its size).
Status take_state(const TensorView& view, std::string_view name, DecoderState& into) {
  auto count = element_count(view.shape);
  if (!count || *count != view.values.size())
    return fail("formato incompatível de '" + std::string(name) + "': a forma não corresponde aos valores");
  std::copy(view.shape.begin(), view.shape.end(), into.shape.begin());
  into.values.assign(view.values.begin(), view.values.end());
  return {};
}

}  // namespace

Result<StateDims> decoder_state_dims(std::span<const DeclaredInput> inputs, std::string_view name) {
  auto input = std::find_if(inputs.begin(), inputs.end(), [&](const DeclaredInput& i) { return i.name == name; });
  if (input == inputs.end()) return fail("entrada '" + std::string(name) + "' ausente no decoder/joint");
  if (!input->is_tensor) return fail("entrada '" + std::string(name) + "' não é um tensor");
  const auto& d = input->dims;
  if (d.size() != 3 || d[0] <= 0 || d[2] <= 0 || d[0] > kMaxStateValues / d[2])
    return fail("forma inesperada da entrada '" + std::string(name) + "': " + dims_text(d));
  return StateDims{d[0], d[2]};
}

namespace {

using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int __attribute__((vector_size(16)));
using Floats8 = float __attribute__((vector_size(32)));
using Ints8 = int __attribute__((vector_size(32)));

// Without NaN, the rule picks the last position holding the maximum: find the maximum block by block with four
// independent vector maxima (no chain of dependent compares), then look for its last position in the tail or in
// the last block that holds it. Inlined into each instruction-set variant below so the vectors get its width.
template <class Floats, class Ints, int kLanes>
[[gnu::always_inline]] inline std::size_t argmax_by_blocks(std::span<const float> values) {
  constexpr std::size_t kBlock = 256;
  constexpr std::size_t kStep = 4 * kLanes;
  const std::size_t n = values.size();
  const std::size_t whole = n - n % kBlock;
  const float* v = values.data();
  float best = -std::numeric_limits<float>::infinity();
  std::size_t best_block = whole;
  for (std::size_t b = 0; b < whole; b += kBlock) {
    Floats m0, m1, m2, m3;
    std::memcpy(&m0, v + b, sizeof m0);
    m1 = m2 = m3 = m0;
    Ints unordered = {};
    for (std::size_t i = b; i < b + kBlock; i += kStep) {
      Floats x0, x1, x2, x3;
      std::memcpy(&x0, v + i, sizeof x0);
      std::memcpy(&x1, v + i + kLanes, sizeof x1);
      std::memcpy(&x2, v + i + 2 * kLanes, sizeof x2);
      std::memcpy(&x3, v + i + 3 * kLanes, sizeof x3);
      unordered |= (x0 != x0) | (x1 != x1) | (x2 != x2) | (x3 != x3);
      m0 = x0 > m0 ? x0 : m0;
      m1 = x1 > m1 ? x1 : m1;
      m2 = x2 > m2 ? x2 : m2;
      m3 = x3 > m3 ? x3 : m3;
    }
    int any_unordered = 0;
    for (int j = 0; j < kLanes; ++j) any_unordered |= unordered[j];
    if (any_unordered) return detail::argmax_in_order(values);
    m0 = m1 > m0 ? m1 : m0;
    m2 = m3 > m2 ? m3 : m2;
    m0 = m2 > m0 ? m2 : m0;
    float block_max = m0[0];
    for (int j = 1; j < kLanes; ++j) block_max = m0[j] > block_max ? m0[j] : block_max;
    if (block_max >= best) {
      best = block_max;
      best_block = b;
    }
  }
  for (std::size_t i = whole; i < n; ++i) {
    if (v[i] != v[i]) return detail::argmax_in_order(values);
    if (v[i] > best) best = v[i];
  }
  for (std::size_t i = n; i > whole; --i)
    if (v[i - 1] == best) return i - 1;
  if (best_block < whole)
    for (std::size_t i = best_block + kBlock; i > best_block; --i)
      if (v[i - 1] == best) return i - 1;
  return 0;
}

[[gnu::target("avx2")]] std::size_t argmax_avx2(std::span<const float> values) {
  return argmax_by_blocks<Floats8, Ints8, 8>(values);
}

}  // namespace

namespace detail {

std::size_t argmax_in_order(std::span<const float> values) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (!(values[best] > values[i])) best = i;
  return best;
}

std::size_t argmax_portable(std::span<const float> values) { return argmax_by_blocks<Floats4, Ints4, 4>(values); }

}  // namespace detail

// Run once per decoder step over the whole joint output (8000+ values for the real model).
std::size_t argmax_last_wins(std::span<const float> values) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? argmax_avx2(values) : detail::argmax_portable(values);
}

Result<std::vector<std::int32_t>> decode_tdt_greedy(DecoderJointRunner& runner, FrameMatrix frames,
                                                    std::uint64_t frame_count, std::uint64_t vocab_size,
                                                    std::uint32_t blank_id, DecodeStats* stats) {
  auto state_1 = zero_state(runner.declared_inputs(), "input_states_1");
  if (!state_1) return fail(std::move(state_1.error()));
  auto state_2 = zero_state(runner.declared_inputs(), "input_states_2");
  if (!state_2) return fail(std::move(state_2.error()));

  // Never past the frames we hold, whatever count the encoder reported.
  const std::uint64_t rows =
      frames.width == 0 ? 0 : std::min<std::uint64_t>(frames.rows, frames.values.size() / frames.width);
  const std::uint64_t n = std::min(frame_count, rows);

  std::vector<std::int32_t> tokens;
  tokens.reserve(static_cast<std::size_t>(n));
  const auto blank = static_cast<std::int32_t>(blank_id);
  std::uint64_t t = 0;
  std::uint32_t at_this_frame = 0;
  while (t < n) {
    auto frame = frames.values.subspan(static_cast<std::size_t>(t) * frames.width, frames.width);
    auto step = runner.step(frame, tokens.empty() ? blank : tokens.back(), *state_1, *state_2);
    if (stats) ++stats->steps;
    if (!step) return fail(std::move(step.error()));

    // The batch axis goes: its first item holds this step's logits.
    const TensorView& out = step->logits;
    if (out.shape.empty()) return fail("saída 'outputs' do decoder/joint sem eixo de lote");
    if (out.shape[0] < 1) return fail("saída 'outputs' do decoder/joint com o eixo de lote vazio");
    auto per_item = element_count(out.shape.subspan(1));
    if (!per_item || *per_item > out.values.size()) return fail("logits do decoder fora de layout contíguo");
    if (auto ranked = check_state_rank(step->state_1, "output_states_1"); !ranked) return fail(ranked.error());
    if (auto ranked = check_state_rank(step->state_2, "output_states_2"); !ranked) return fail(ranked.error());
    const std::span<const float> logits = out.values.first(*per_item);

    const std::size_t token_scores = static_cast<std::size_t>(std::min<std::uint64_t>(vocab_size, logits.size()));
    const auto token = token_scores == 0 ? blank
                                         : static_cast<std::int32_t>(argmax_last_wins(logits.first(token_scores)));
    const std::span<const float> durations = logits.subspan(token_scores);
    const std::size_t position = durations.size() >= 2 ? argmax_last_wins(durations) : 0;
    std::uint64_t advance = position < kDurationCount ? position : 1;
    if (advance == 0 && (token == blank || at_this_frame + 1 >= kMaxTokensPerFrame)) advance = 1;

    if (token != blank) {
      if (auto kept = take_state(step->state_1, "output_states_1", *state_1); !kept) return fail(kept.error());
      if (auto kept = take_state(step->state_2, "output_states_2", *state_2); !kept) return fail(kept.error());
      tokens.push_back(token);
      ++at_this_frame;
    }
    if (advance != 0) at_this_frame = 0;
    t += advance;
  }
  return tokens;
}

}  // namespace qm::meetings
