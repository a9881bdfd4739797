/*
 * Tests decode_tdt_greedy, which walks encoder frames, asks a decoder/joint runner for token and
 * duration logits at each step, and collects the emitted token ids. ScriptedJoint stands in for
 * the runner. It answers a fixed list of steps and records the frame, previous token and states it
 * was given, so each table row checks both the tokens and the path the decoder took. Each step's
 * logits hold kVocab token scores followed by duration scores. Failure rows check the exact text
 * for bad declared inputs, bad outputs and runner errors. The argmax tests pin the tie rule and
 * require every argmax form to agree with the in-order reading.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "meetings/parakeet/decoding.hpp"

namespace {

using qm::meetings::DeclaredInput;
using qm::meetings::DecoderJointRunner;
using qm::meetings::DecoderState;
using qm::meetings::JointStep;

// The blank is the last vocabulary id, so logit position 3 scores the blank.
constexpr std::uint64_t kVocab = 4;  // tokens 0..2 and the blank
constexpr std::int32_t kBlank = 3;

// What one scripted decoder/joint step answers.
struct Step {
  // Token logits then duration logits for batch item zero, with further rows following when
  // logits_shape declares them.
  std::vector<float> logits;
  std::optional<std::vector<std::int64_t>> logits_shape;  // none: {1, number of logits}
  std::vector<std::int64_t> state_1_shape;                // empty: the shape it was given
  // When set, the step fails with this text instead of answering.
  std::optional<std::string> error;
};

// Token `id` with duration position `duration` (one-hot logits over the vocabulary and five durations).
Step token(int id, int duration) {
  Step step;
  // Nine logits, four token scores then five duration scores; for example token(1, 2) sets
  // positions 1 and 6.
  step.logits.assign(kVocab + 5, 0.0f);
  step.logits[id] = 1.0f;
  step.logits[kVocab + duration] = 1.0f;
  return step;
}
Step blank(int duration) { return token(kBlank, duration); }
using Shape = std::vector<std::int64_t>;
// Keeps the default logits shape {1, n} and returns the states in the shapes they came in.
Step raw(std::vector<float> logits) { return Step{std::move(logits), {}, {}, {}}; }
// Lets output state 1 come back in another shape, to exercise the decoder's rank check.
Step with_state_1_shape(Step step, std::vector<std::int64_t> shape) {
  step.state_1_shape = std::move(shape);
  return step;
}

// Plays a script of steps and records what the decoder fed it. Each emitted state comes back as the state given
// plus 1 (state 1) or plus 2 (state 2), so the states received tell how often they were carried over.
class ScriptedJoint final : public DecoderJointRunner {
 public:
  // Both state inputs are tensors with a fixed first dimension and a dynamic middle one;
  // LaterWindowsStartFromZeroStatesAndBlank shows the decoder building state 1 from this as shape
  // {2, 1, 3}.
  std::vector<DeclaredInput> inputs = {{"input_states_1", true, {2, -1, 3}}, {"input_states_2", true, {1, -1, 2}}};
  std::vector<Step> script;

  std::vector<int> frames_seen;  // the frame index (each frame's first value is its index)
  std::vector<std::int32_t> previous_seen;
  std::vector<std::pair<float, float>> states_seen;
  std::vector<std::array<std::int64_t, 3>> state_1_shapes_seen;

  std::span<const DeclaredInput> declared_inputs() const override { return inputs; }

  qm::Result<JointStep> step(std::span<const float> frame, std::int32_t previous, const DecoderState& s1,
                             const DecoderState& s2) override {
    // indexed_frames stores each frame's index in its first value, so this records which frame was
    // fed.
    frames_seen.push_back(static_cast<int>(frame[0]));
    previous_seen.push_back(previous);
    // Only the first value of each state is kept; it grows by 1 or 2 each time an emitted step's
    // states are carried into the next call.
    states_seen.emplace_back(s1.values.at(0), s2.values.at(0));
    state_1_shapes_seen.push_back(s1.shape);
    // Calls past the end of the script fail, so a decoder that calls too often fails the test
    // instead of reading out of range.
    if (next_ >= script.size()) return qm::fail("script exhausted");
    const Step& now = script[next_++];
    if (now.error) return qm::fail(*now.error);
    // Without an explicit shape the logits count as a single batch row.
    logits_shape_ = now.logits_shape.value_or(
        std::vector<std::int64_t>{1, static_cast<std::int64_t>(now.logits.size())});
    out_1_ = s1.values;
    for (float& v : out_1_) v += 1.0f;
    out_2_ = s2.values;
    for (float& v : out_2_) v += 2.0f;
    // An empty state_1_shape echoes the input shape; a set one replaces it for this step only.
    out_1_shape_ = now.state_1_shape.empty() ? std::vector<std::int64_t>(s1.shape.begin(), s1.shape.end())
                                             : now.state_1_shape;
    out_2_shape_.assign(s2.shape.begin(), s2.shape.end());
    return JointStep{{logits_shape_, now.logits}, {out_1_shape_, out_1_}, {out_2_shape_, out_2_}};
  }

 private:
  std::size_t next_ = 0;
  std::vector<std::int64_t> logits_shape_, out_1_shape_, out_2_shape_;
  std::vector<float> out_1_, out_2_;
};

// `rows` frames of width 2 whose first value is the frame index.
std::vector<float> indexed_frames(std::size_t rows) {
  // The second value of each frame stays 0.5 and no check reads it.
  std::vector<float> values(rows * 2, 0.5f);
  for (std::size_t t = 0; t < rows; ++t) values[t * 2] = static_cast<float>(t);
  return values;
}

struct DecodeCase {
  std::string name;
  std::vector<Step> script;
  std::size_t rows;
  // Number of frames the decoder is told to walk, which may differ from rows.
  std::uint64_t frame_count;
  std::vector<std::int32_t> tokens;
  std::vector<int> frames;
  // Previous token fed at each step; left empty when a row does not check it.
  std::vector<std::int32_t> previous;
  std::vector<std::pair<float, float>> states;  // first value of state 1 and state 2 at each step
};
// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

// stats.steps must equal the number of joint calls seen, so every call counts as a step.
TEST_P(Decoding, FollowsTheGreedyRules) {
  const DecodeCase& c = GetParam();
  ScriptedJoint joint;
  joint.script = c.script;
  auto frames = indexed_frames(c.rows);
  qm::meetings::DecodeStats stats;
  auto tokens = qm::meetings::decode_tdt_greedy(joint, {frames, c.rows, 2}, c.frame_count, kVocab, kBlank, &stats);
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(*tokens, c.tokens);
  EXPECT_EQ(joint.frames_seen, c.frames);
  EXPECT_EQ(stats.steps, c.frames.size());
  if (!c.previous.empty()) {
    EXPECT_EQ(joint.previous_seen, c.previous);
  }
  if (!c.states.empty()) {
    EXPECT_EQ(joint.states_seen, c.states);
  }
}

using S = std::pair<float, float>;

// A blank moves one frame even with duration 0 and carries neither states nor previous token.
// Durations add up: 0, 1, 3, 6, 10 for durations 1 to 4. Four tokens at one frame force a move on,
// and the count restarts at the new frame. Ties go to the higher token id (blank over token) and
// the later duration. Four logits mean duration zero, one duration logit counts as zero, and
// duration position five or above moves one frame. Empty logits act as a blank, decoding ends at
// the last real frame, and the last step may jump past it.
INSTANTIATE_TEST_SUITE_P(
    Table, Decoding,
    ::testing::Values(
        DecodeCase{"no_frames_no_run", {}, 3, 0, {}, {}, {}, {}},
        DecodeCase{"blank_moves_one_frame_and_keeps_state_and_previous",
                   {token(0, 1), blank(0), token(1, 1)}, 3, 3, {0, 1}, {0, 1, 2}, {kBlank, 0, 0},
                   {S{0, 0}, S{1, 2}, S{1, 2}}},
        DecodeCase{"states_carry_over_each_emitted_token",
                   {token(0, 1), token(1, 1), blank(1), token(2, 1)}, 4, 4, {0, 1, 2}, {0, 1, 2, 3},
                   {kBlank, 0, 1, 1}, {S{0, 0}, S{1, 2}, S{2, 4}, S{2, 4}}},
        DecodeCase{"token_with_duration_two_skips_a_frame", {token(0, 2), token(1, 1)}, 3, 3, {0, 1}, {0, 2}, {}, {}},
        DecodeCase{"durations_one_to_four", {token(0, 1), token(1, 2), token(2, 3), token(0, 4), token(1, 1)}, 11, 11,
                   {0, 1, 2, 0, 1}, {0, 1, 3, 6, 10}, {}, {}},
        DecodeCase{"four_tokens_at_one_frame_then_forced_on",
                   {token(0, 0), token(1, 0), token(2, 0), token(0, 0), token(1, 1)}, 2, 2, {0, 1, 2, 0, 1},
                   {0, 0, 0, 0, 1}, {kBlank, 0, 1, 2, 0}, {}},
        DecodeCase{"count_at_a_frame_restarts_after_moving_on",
                   {token(0, 0), token(1, 1), token(2, 0), token(0, 0), token(1, 0), token(2, 0)}, 2, 2,
                   {0, 1, 2, 0, 1, 2}, {0, 0, 1, 1, 1, 1}, {}, {}},
        DecodeCase{"equal_token_logits_take_the_higher_id_and_equal_durations_the_later",
                   {raw({2, 2, 0, 0, 0, 5, 0, 5, 0}), blank(1)}, 4, 4, {1}, {0, 3}, {}, {}},
        DecodeCase{"equal_blank_and_token_take_the_blank",
                   {raw({0, 0, 2, 2, 0, 1, 0, 0, 0}), raw({0, 0, 2, 2, 0, 1, 0, 0, 0})}, 2, 2, {}, {0, 1}, {}, {}},
        DecodeCase{"logits_of_vocabulary_width_have_duration_zero",
                   {raw({0, 1, 0, 0}), raw({0, 0, 0, 1})}, 1, 1, {1}, {0, 0}, {kBlank, 1}, {}},
        DecodeCase{"one_duration_logit_counts_as_duration_zero",
                   {raw({0, 1, 0, 0, 9}), raw({0, 0, 0, 1, 9})}, 1, 1, {1}, {0, 0}, {}, {}},
        DecodeCase{"duration_position_five_or_more_moves_one_frame",
                   {raw({1, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0}), raw({0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9})}, 2, 2, {0, 1},
                   {0, 1}, {}, {}},
        DecodeCase{"empty_output_is_a_blank_moving_one_frame",
                   {raw({}), raw({})}, 2, 2, {}, {0, 1}, {kBlank, kBlank}, {S{0, 0}, S{0, 0}}},
        DecodeCase{"batch_item_zero_only",
                   {Step{{0, 1, 0, 0, 0, 1, 0, 0, 0, /*second item*/ 1, 0, 0, 0, 0, 0, 0, 0, 9}, Shape{2, 9}, {}, {}}}, 1,
                   1, {1}, {0}, {}, {}},
        DecodeCase{"frame_count_beyond_the_frames_stops_at_the_last_frame", {token(0, 1), token(1, 1)}, 2, 40, {0, 1},
                   {0, 1}, {}, {}},
        DecodeCase{"last_step_may_overshoot", {token(0, 4)}, 2, 2, {0}, {0}, {}, {}}),
    [](const auto& info) { return info.param.name; });

