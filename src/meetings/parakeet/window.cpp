/*
 * Runs one audio window through the model's preprocessor and encoder sessions. It then rearranges
 * the encoder's channel-by-channel output into one row per frame, hands those frames to greedy TDT
 * decoding through an ONNX joint runner, and turns the token ids into text. Every session run goes
 * through run_session, which turns runtime exceptions into error results and adds its time to an
 * optional timing field. Output tensors are found by name and checked with read_output before use,
 * and the preprocessor's two outputs are moved straight into the encoder as inputs. Timings
 * accumulate only when the caller passes a WindowTimings.
 */
#include "meetings/parakeet/window.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "meetings/parakeet/joint_runner.hpp"
#include "meetings/parakeet/text.hpp"

namespace qm::meetings {
namespace {

using Clock = std::chrono::steady_clock;

using Floats4 = float __attribute__((vector_size(16)));

// Runs a session asking for every declared output; the error is the runtime's text.
Result<std::vector<Ort::Value>> run_session(ModelSession& session, const char* const* input_names,
                                            const Ort::Value* inputs, std::size_t input_count,
                                            std::chrono::nanoseconds* spent) {
  // Time is added only when the run returns; a run that throws adds nothing to spent.
  const auto started = Clock::now();
  try {
    auto outputs = session.session.Run(Ort::RunOptions{nullptr}, input_names, inputs, input_count,
                                       session.output_name_pointers.data(), session.output_name_pointers.size());
    if (spent) *spent += Clock::now() - started;
    return outputs;
  } catch (const Ort::Exception& e) {
    return fail(e.what());
  }
}

}  // namespace

// Element (channel d, frame t) sits at src[d * rows + t] and goes to dst[t * width + d]. For the
// real model's 1024 × 250 window, rows4 is 248 and width4 is 1024, so the blocks cover 248 frames
// and the edge loop writes the last 2.
void frames_from_channels(std::span<const float> channels, std::size_t width, std::size_t rows,
                          std::span<float> frames) {
  // 4 × 4 blocks turned with shuffles, visited in tiles: a plain element loop walks one side with a stride of a
  // whole row and is several times slower on a 20 s window of the real model (1024 × 250 values).
  const float* src = channels.data();
  float* dst = frames.data();
  // Clearing the low two bits rounds down to a multiple of 4, so 250 becomes 248.
  const std::size_t width4 = width & ~std::size_t{3};
  const std::size_t rows4 = rows & ~std::size_t{3};
  // Tiles of 64 × 64 values keep the source and destination lines of a tile close together in
  // cache.
  constexpr std::size_t kTile = 64;
  for (std::size_t t0 = 0; t0 < rows4; t0 += kTile)
    for (std::size_t d0 = 0; d0 < width4; d0 += kTile)
      for (std::size_t t = t0; t < std::min(rows4, t0 + kTile); t += 4)
        for (std::size_t d = d0; d < std::min(width4, d0 + kTile); d += 4) {
          Floats4 a, b, c, e;
          // Each load reads frames t..t+3 of one channel; memcpy makes the unaligned vector loads
          // and stores well-defined.
          std::memcpy(&a, src + d * rows + t, sizeof a);
          std::memcpy(&b, src + (d + 1) * rows + t, sizeof b);
          std::memcpy(&c, src + (d + 2) * rows + t, sizeof c);
          std::memcpy(&e, src + (d + 3) * rows + t, sizeof e);
          // First stage of a 4 × 4 transpose: ab_low holds a0 b0 a1 b1, ab_high a2 b2 a3 b3, and
          // likewise for c and e.
          const Floats4 ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
          const Floats4 ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
          const Floats4 ce_low = __builtin_shufflevector(c, e, 0, 4, 1, 5);
          const Floats4 ce_high = __builtin_shufflevector(c, e, 2, 6, 3, 7);
          // Second stage: row0 becomes a0 b0 c0 e0, which is frame t across channels d..d+3; row1
          // to row3 hold frames t+1 to t+3 in the same way.
          const Floats4 row0 = __builtin_shufflevector(ab_low, ce_low, 0, 1, 4, 5);
          const Floats4 row1 = __builtin_shufflevector(ab_low, ce_low, 2, 3, 6, 7);
          const Floats4 row2 = __builtin_shufflevector(ab_high, ce_high, 0, 1, 4, 5);
          const Floats4 row3 = __builtin_shufflevector(ab_high, ce_high, 2, 3, 6, 7);
          std::memcpy(dst + t * width + d, &row0, sizeof row0);
          std::memcpy(dst + (t + 1) * width + d, &row1, sizeof row1);
          std::memcpy(dst + (t + 2) * width + d, &row2, sizeof row2);
          std::memcpy(dst + (t + 3) * width + d, &row3, sizeof row3);
        }
  // The edges the blocks leave: the last width % 4 values of the first rows4 rows, and the last rows % 4 rows.
  for (std::size_t t = 0; t < rows; ++t)
    for (std::size_t d = t < rows4 ? width4 : 0; d < width; ++d) dst[t * width + d] = src[d * rows + t];
}

// Negative ids and ids at or past vocab.size() are skipped silently. The pieces " hello" and "
// world" join as " hello world", which collapses to "hello world".
std::string tokens_to_text(std::span<const std::int32_t> tokens, const std::vector<std::string>& vocab) {
  std::string joined;
  for (std::int32_t token : tokens)
    if (token >= 0 && static_cast<std::size_t>(token) < vocab.size()) joined += vocab[static_cast<std::size_t>(token)];
  return collapse_white_space(joined);
}

Result<std::string> transcribe_window(ParakeetModel& model, std::span<const float> samples, WindowTimings* timings) {
  // Both length checks come before any tensor is built or session run.
  if (samples.empty()) return fail("janela de áudio vazia: nada para transcrever");
  if (samples.size() > kWindowSamples)
    return fail("janela de áudio longa demais: " + std::to_string(samples.size()) + " amostras (o máximo é " +
                std::to_string(kWindowSamples) + ")");
  const auto started = Clock::now();

  // Waveform → features.
  std::vector<Ort::Value> features;
  {
    // n is 64-bit because the lengths tensor is int64. The tensor points at n rather than copying
    // it, so n must live until the run below, and that is why it sits in this block.
    auto n = static_cast<std::int64_t>(samples.size());
    const std::int64_t wave_shape[] = {1, n};
    const std::int64_t lens_shape[] = {1};
    // Empty values let the array exist before the try that fills it.
    Ort::Value inputs[2] = {Ort::Value{nullptr}, Ort::Value{nullptr}};
    try {
      auto memory = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
      // The runtime only reads its inputs; the samples are handed over as they are, without a copy.
      inputs[0] = Ort::Value::CreateTensor<float>(memory, const_cast<float*>(samples.data()), samples.size(),
                                                  wave_shape, 2);
      inputs[1] = Ort::Value::CreateTensor<std::int64_t>(memory, &n, 1, lens_shape, 1);
    } catch (const Ort::Exception& e) {
      return fail(e.what());
    }
    static constexpr const char* kNames[] = {"waveforms", "waveforms_lens"};
    auto ran = run_session(model.preprocessor, kNames, inputs, 2, timings ? &timings->preprocessor : nullptr);
    if (!ran) return fail("pré-processador falhou: " + ran.error());
    features = std::move(*ran);
  }
  // A negative index means the session declares no output of that name.
  const auto features_index = model.preprocessor.output_index("features");
  if (features_index < 0) return fail("saída 'features' ausente no pré-processador");
  // The read here only validates the tensor; the tensor itself is moved into the encoder below.
  if (auto read = read_output<float>(features[features_index], "features", "pré-processador"); !read)
    return fail(std::move(read.error()));
  const auto lens_index = model.preprocessor.output_index("features_lens");
  if (lens_index < 0) return fail("saída 'features_lens' ausente no pré-processador");
  if (auto read = read_output<std::int64_t>(features[lens_index], "features_lens", "pré-processador"); !read)
    return fail(std::move(read.error()));

  // Features → encoder vectors. The feature tensors go in as they came out: same shapes, same values.
  std::vector<Ort::Value> encoded;
  {
    static constexpr const char* kNames[] = {"audio_signal", "length"};
    // After the moves, these entries of features are empty, and features is not used again.
    Ort::Value inputs[2] = {std::move(features[features_index]), std::move(features[lens_index])};
    auto ran = run_session(model.encoder, kNames, inputs, 2, timings ? &timings->encoder : nullptr);
    if (!ran) return fail("encoder falhou: " + ran.error());
    encoded = std::move(*ran);
  }
  // The mark starts after the encoder, so the first lap charges reading its outputs and laying out
  // frames to handoff.
  auto mark = Clock::now();
  // Charges the time since the previous mark to the given field and moves the mark forward.
  // Without timings it reads no clock at all.
  const auto lap = [&](std::chrono::nanoseconds WindowTimings::*field) {
    if (!timings) return;
    const auto now = Clock::now();
    timings->*field += now - mark;
    mark = now;
  };
  const auto outputs_index = model.encoder.output_index("outputs");
  if (outputs_index < 0) return fail("saída 'outputs' ausente no encoder");
  auto vectors = read_output<float>(encoded[outputs_index], "outputs", "encoder");
  if (!vectors) return fail(std::move(vectors.error()));
  const std::span<const std::int64_t> outputs_shape = vectors->shape;
  const auto lengths_index = model.encoder.output_index("encoded_lengths");
  if (lengths_index < 0) return fail("saída 'encoded_lengths' ausente no encoder");
  auto lengths = read_output<std::int64_t>(encoded[lengths_index], "encoded_lengths", "encoder");
  if (!lengths) return fail(std::move(lengths.error()));

  if (outputs_shape.size() != 3)
    return fail("saída 'outputs' do encoder com " + std::to_string(outputs_shape.size()) +
                " dimensões; esperadas 3 (lote, largura, quadros)");
  // A batch dimension of 0 means no sequence to decode.
  if (outputs_shape[0] == 0) return fail("o encoder não devolveu nenhuma sequência");
  if (lengths->values.empty()) return fail("o encoder não devolveu o comprimento da sequência");
  const auto width = static_cast<std::size_t>(outputs_shape[1]);
  const auto rows = static_cast<std::size_t>(outputs_shape[2]);
  // Dividing instead of multiplying avoids overflow in width × rows: a 1024 × 250 shape needs at
  // least 256000 values. When width is 0, frame_values is 0 and nothing is read.
  if (width != 0 && rows > vectors->values.size() / width)
    return fail("saída 'outputs' do encoder menor do que a sua forma");

  // [batch, width, frames] → one row of `width` values per frame, first batch item only. Every element is
  // written, so the buffer is not cleared first.
  const std::size_t frame_values = rows * width;
  // The buffer starts uninitialized, which is sound only because frames_from_channels writes every
  // element.
  const auto frames_buffer = std::make_unique_for_overwrite<float[]>(frame_values);
  const std::span<float> frames(frames_buffer.get(), frame_values);
  // Batch is the outermost dimension, so the first width × rows values are the first batch item.
  frames_from_channels(vectors->values.first(frame_values), width, rows, frames);
  // The count is the encoder's word; the frames we hold bound it.
  const std::int64_t reported = lengths->values[0];
  // A reported 260 with 250 rows gives 250, and a reported −1 gives 0 frames.
  const std::uint64_t frame_count = reported <= 0 ? 0 : std::min<std::uint64_t>(reported, rows);

  lap(&WindowTimings::handoff);

  OnnxJointRunner runner(model, width, timings ? &timings->decoder_joint : nullptr);
  DecodeStats stats;
  // All rows are passed as frames, but decoding is limited to frame_count of them.
  auto tokens = decode_tdt_greedy(runner, {frames, rows, width}, frame_count, model.vocab_size, model.blank_id, &stats);
  if (!tokens) return fail(std::move(tokens.error()));
  lap(&WindowTimings::decoding);
  std::string text = tokens_to_text(*tokens, model.vocab);
  lap(&WindowTimings::text);
  // The counters are added rather than set, so one WindowTimings can sum several windows.
  if (timings) {
    timings->total += Clock::now() - started;
    timings->frames += frame_count;
    timings->decoder_steps += stats.steps;
    timings->tokens += tokens->size();
  }
  return text;
}

}  // namespace qm::meetings
