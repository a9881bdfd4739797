/*
 * Holds captured stereo float bytes behind a breakable lock. The loop thread appends packets,
 * silence and the first error. The owner drains by swapping the queued storage with taken_ under
 * the lock, then converts from taken_ without holding it.
 */
#include "gate/system_audio/loopback_queue.hpp"

#include <bit>
#include <cstring>
#include <utility>

namespace qm::system_audio {
namespace {

// float_at reads bytes in native order, which matches the little-endian stream only on such hosts.
static_assert(std::endian::native == std::endian::little, "queued frames are read in place as little-endian floats");

float float_at(const std::byte* at) {
  float value;
  // memcpy reads the float without assuming the byte buffer is aligned for float.
  std::memcpy(&value, at, sizeof value);
  return value;
}

}  // namespace

// Never shown: a broken queue reads as "nothing captured".
LoopbackQueue::LoopbackQueue() : state_("a fila da captura de sistema está indisponível") {}

void LoopbackQueue::append_packet(std::span<const std::byte> packet) {
  if (packet.empty()) return;
  auto guard = state_.lock();
  // With a broken lock the packet is dropped, as it is for silence and errors.
  if (!guard) return;
  auto& bytes = (*guard)->bytes;
  bytes.insert(bytes.end(), packet.begin(), packet.end());
}

void LoopbackQueue::append_silence(std::size_t count) {
  if (count == 0) return;
  auto guard = state_.lock();
  if (!guard) return;
  auto& bytes = (*guard)->bytes;
  bytes.resize(bytes.size() + count, std::byte{0});
}

void LoopbackQueue::record_error(std::string_view text) {
  auto guard = state_.lock();
  if (!guard) return;
  // Only the first error is kept; later ones are ignored.
  if (!(*guard)->first_error) (*guard)->first_error = std::string(text);
}

bool LoopbackQueue::take_whole_floats() {
  auto guard = state_.lock();
  if (!guard) return false;
  auto& bytes = (*guard)->bytes;
  // Under 4 bytes the queue is left as it is and no take happens, so callers answer nothing.
  if (bytes.size() < sizeof(float)) return false;
  const std::size_t remainder = bytes.size() % sizeof(float);
  taken_.clear();
  // With 11 bytes queued: the remainder is 3, the swap empties the queue into the cleared old
  // taken_ storage, the last 3 bytes go back to the queue, and taken_ keeps 8 bytes, which is two
  // floats.
  std::swap(taken_, bytes);
  bytes.insert(bytes.end(), taken_.end() - static_cast<std::ptrdiff_t>(remainder), taken_.end());
  taken_.erase(taken_.end() - static_cast<std::ptrdiff_t>(remainder), taken_.end());
  return true;
}

std::optional<MonoChunk> LoopbackQueue::drain_mono() {
  if (!take_whole_floats()) return std::nullopt;
  MonoChunk chunk;
  // Each frame is two floats; 12 bytes (three floats) gives one frame, and the odd float is
  // dropped.
  const std::size_t frames = taken_.size() / (2 * sizeof(float));
  chunk.samples.resize(frames);
  const std::byte* at = taken_.data();
  for (std::size_t i = 0; i < frames; ++i, at += 2 * sizeof(float)) {
    chunk.samples[i] = (float_at(at) + float_at(at + sizeof(float))) * 0.5f;
  }
  return chunk;
}

std::vector<float> LoopbackQueue::drain_interleaved() {
  if (!take_whole_floats()) return {};
  std::vector<float> floats(taken_.size() / sizeof(float));
  std::memcpy(floats.data(), taken_.data(), floats.size() * sizeof(float));
  return floats;
}

std::optional<std::string> LoopbackQueue::first_error() {
  auto guard = state_.lock();
  if (!guard) return std::nullopt;
  return (*guard)->first_error;
}

}  // namespace qm::system_audio