struct FailureCase {
  std::string name;
  std::vector<DeclaredInput> inputs;
  std::vector<Step> script;
  std::uint64_t frame_count;
  std::string error;
  // Joint calls made before the failure; 0 means the declared inputs were refused before any step.
  std::size_t steps;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DecodingFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DecodingFailure, EndsWithItsText) {
  const FailureCase& c = GetParam();
  ScriptedJoint joint;
  // An empty inputs list keeps the default, well-formed declaration.
  if (!c.inputs.empty()) joint.inputs = c.inputs;
  joint.script = c.script;
  auto frames = indexed_frames(4);
  auto tokens = qm::meetings::decode_tdt_greedy(joint, {frames, 4, 2}, c.frame_count, kVocab, kBlank);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error(), c.error);
  EXPECT_EQ(joint.frames_seen.size(), c.steps);
}

// Declares an unrelated input and only the second state, so the first state is the one reported
// missing.
const std::vector<DeclaredInput> kOnlySecondState = {{"encoder_outputs", true, {1, 2, 1}},
                                                     {"input_states_2", true, {2, -1, 3}}};
const std::vector<DeclaredInput> kOnlyFirstState = {{"input_states_1", true, {2, -1, 3}}};

// Declared inputs are checked before any step, even with frame_count 0, so those rows see no joint
// call; a state with a dynamic first dimension or a rank other than three is refused with its
// shape in the text. Output problems surface at the first step: a runner error passes through
// unchanged, logits with no axes or an empty batch fail, and a rank-two output state fails even
// after a blank, whose states are otherwise not carried over.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodingFailure,
    ::testing::Values(
        FailureCase{"missing_state_input_fails_even_without_frames", kOnlySecondState, {}, 0,
                    "entrada 'input_states_1' ausente no decoder/joint", 0},
        FailureCase{"missing_second_state_input", kOnlyFirstState, {}, 2,
                    "entrada 'input_states_2' ausente no decoder/joint", 0},
        FailureCase{"state_input_not_a_tensor",
                    {{"input_states_1", false, {}}, {"input_states_2", true, {2, -1, 3}}}, {}, 2,
                    "entrada 'input_states_1' não é um tensor", 0},
        FailureCase{"dynamic_first_dimension",
                    {{"input_states_1", true, {-1, -1, 640}}, {"input_states_2", true, {2, -1, 640}}}, {}, 2,
                    "forma inesperada da entrada 'input_states_1': [-1, -1, 640]", 0},
        FailureCase{"state_input_of_rank_two",
                    {{"input_states_1", true, {2, -1, 3}}, {"input_states_2", true, {2, 640}}}, {}, 2,
                    "forma inesperada da entrada 'input_states_2': [2, 640]", 0},
        FailureCase{"runner_error_passes_unchanged", {}, {Step{{}, {}, {}, "decoder/joint falhou: boom"}}, 2,
                    "decoder/joint falhou: boom", 1},
        FailureCase{"logits_without_axes", {}, {Step{{1}, std::vector<std::int64_t>{}, {}, {}}}, 2,
                    "saída 'outputs' do decoder/joint sem eixo de lote", 1},
        FailureCase{"logits_with_empty_batch", {}, {Step{{}, Shape{0, 9}, {}, {}}}, 2,
                    "saída 'outputs' do decoder/joint com o eixo de lote vazio", 1},
        FailureCase{"output_state_of_rank_two", {}, {with_state_1_shape(token(0, 1), {2, 3})}, 2,
                    "formato incompatível de 'output_states_1': esperado um estado de 3 dimensões, veio 2", 1},
        FailureCase{"output_state_of_rank_two_fails_on_a_blank_too", {}, {with_state_1_shape(blank(1), {2, 3})}, 2,
                    "formato incompatível de 'output_states_1': esperado um estado de 3 dimensões, veio 2", 1}),
    [](const auto& info) { return info.param.name; });

