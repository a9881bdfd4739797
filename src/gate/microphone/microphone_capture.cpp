/*
 * Implements the buffer and error-slot side of capture. The data callback converts a block and
 * appends it under the buffer lock, and the caller drains the buffer with take_captured_samples.
 * The error callback fills a single first-error slot that take_stream_error reads. Every function
 * that meets a broken lock returns empty or does nothing instead of failing.
 */
#include "gate/microphone/microphone_capture.hpp"

#include <utility>

namespace qm::microphone {

// Neither text reaches a user: a broken buffer or slot is read as "nothing captured" / "no error".
SharedSampleBuffer make_sample_buffer() {
  return std::make_shared<SampleBuffer>("o buffer do microfone está indisponível");
}

std::shared_ptr<ErrorSlot> make_error_slot() {
  return std::make_shared<ErrorSlot>("o registro de erro do microfone está indisponível");
}

std::vector<float> take_captured_samples(SampleBuffer& buffer) {
  auto guard = buffer.lock();
  if (!guard) return {};
  // Swaps in a fresh empty vector, so the lock is held only for a move, never for a copy.
  return std::exchange(**guard, {});
}

std::optional<std::string> take_stream_error(const MicrophoneCapture& capture) {
  if (!capture.first_error) return std::nullopt;
  auto guard = capture.first_error->lock();
  if (!guard) return std::nullopt;
  // Copies rather than moves, so the same error is there on later calls.
  return **guard;
}

void close_microphone(MicrophoneCapture&& capture) {
  capture.stream.reset();
  // Drops only the capture's own handle to the slot; the stream held its own copy, released when
  // the stream was reset above.
  capture.first_error.reset();
}

void push_converted_samples(SampleBuffer& buffer, std::vector<float>&& converted) {
  if (converted.empty()) return;
  auto guard = buffer.lock();
  if (!guard) return;
  auto& samples = **guard;
  // An empty buffer takes the block by move with no copy; otherwise the block is appended at the
  // end.
  if (samples.empty()) {
    samples = std::move(converted);
  } else {
    samples.insert(samples.end(), converted.begin(), converted.end());
  }
}

void push_input_samples(SampleBuffer& buffer, SampleFormat format, std::span<const std::byte> block) {
  std::vector<float> converted;
  // Reserve count is bytes divided by sample size; trailing bytes short of a whole sample are not
  // converted.
  converted.reserve(block.size() / sample_format_bytes(format));
  convert_samples_to_f32(format, block, converted);
  push_converted_samples(buffer, std::move(converted));
}

void record_stream_error(ErrorSlot& slot, std::string_view text) {
  auto guard = slot.lock();
  if (!guard) return;
  // Writes only into an empty slot, which is what keeps the first error.
  if (!**guard) **guard = std::string(text);
}

}  // namespace qm::microphone