// Two decodes on one runner: the second starts again from a blank previous token and zero states,
// not from where the first stopped.
TEST(Decoding, LaterWindowsStartFromZeroStatesAndBlank) {
  ScriptedJoint joint;
  joint.script = {token(0, 1), token(1, 1)};
  auto frames = indexed_frames(1);
  ASSERT_TRUE(qm::meetings::decode_tdt_greedy(joint, {frames, 1, 2}, 1, kVocab, kBlank));
  ASSERT_TRUE(qm::meetings::decode_tdt_greedy(joint, {frames, 1, 2}, 1, kVocab, kBlank));
  EXPECT_EQ(joint.previous_seen, (std::vector<std::int32_t>{kBlank, kBlank}));
  EXPECT_EQ(joint.states_seen, (std::vector<S>{S{0, 0}, S{0, 0}}));
  EXPECT_EQ(joint.state_1_shapes_seen.front(), (std::array<std::int64_t, 3>{2, 1, 3}));
}

TEST(Argmax, TakesTheLastOfEqualBest) {
  const std::vector<std::pair<std::vector<float>, std::size_t>> cases = {
      {{}, 0}, {{1}, 0}, {{1, 1}, 1}, {{3, 1, 3, 2}, 2}, {{5, 1, 2}, 0}, {{-1, -2, -1}, 2}, {{0.0f, -0.0f}, 1}};
  for (const auto& [values, best] : cases) EXPECT_EQ(qm::meetings::argmax_last_wins(values), best);
}

// The vector forms must give exactly what reading the values one by one gives: long inputs with many ties, the
// maximum in the last block or in the tail, negative zeros, infinities and NaN.
TEST(Argmax, VectorFormsAgreeWithTheRuleReadInOrder) {
  // A fixed-seed linear congruential generator makes every run see the same inputs; the top 24
  // bits of each state are returned.
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const float specials[] = {0.0f, -0.0f, std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  // Sizes straddle 256 and 512 and include lengths that are not multiples of either.
  const std::size_t sizes[] = {0, 1, 5, 255, 256, 257, 511, 512, 700, 1030, 8198};
  for (std::size_t size : sizes)
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<float> values(size);
      for (float& v : values) v = static_cast<float>(next() % 7) - 3.0f;  // few distinct values: many ties
      // Every third trial plants one special value, NaN included, at a random position.
      if (size > 0 && trial % 3 == 0) values[next() % size] = specials[next() % std::size(specials)];
      // Trials with remainder 1 modulo 5 place a clear maximum of 9 in the last 300 positions, for
      // example index 400 to 699 when size is 700.
      if (size > 0 && trial % 5 == 1) values[size - 1 - next() % std::min<std::size_t>(size, 300)] = 9.0f;
      // argmax_in_order is the reference; both other forms must match it exactly, including the
      // NaN and signed-zero cases.
      const std::size_t expected = qm::meetings::detail::argmax_in_order(values);
      ASSERT_EQ(qm::meetings::detail::argmax_portable(values), expected) << "size " << size << " trial " << trial;
      ASSERT_EQ(qm::meetings::argmax_last_wins(values), expected) << "size " << size << " trial " << trial;
    }
}

}  // namespace
